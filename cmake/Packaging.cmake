# Installing the two programs with their manual pages, and the Debian
# package made from the same rules (cpack -G DEB).
include(GNUInstallDirs)

# Who answers for the package: its Maintainer field and the changelog's
# signature line.
set(QLB_PACKAGE_CONTACT "qlb developers <qlb-developers@localhost>" CACHE STRING
    "Maintainer of the Debian package, as Name <address>")

# The ZIP methods the extraction reads, as the manual page and the README
# name them (a test holds the README to this list).
set(QLB_ZIP_METHODS "Store, Deflate, Deflate64, BZIP2, LZMA, xz, Zstandard and PKZIP 1.x's Shrink, Reduce and Implode")

# One manual page source for both builds, filled in per program and
# compressed as Debian installs manual pages.
find_program(GZIP gzip REQUIRED)
string(TIMESTAMP QLB_MAN_DATE "%Y-%m-%d" UTC)
set(QLB_MAN_PAGES)
foreach(build lha zip)
  set(PROGRAM ${build}qlb)
  string(TOUPPER ${PROGRAM} PROGRAM_UPPER)
  string(TOUPPER ${build} KIND)
  set(PROGRAM_VERSION ${PROJECT_VERSION})
  set(MAN_DATE ${QLB_MAN_DATE})
  if(build STREQUAL lha)
    set(OTHER_PROGRAM zipqlb)
    set(EXTENSION .lzh)
    set(MENU_FILE LHAQLB.LUP)
    set(ARCHIVER_TEXT "it reads every method that LHA, LArc and PMarc wrote, and Rezip writes \\-lh5\\- members.")
  else()
    set(OTHER_PROGRAM lhaqlb)
    set(EXTENSION .zip)
    set(MENU_FILE ZIPQLB.LUP)
    set(ARCHIVER_TEXT "it reads ${QLB_ZIP_METHODS}, and Rezip writes Deflate and keeps unchanged members exactly as they were stored.")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/man/launcher.1.in ${PROJECT_BINARY_DIR}/man/${PROGRAM}.1 @ONLY)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/${PROGRAM}.1.gz
    COMMAND ${GZIP} -9n -c ${PROJECT_BINARY_DIR}/man/${PROGRAM}.1 > ${PROJECT_BINARY_DIR}/man/${PROGRAM}.1.gz
    DEPENDS ${PROJECT_BINARY_DIR}/man/${PROGRAM}.1)
  list(APPEND QLB_MAN_PAGES ${PROJECT_BINARY_DIR}/man/${PROGRAM}.1.gz)
endforeach()
add_custom_target(qlb_man_pages ALL DEPENDS ${QLB_MAN_PAGES})

install(TARGETS lhaqlb zipqlb RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${QLB_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/man/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# A native package's changelog, compressed as the manual pages are.
configure_file(${PROJECT_SOURCE_DIR}/man/changelog.in ${PROJECT_BINARY_DIR}/man/changelog @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/changelog.gz
  COMMAND ${GZIP} -9n -c ${PROJECT_BINARY_DIR}/man/changelog > ${PROJECT_BINARY_DIR}/man/changelog.gz
  DEPENDS ${PROJECT_BINARY_DIR}/man/changelog)
add_custom_target(qlb_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/man/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/man/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME qlb)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${QLB_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "menu launcher for programs kept in LZH and ZIP archives")
set(CPACK_PACKAGE_DESCRIPTION "A text-mode menu of up to 32 archives on two pages.
A letter key or a click extracts an archive into a scratch directory, runs
its program, packs changes back into the archive on request and cleans up.
lhaqlb works with .lzh archives, zipqlb with .zip archives; DOS programs
inside them run in DOSBox.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# DOS programs need DOSBox; everything else runs without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "dosbox | dosbox-x")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)

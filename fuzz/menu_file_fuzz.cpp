// The menu file: whatever loads must save back to bytes that load the same,
// and saving those again changes nothing. The one difference allowed is the
// one saving makes on purpose: the drive letter is written in lower case
// (so a drive line naming X reads back as the current drive).
#include <cctype>
#include <filesystem>
#include <string>

#include "core/menu_file.h"
#include "fuzz_checks.h"
#include "support/test_support.h"

namespace {

using qlb::LauncherState;

// Drive C: on a RAM disk where there is one: every save is synced to disk.
qlb::test::TestMachine& machine() {
    static qlb::test::TestMachine& m = [] () -> qlb::test::TestMachine& {
        std::error_code ignored;
        if (std::filesystem::is_directory("/dev/shm", ignored)) setenv("TMPDIR", "/dev/shm", 1);
        static qlb::test::TestMachine made;
        return made;
    }();
    return m;
}

void loadFrom(LauncherState& s, const std::string& bytes) {
    machine().home.write("ZIPQLB.LUP", bytes);
    s.pc = machine().pc.get();
    s.profile = &qlb::kZipProfile;
    qlb::loadMenu(s);
}

std::string saved(LauncherState& s) {
    s.namesTerminated = true;  // as every caller of the save sets it
    qlb::saveMenu(s);
    return machine().home.read("ZIPQLB.LUP");
}

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
std::string lower(std::string_view text) {
    std::string result;
    for (char c : text) result += lower(c);
    return result;
}

void requireSameMenu(const LauncherState& first, const LauncherState& again) {
    QLB_FUZZ_REQUIRE(again.entryCount == first.entryCount, "the count reads back");
    for (int i = 0; i < first.entryCount; ++i) {
        QLB_FUZZ_REQUIRE(again.entries[i].archiveName.view() == first.entries[i].archiveName.view(),
                         "every archive name reads back");
        QLB_FUZZ_REQUIRE(again.entries[i].programName.view() == first.entries[i].programName.view(),
                         "every program name reads back");
    }
    QLB_FUZZ_REQUIRE(again.workDrive == lower(first.workDrive), "the work drive reads back in lower case");
    QLB_FUZZ_REQUIRE(again.savedWorkDrive == again.workDrive, "the saved work drive is the work drive");
    const bool stillSeparate = first.separateDrive && again.workDrive != 'x';
    QLB_FUZZ_REQUIRE(again.separateDrive == stillSeparate, "a separate drive stays separate");
    if (again.separateDrive) {
        QLB_FUZZ_REQUIRE(lower(again.scratchPath.view()) == lower(first.scratchPath.view()),
                         "the scratch directory is on the same drive");
    }
    QLB_FUZZ_REQUIRE(again.homeDir.view() == first.homeDir.view(), "the home directory is the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LauncherState first;
    loadFrom(first, std::string(reinterpret_cast<const char*>(data), size));
    const std::string bytes = saved(first);

    LauncherState again;
    loadFrom(again, bytes);
    requireSameMenu(first, again);
    QLB_FUZZ_REQUIRE(saved(again) == bytes, "saving what was read back writes the same bytes");
    return 0;
}

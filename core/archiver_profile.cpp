#include "core/archiver_profile.h"

namespace qlb {

const ArchiverProfile kLhaProfile = {
    .programName = "lhaqlb",
    .version = "1.0",
    .menuFileName = "LHAQLB.LUP",
    .extractCommand = "lha e ",
    .addCommand = "lha a ",
    .launchStyle = LaunchStyle::extractInside,
    .bannerText = "Welcome to Lha Quilby Version 1.0",
    .archivePattern = "*.lzh",
    .archiveExtension = ".lzh",
    .autofindPrompt = "AUTOFIND the LZH file name? ( Y/N ) Y\b",
    .archiveNamePrompt = "Enter the LZH file name --> ",
    .foundFormat = "LZH file %s found!",
    .notFoundMessage = "LZH file not found!  Press a key...",
    .openFailureMessage = "Unable to open file LHAQLB.LUP!",
};

const ArchiverProfile kZipProfile = {
    .programName = "zipqlb",
    .version = "2.1",
    .menuFileName = "ZIPQLB.LUP",
    .extractCommand = "pkunzip ",
    .addCommand = "pkzip ",
    .launchStyle = LaunchStyle::extractToTarget,
    .bannerText = "Welcome to Zip Quilby Version 2.1",
    .archivePattern = "*.zip",
    .archiveExtension = ".zip",
    .autofindPrompt = "AUTOFIND the ZIP file name? ( Y/N ) Y\b",
    .archiveNamePrompt = "Enter the ZIP file name --> ",
    .foundFormat = "Zipped file %s found!",
    .notFoundMessage = "Zip file not found!  Press a key...",
    .openFailureMessage = "Unable to open file ZIPQLB.LUP!",
};

}  // namespace qlb

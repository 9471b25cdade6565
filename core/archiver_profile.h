// Everything that differs between the LHA and the ZIP build.
#pragma once

namespace qlb {

enum class LaunchStyle {
    extractInside,    // enter the scratch directory, extract the archive by its full path
    extractToTarget,  // extract from the home directory into the scratch directory
};

struct ArchiverProfile {
    const char* programName;  // the POSIX command: "lhaqlb" or "zipqlb"
    const char* version;      // as the banner gives it
    const char* menuFileName;
    const char* extractCommand;
    const char* addCommand;
    LaunchStyle launchStyle;
    const char* bannerText;
    const char* archivePattern;
    const char* archiveExtension;
    const char* autofindPrompt;
    const char* archiveNamePrompt;
    const char* foundFormat;
    const char* notFoundMessage;
    const char* openFailureMessage;
};

extern const ArchiverProfile kLhaProfile;
extern const ArchiverProfile kZipProfile;

}  // namespace qlb

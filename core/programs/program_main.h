#pragma once

#include "core/archiver_profile.h"

namespace qlb {

// The whole program for one build: options, the terminal, the launcher.
int programMain(const ArchiverProfile& profile, int argc, char** argv);

}  // namespace qlb

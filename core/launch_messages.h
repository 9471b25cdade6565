// What a launch tells the user when something went wrong, and how it waits
// for the answer. Nothing here waits once the launcher is to end (a hang-up
// or termination arrived): nobody may be there to press a key.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/launch_sequence.h"
#include "core/launcher_state.h"

namespace qlb {

// True when a held hang-up or termination, or a quit typed while the screen
// could not be seen, says the launcher is to end.
bool launcherIsEnding();
// Ends the run by the held signal, if one arrived, or with exit status 1 for
// a quit.
void endIfSignalled();

// The launch's own screen, which the commands and the messages write over:
// cleared, and the main screen's frame to be drawn whole again afterwards.
void clearLaunchScreen(LauncherState& s);

// Waits for one key; false, without waiting, when the launcher is ending.
bool waitForKeyUnlessEnding(LauncherState& s);
// Written at the cursor of the launch's own screen, in light red, then
// waits for a key: a launch refused before anything ran.
void refuseLaunch(LauncherState& s, std::string_view text);
// refuseLaunch for a scratch directory that cannot be made or entered.
void refuseUnusableScratch(LauncherState& s);

// The extraction reported an error: asks whether the program runs on what
// was extracted. True for Y; N, Enter and an ending launcher say no.
bool askRunAnyway(LauncherState& s);
// The answer to a question just written, whose default is N: Y, N or Enter,
// echoed on the question's line. True for Y; N, Enter and an ending
// launcher say no.
bool answerYesOrNo(LauncherState& s);
// The program could not be started; the interpreter has said why.
void reportProgramNotStarted(LauncherState& s);
// The Rezip failed; the archiver has said why. Nothing was deleted.
void reportFailedRezip(LauncherState& s);

// The scratch directory's DOS path with the host directory behind it, for
// a user who looks from a shell: "C:\__kq__ (/home/ann/games/__kq__)".
std::string scratchWhere(const LauncherState& s);
// Another launcher (process `holder`, 0 when not known) is using the
// scratch directory: nothing was extracted, packed, deleted or run.
void refuseScratchInUse(LauncherState& s, pid_t holder);
// The clean-up left `kept` (paths below the scratch directory; nothing when
// empty): names the first of them and how many, says where they are, and
// waits for a key. `which` tells whether they were not packed into
// `archive` or could not be deleted.
void reportKeptFiles(LauncherState& s, const std::string& archive, ScratchDeletes which,
                     const std::vector<std::string>& kept);
// The first of `kept` on lines of their own, and how many more.
std::string listKeptFiles(const std::vector<std::string>& kept);

}  // namespace qlb

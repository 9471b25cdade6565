#include "maintenance/revise_menu.h"

namespace qlb {

// The Revise menu's dialogues are not built yet; R returns to the menu.
void reviseMenu(LauncherState&) {}

}  // namespace qlb

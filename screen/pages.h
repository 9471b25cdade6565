#pragma once

#include "core/launcher_state.h"

namespace qlb {

constexpr int kPageRow = 23;

// Shows the first or the second page of names, or refuses the turn (unless
// pageForced) when that page is shown already or there are 16 entries or fewer.
void showPage(LauncherState& s, bool firstPage);
void togglePage(LauncherState& s, bool firstPage);
void blankNameColumns(LauncherState& s);
void cannotTurnPage(LauncherState& s);
// Row 23 cleared, then "Page 1" or "Page 2" (for currentPage) at column 39 in
// brown; the colour stays brown.
void showPageNumber(LauncherState& s);

}  // namespace qlb

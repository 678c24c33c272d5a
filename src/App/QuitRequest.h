#pragma once

#include <functional>

// The end of the run on the user's word, by whichever way it comes: the menus, the tray, the
// popover, the last window where there is no tray, the installation of an update and the move into
// the user's folder. The application's delegate puts the one question (while transfers run or
// writes wait) and the end; without it the run may always end, and ends by quitting the
// application. Main thread only.
namespace QuitRequest {

struct Way {
    // Whether the run may end now: asks the user where something would be lost.
    std::function<bool()> mayEnd;
    // Ends the run, once that is settled, without asking again.
    std::function<void()> end;
};

// Puts the way the run ends; an empty way puts the default back.
void setWay(Way way);

bool mayEnd();
void end();

} // namespace QuitRequest

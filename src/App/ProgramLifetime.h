#pragma once

// What every run of the program does about its own end, whatever ends it: SIGTERM at a logout,
// SIGINT, "Beenden" or the last window. The program's `main` calls both at its start.
namespace ProgramLifetime {

// SIGTERM, SIGINT and SIGHUP (the terminal the program was started from closed) end the run through
// the event loop, so that everything is torn down in order (the transfers included, and what waits
// for the archive written) instead of the process vanishing mid-write. They ask nothing: only a
// quit the user asks for in a window does (QuitRequest).
void quitOnTerminationSignals();

// Removes what an earlier run left half-downloaded, keeps the journal of this run's unfinished
// downloads in the application-support folder, and removes their temporary files when the event
// loop ends: a transfer cut off by the end of the run never gets to remove its own.
void manageTransfers();

} // namespace ProgramLifetime

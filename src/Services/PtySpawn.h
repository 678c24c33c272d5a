#pragma once

#include <sys/types.h>

struct termios;
struct winsize;

// A program started on a pseudo-terminal of its own, or why it could not be.
struct PtyChild {
    int master = -1; // the terminal's master side (close-on-exec); -1 unless the program runs
    pid_t pid = 0;
    int error = 0;               // the errno that stopped it; 0 when the program runs
    bool terminalFailed = false; // the error came from opening the terminal, not from starting the program
};

// Opens a pseudo-terminal of `size` (in `mode` when given) and starts the program at `path` on it
// with `argv` and `envp`: as the leader of a new session whose controlling terminal it is, with it
// as descriptors 0 to 2 and no other descriptor of ours, with an empty signal mask and the default
// action for the signals a shell relies on, in `directory` when given and it can be entered (else
// in ours). The program is spawned, not forked, so a large caller costs no copy of its memory.
PtyChild spawnOnPty(const char *path, char *const argv[], char *const envp[], const winsize &size,
                    const termios *mode = nullptr, const char *directory = nullptr);

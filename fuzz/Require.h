#pragma once

#include <cstdio>
#include <cstdlib>

// A rule the parsed result must keep: when broken, the finding's log names it and the target
// aborts, which libFuzzer reports like a crash.
#define require(condition)                                                                                             \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "broken: %s\n", #condition);                                                          \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)

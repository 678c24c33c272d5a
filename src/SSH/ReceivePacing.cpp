#include "SSH/ReceivePacing.h"

#include <algorithm>

uint32_t ReceivePacing::window(int64_t received, std::chrono::steady_clock::duration elapsed, bool typing,
                               std::optional<std::chrono::microseconds> minRoundTrip)
{
    if (!typing || !minRoundTrip || minRoundTrip->count() <= 0)
        return fullWindow;
    // A command that starts while someone types starts low, and grows after its first interval if
    // the link needs more.
    const double seconds = std::chrono::duration<double>(elapsed).count();
    if (seconds <= 0)
        return typingFloor;
    const double rate = double(received) / seconds;
    const double need = rate * (std::chrono::duration<double>(*minRoundTrip).count() * 1.25 +
                                std::chrono::duration<double>(typingQueue).count());
    return uint32_t(std::clamp(need, double(typingFloor), double(fullWindow)));
}

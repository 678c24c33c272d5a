#pragma once

// What every benchmark reports of its rounds: the median, which one slow or one lucky round does not
// move, as it moves the best or the mean.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace Bench {

// The middle of the samples (the mean of the two middle ones for an even count), 0 for none.
inline double median(std::vector<double> samples)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const std::size_t middle = samples.size() / 2;
    return samples.size() % 2 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2;
}

} // namespace Bench

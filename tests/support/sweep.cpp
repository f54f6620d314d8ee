/*
 * Thins out a numbered sweep by a factor taken from the environment.
 */
#include "sweep.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace orva::test {

size_t sweepShare() {
    const char *text = std::getenv("ORVA_SWEEP_SHARE");
    if (text == nullptr || *text == '\0') return 1;
    char *end = nullptr;
    const unsigned long share = std::strtoul(text, &end, 10);
    // Text such as "8x" leaves end on the "x", and 0 or 1 is below 2; both fall back to the whole
    // sweep.
    return *end == '\0' && share >= 2 ? share : 1;
}

// With count 10 and share 4 the steps are 1, 5, 9 and 10.
std::vector<size_t> sweepSteps(size_t count, const std::string &what) {
    const size_t share = sweepShare();
    std::vector<size_t> steps;
    for (size_t n = 1; n <= count; ++n)
        if (share == 1 || (n - 1) % share == 0 || n == count) steps.push_back(n);
    if (share > 1)
        std::printf("[ sweep ] %s: %zu of %zu steps (one in %zu, ORVA_SWEEP_SHARE)\n", what.c_str(),
                    steps.size(), count, share);
    return steps;
}

} // namespace orva::test

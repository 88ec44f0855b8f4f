#pragma once
// Wall-clock timing shared by the benchmarks: runs a body several times and prints the median,
// minimum and maximum in milliseconds.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace bench {

template <class F>
void measure(const char* name, int rounds, F&& body) {
    std::vector<double> ms;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        body();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-50s median %7.3f ms  min %7.3f ms  max %7.3f ms  (%d runs)\n", name,
                ms[ms.size() / 2], ms.front(), ms.back(), rounds);
}

}  // namespace bench

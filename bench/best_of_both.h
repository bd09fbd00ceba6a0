// Timing two engines on the same work: the best time of each over alternating runs, so that
// both see the same machine (a shared host's clock and load drift between runs). `beforeOurs`,
// when given, runs untimed before each of our runs (to empty a cache, say).
#ifndef KRO311_BENCH_BEST_OF_BOTH_H
#define KRO311_BENCH_BEST_OF_BOTH_H

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>

inline std::pair<double, double> BestSecondsOfBoth(int runs, const std::function<void()>& ours,
                                                   const std::function<void()>& theirs,
                                                   const std::function<void()>& beforeOurs = {}) {
    double best[2] = {1e30, 1e30};
    for (int k = 0; k < runs; ++k) {
        int which = 0;
        for (const auto* run : {&ours, &theirs}) {
            if (run == &ours && beforeOurs) beforeOurs();
            const auto start = std::chrono::steady_clock::now();
            (*run)();
            const auto stop = std::chrono::steady_clock::now();
            best[which] =
                std::min(best[which], std::chrono::duration<double>(stop - start).count());
            ++which;
        }
    }
    return {best[0], best[1]};
}

#endif

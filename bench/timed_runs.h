// Timing of a benchmark's runs: the mean wall-clock seconds of one run, or the fastest run in
// this thread's processor time (time spent waiting for a core on a shared machine counts for
// neither engine).
#ifndef BENCH_TIMED_RUNS_H
#define BENCH_TIMED_RUNS_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>

template <class Work> double TimedRuns(benchmark::State& state, Work&& work) {
    double total = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        work();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++runs;
    }
    return runs != 0 ? total / static_cast<double>(runs) : 0.0;
}

inline double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

template <class Work> double FastestThreadRun(benchmark::State& state, Work&& work) {
    double fastest = 1e300;
    for (auto _ : state) {
        const double start = ThreadSeconds();
        work();
        fastest = std::min(fastest, ThreadSeconds() - start);
    }
    return fastest;
}

#endif

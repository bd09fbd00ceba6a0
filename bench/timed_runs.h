// Times a benchmark's runs by the wall clock: the mean seconds of one run.
#ifndef BENCH_TIMED_RUNS_H
#define BENCH_TIMED_RUNS_H

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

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

#endif

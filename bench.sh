#!/usr/bin/env bash
# Release build of the benchmarks (and, with --fuzz, of the libFuzzer targets); never run by CI.
set -euo pipefail
cd "$(dirname "$0")"
./tools/install_packages.sh $(grep -v '^#' tools/packages.txt) libbenchmark-dev
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKRO_TESTS=OFF -DKRO_BENCH=ON -DKRO_WERROR=ON
cmake --build build-bench -j "$(nproc)"
for program in build-bench/bench/*; do
    if [ -x "$program" ] && [ -f "$program" ]; then
        echo "== $(basename "$program")"
        "$program"
    fi
done
if [ "${1:-}" = "--fuzz" ]; then
    ./tools/install_packages.sh clang libclang-rt-14-dev
    CXX=clang++ CC=clang cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DKRO_TESTS=OFF -DKRO_FUZZ=ON -DKRO_WERROR=ON
    cmake --build build-fuzz -j "$(nproc)"
fi

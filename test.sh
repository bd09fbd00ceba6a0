#!/usr/bin/env bash
# Installs what is missing, checks the layering, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-asan/, and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
./tools/install_packages.sh $(grep -v '^#' tools/packages.txt)
# A lower layer must not include a higher one.
python3 tools/check_layers.py
jobs=$(nproc)
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKRO_SANITIZE=ON -DKRO_TESTS=ON
cmake --build build-asan -j "$jobs"
# The optimiser sees warnings the debug build does not: the library and the example host must
# also build in Release (as ./demo.sh and ./bench.sh do).
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DKRO_TESTS=OFF
cmake --build build-release -j "$jobs" --target kro311 kro_host
export ASAN_OPTIONS="allocator_may_return_null=1:detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd build-asan
ctest --output-on-failure -j "$jobs" --timeout 600

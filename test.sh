#!/usr/bin/env bash
# Installs what is missing, checks the sources, then builds three ways, each compiling every
# library and test source with warnings as errors:
#  - build-release/: GCC, optimised (-O3): every test runs; the optimiser finds what an
#    unoptimised build does not;
#  - build-asan/: GCC with AddressSanitizer and UndefinedBehaviorSanitizer (-O1, line tables for
#    the reports): every test runs;
#  - build-clang/: clang with the same sanitizers, its library also instrumented for libFuzzer:
#    the other compiler warns and lays data out differently, and the fuzz targets replay their
#    seeds and past crash inputs (label fuzz).
# All three compile their sources in batches (a unity build, cmake/unity_batches.cmake), through
# ccache when it is installed. Each phase is announced by a line "== <phase>"; tools/ci_time.sh
# times them.
set -euo pipefail
cd "$(dirname "$0")"

echo "== package install"
./tools/install_packages.sh $(grep -v '^#' tools/packages.txt)

# A tracked file must hold no merge-conflict marker, and a lower layer must not include a
# higher one.
echo "== source checks"
python3 tools/check_conflict_markers.py
python3 tools/check_layers.py

jobs=$(nproc)
export ASAN_OPTIONS="allocator_may_return_null=1:detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
common=(-G Ninja -DKRO_TESTS=ON -DKRO_WERROR=ON -DKRO_UNITY=ON)
if command -v ccache >/dev/null 2>&1; then
    # Paths relative to this clone and no hash of the build folder: a clone elsewhere hits the
    # cache that this one fills.
    export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
    common+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
sanitizer_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1"
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1")

echo "== configure Release (GCC)"
CC=gcc CXX=g++ cmake -S . -B build-release "${common[@]}" -DCMAKE_BUILD_TYPE=Release
echo "== build Release (GCC)"
cmake --build build-release -j "$jobs"

echo "== configure ASan + UBSan (GCC)"
CC=gcc CXX=g++ cmake -S . -B build-asan "${common[@]}" -DKRO_SANITIZE=ON "${sanitizer_flags[@]}"
echo "== build ASan + UBSan (GCC)"
cmake --build build-asan -j "$jobs"

echo "== configure fuzz targets and tests (clang)"
CC=clang CXX=clang++ cmake -S . -B build-clang "${common[@]}" -DKRO_FUZZ=ON "${sanitizer_flags[@]}"
echo "== build fuzz targets and tests (clang)"
cmake --build build-clang -j "$jobs"

echo "== test fuzz targets: seeds and past crash inputs (clang)"
(cd build-clang && ctest --output-on-failure -j "$jobs" -L fuzz)
echo "== test Release (GCC)"
(cd build-release && ctest --output-on-failure -j "$jobs" --timeout 600)
echo "== test ASan + UBSan (GCC)"
cd build-asan
ctest --output-on-failure -j "$jobs" --timeout 600

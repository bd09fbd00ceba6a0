#!/usr/bin/env bash
# Installs what is missing, checks the layering, then builds and runs every test four ways:
# with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/), in Release (build-release/:
# the optimiser finds what the debug build does not), in Release with clang (build-clang/: the
# other compiler lays data out and warns differently), and the libFuzzer targets built with clang
# replaying their seeds and past crash inputs (build-fuzz/, label fuzz).
set -euo pipefail
cd "$(dirname "$0")"
# Each phase is announced by a line "== <phase>" (tools/ci_time.sh times them).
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

echo "== configure ASan + UBSan"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKRO_SANITIZE=ON -DKRO_TESTS=ON -DKRO_WERROR=ON
echo "== build ASan + UBSan"
cmake --build build-asan -j "$jobs"
echo "== configure Release"
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DKRO_TESTS=ON -DKRO_WERROR=ON
echo "== build Release"
cmake --build build-release -j "$jobs"
echo "== configure Release, clang"
CC=clang CXX=clang++ cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=Release -DKRO_TESTS=ON \
    -DKRO_WERROR=ON
echo "== build Release, clang"
cmake --build build-clang -j "$jobs"
echo "== configure fuzz"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKRO_TESTS=OFF \
    -DKRO_FUZZ=ON -DKRO_WERROR=ON
echo "== build fuzz"
cmake --build build-fuzz -j "$jobs"

echo "== test fuzz targets: seeds and past crash inputs"
(cd build-fuzz && ctest --output-on-failure -j "$jobs" -L fuzz)
echo "== test Release"
(cd build-release && ctest --output-on-failure -j "$jobs" --timeout 600)
echo "== test Release, clang"
(cd build-clang && ctest --output-on-failure -j "$jobs" --timeout 600)
echo "== test ASan + UBSan"
cd build-asan
ctest --output-on-failure -j "$jobs" --timeout 600

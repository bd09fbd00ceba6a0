#!/usr/bin/env bash
# Release build of the benchmarks (and, with --fuzz, of the libFuzzer targets); never run by CI.
# --tsan instead builds the tests with ThreadSanitizer (clang, KRO_TSAN) and runs the threaded
# ones: the worker threads of an image conversion, instances shared by threads and each their
# own, the interface lock. CI's budget has no room for a third build.
set -euo pipefail
source "$(dirname "$0")/tools/script_options.sh"
check_script_options "usage: ./bench.sh [--fuzz | --tsan]
Builds the benchmarks in Release (build-bench/) and runs each; --fuzz also builds the libFuzzer
targets (build-fuzz/) and fuzzes every reader; --tsan instead builds the tests with
ThreadSanitizer (build-tsan/) and runs the threaded ones. JOBS=n caps the build's jobs. CI never
runs it." "--fuzz --tsan" 0 "$@"
if [ "$#" -gt 1 ]; then
    echo "./bench.sh: --fuzz and --tsan are two separate runs: give one" >&2
    exit 2
fi
cd "$(dirname "$0")"
jobs=${JOBS:-$(nproc)}
if [ "${1:-}" = "--tsan" ]; then
    ./tools/install_packages.sh clang libclang-rt-14-dev
    launcher=()
    if command -v ccache >/dev/null 2>&1; then
        export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
        launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
    CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja "${launcher[@]}" -DKRO_TSAN=ON \
        -DKRO_TESTS=ON -DKRO_WERROR=ON -DKRO_UNITY=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" \
        -DKRO_TEST_COMPILE_OPTIONS=-O1
    cmake --build build-tsan -j "$jobs" --target kro_core_tests kro_platform_tests \
        kro_transform_tests kro_cubes_tests kro_host
    # A race fails its test (halt_on_error); second_deadlock_stack names both lock orders.
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
    threaded='RowThreads|Instances|InterfaceLock|Processors|FastTableThreads|LargeImageRuns'
    threaded+='|ImageRowsOnSeveralThreads|ThreadCount'
    (cd build-tsan && ctest --output-on-failure -j "$jobs" -R "$threaded")
    # A host links the shared library of this build (the runtime comes with the host's own
    # -fsanitize=thread) and runs under it.
    root=$(mktemp -d)
    build-tsan/examples/kro_host "$root/"
    rm -rf "$root"
    exit 0
fi
./tools/install_packages.sh $(grep -v '^#' tools/packages.txt) libbenchmark-dev
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKRO_TESTS=OFF -DKRO_BENCH=ON -DKRO_WERROR=ON
cmake --build build-bench -j "$jobs"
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
    cmake --build build-fuzz -j "$jobs"
    # The ICC reader also fuzzes from every profile the installed profile packages carry.
    corpus=build-fuzz/corpus/icc_profile
    mkdir -p "$corpus"
    cp tests/fuzz/corpus/icc_profile/* "$corpus"/
    dpkg -L icc-profiles-free libgs-common argyll-ref 2>/dev/null | grep -iE '\.ic[cm]$' |
        while read -r profile; do
            if [ -f "$profile" ]; then
                cp "$profile" "$corpus/$(basename "$(dirname "$profile")")_$(basename "$profile")"
            fi
        done
    echo "ICC corpus: $(ls "$corpus" | wc -l) files in $corpus" \
        "(build-fuzz/tests/fuzz/icc_profile_fuzz -max_total_time=600 -timeout=10 $corpus)"
fi

#!/usr/bin/env bash
# Installs what is missing, checks the sources, then builds two ways and runs every test in
# both; each build compiles every library and test source with warnings as errors:
#  - build-release/: GCC, the library optimised (-O3): the optimiser finds what an
#    unoptimised build does not, and GCC warns where clang does not;
#  - build-sanitize/: clang with AddressSanitizer and UndefinedBehaviorSanitizer (the library at
#    -O1, line tables for the reports) and the libFuzzer targets, which replay their seeds and
#    past crash inputs there (label fuzz); a replay needs no coverage, so the library is not
#    instrumented for the fuzzer (./bench.sh --fuzz builds it so for fuzzing).
# After them, every source and header is compiled alone with -fsyntax-only (clang, a build
# folder configured without batches, benchmarks and fuzz targets included), since a batch hides a
# missing include behind the sources before it (tools/check_includes.py); the sources that the
# sanitizer build compiled alone (lone sources, the first of each batch) are not compiled again.
# The tests' own sources are compiled at a lower level than the library (KRO_TEST_COMPILE_OPTIONS):
# they are most of the compile time, and what the optimiser finds lies in the library (the few
# that sweep millions of inputs through a plain reference keep -O1 in the sanitizer build). Both
# builds compile their sources in batches (a unity build, cmake/unity_batches.cmake), through
# ccache when it is installed, and link with lld. Each phase is announced by a line
# "== <phase>"; tools/ci_time.sh times them.
set -euo pipefail
source "$(dirname "$0")/tools/script_options.sh"
check_script_options "usage: ./test.sh
Installs what is missing, checks the sources, builds the Release and the sanitizer builds
and runs every test in both (what CI runs). It takes no arguments." "" 0 "$@"
cd "$(dirname "$0")"

echo "== package install"
./tools/install_packages.sh $(grep -v '^#' tools/packages.txt)

# A tracked file must hold no merge-conflict marker, a lower layer must not include a higher
# one, no test, example or benchmark may spell an attribute list's count by hand, vector code
# keeps its one arrangement (files, level rows, attributes from one header), tests/ mirrors
# the source folders, every source opens with a line saying what it holds and every source is
# as clang-format writes it (seconds for the whole tree); every measured figure of the README
# and docs/ is on the benchmark page or in the test it names, and the README keeps within 300
# lines of 400 characters.
echo "== source checks"
python3 tools/check_conflict_markers.py
python3 tools/check_layers.py
python3 tools/check_argument_counts.py
python3 tools/check_vector_forms.py
python3 tools/check_test_folders.py
python3 tools/check_openings.py
python3 tools/check_format.py
python3 tools/check_doc_figures.py

jobs=$(nproc)
export ASAN_OPTIONS="allocator_may_return_null=1:detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Each GoogleTest suite runs as one test, its cases in one process (KRO_CTEST_BY_SUITE): a process
# per case costs the sanitizer build's tests about a tenth of their time in starts and rebuilt
# fixtures alone. The executables that run outside tools keep a test per case.
common=(-G Ninja -DKRO_TESTS=ON -DKRO_WERROR=ON -DKRO_UNITY=ON -DKRO_CTEST_BY_SUITE=ON)
if command -v ccache >/dev/null 2>&1; then
    # Paths relative to this clone and no hash of the build folder: a clone elsewhere hits the
    # cache that this one fills. Depend mode keys an entry by the compiler's own dependency list,
    # so that a miss (every compile of a new machine) costs the compile alone, without a
    # preprocessor pass before it.
    export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true CCACHE_DEPEND=true
    common+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# lld links the test programs several times faster than the default linker (a sanitizer
# build's programs above all); what is linked, and every check of the link, is the same.
if command -v ld.lld >/dev/null 2>&1; then
    for kind in EXE SHARED MODULE; do
        common+=("-DCMAKE_${kind}_LINKER_FLAGS=-fuse-ld=lld")
    done
fi

echo "== configure Release (GCC)"
CC=gcc CXX=g++ cmake -S . -B build-release "${common[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DKRO_TEST_COMPILE_OPTIONS=-O1
echo "== build Release (GCC)"
cmake --build build-release -j "$jobs"

# A return's stack frame used after it: clang 14's runtime checks it only when ASAN_OPTIONS
# asks (detect_stack_use_after_return), which CI does not; later versions check it by default
# and keep their instrumentation. Where nothing would check it, the instrumentation only cost
# every function's entry a test and the library's compile a twentieth of its time.
sanitize_flags="-O1 -g1"
if [ "$(clang -dumpversion | cut -d. -f1)" -lt 15 ]; then
    sanitize_flags+=" -fsanitize-address-use-after-return=never"
fi
echo "== configure ASan + UBSan with the fuzz targets (clang)"
CC=clang CXX=clang++ cmake -S . -B build-sanitize "${common[@]}" -DKRO_FUZZ=ON -DKRO_FUZZ_COVERAGE=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$sanitize_flags" \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$sanitize_flags" -DKRO_TEST_COMPILE_OPTIONS=-O0 \
    -DKRO_SWEEP_TEST_COMPILE_OPTIONS=-O1
echo "== build ASan + UBSan with the fuzz targets (clang)"
cmake --build build-sanitize -j "$jobs"

echo "== include check: every source and header alone (clang, -fsyntax-only)"
CC=clang CXX=clang++ cmake -S . -B build-includes "${common[@]}" -DKRO_UNITY=OFF -DKRO_BENCH=ON \
    -DKRO_FUZZ=ON -DKRO_FUZZ_COVERAGE=OFF >/dev/null
python3 tools/check_includes.py build-includes --jobs "$jobs" --shown-by build-sanitize

# The outputs of outside tools that several oracle tests share (colprof's profiles above all,
# tests/profilegen/oracle/tool_output_cache.h) are made once per run, by the first test that
# asks, into a folder that both builds' tests read; it starts empty, so that every run makes
# them as a new machine must. A folder given in KRO_TOOL_CACHE is used as it is.
if [ -z "${KRO_TOOL_CACHE:-}" ]; then
    export KRO_TOOL_CACHE="$PWD/build-tool-cache"
    rm -rf "$KRO_TOOL_CACHE"
fi
# One test more than cores: a tenth of the cores' time went idle while tests waited on the
# programs they start and on the disk, and one more test fills it.
tests_at_once=$((jobs + 1))
# Every save syncs its file and its folder to the disk (fsync), as a user's must survive a power
# loss; the tests check what a save writes and names, which a sync does not change, and each of
# the thousands of syncs (the allocation and mutant sweeps) waits on the disk: little on a quiet
# one, a good part of a sweep's time on a disk other work shares. eatmydata
# (tools/packages.txt) makes fsync return at once for the test processes alone: the library
# still calls it, and every save still goes through its temporary file and rename.
unsynced=()
if eatmydata true >/dev/null 2>&1; then unsynced=(eatmydata); fi
echo "== test Release (GCC)"
(cd build-release && "${unsynced[@]}" ctest --output-on-failure -j "$tests_at_once" --timeout 600)
# The sanitizer build's tests start longest first, by the times the Release run just measured
# (ctest's cost file, names alike in both builds): a long one started last would run alone.
mkdir -p build-sanitize/Testing/Temporary
cp build-release/Testing/Temporary/CTestCostData.txt build-sanitize/Testing/Temporary/ 2>/dev/null ||
    true
echo "== test ASan + UBSan, the fuzz targets' seeds and past crash inputs (clang)"
(cd build-sanitize && "${unsynced[@]}" ctest --output-on-failure -j "$tests_at_once" --timeout 600)

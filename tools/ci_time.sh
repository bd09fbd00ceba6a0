#!/usr/bin/env bash
# Times CI as a fresh machine of few cores would run it: clones this repository's main into a
# temporary folder, runs .ci/run there with CI=true pinned to that many cores, and prints the
# wall time of each phase that ./test.sh announces with a line "== <phase>".
#
# Usage: tools/ci_time.sh [cores] [--cold] [--log FILE]
#   cores   how many cores the run may use (default 2); the highest-numbered ones are taken
#   --cold  compile with an empty compiler cache, as a new machine does
#   --log   keep the whole CI output in FILE (otherwise only the report remains)
# Leaves nothing behind but its report (and the log, when asked for).
set -euo pipefail
cores=2
cold=0
keep_log=""
while [ $# -gt 0 ]; do
    case "$1" in
        --cold) cold=1 ;;
        --log) keep_log="$2"; shift ;;
        [0-9]*) cores="$1" ;;
        *) echo "usage: tools/ci_time.sh [cores] [--cold] [--log FILE]" >&2; exit 2 ;;
    esac
    shift
done
root=$(cd "$(dirname "$0")/.." && pwd)
available=$(nproc --all)
if [ "$cores" -lt 1 ] || [ "$cores" -gt "$available" ]; then
    echo "ci_time: asked for $cores cores, the machine has $available" >&2
    exit 2
fi
# CI_TIME_CPUS names the cores instead, so that two timings can run side by side.
cpus=${CI_TIME_CPUS:-"$((available - cores))-$((available - 1))"}

work=$(mktemp -d "${TMPDIR:-/tmp}/ci-time.XXXXXX")
trap 'rm -rf "$work"' EXIT
# CI_TIME_BRANCH times another branch of this repository than main (one under work).
git clone -q --branch "${CI_TIME_BRANCH:-main}" "$root" "$work/main"
# CI finds a read-only copy of shared/ beside its clone.
if [ -d "$root/../shared" ]; then
    cp -r "$root/../shared" "$work/shared"
    chmod -R a-w "$work/shared"
fi
if [ "$cold" -eq 1 ]; then
    export CCACHE_DIR="$work/ccache"
fi

log="$work/ci.log"
marks="$work/marks"
start=$(date +%s.%N)
echo "start $start (clone to first phase)" >"$marks"
set +e
(cd "$work/main" && CI=true taskset -c "$cpus" bash .ci/run </dev/null 2>&1) |
    while IFS= read -r line; do
        printf '%s\n' "$line" >>"$log"
        case "$line" in
            "== "*) echo "mark $(date +%s.%N) ${line#== }" >>"$marks" ;;
        esac
    done
status=${PIPESTATUS[0]}
set -e
end=$(date +%s.%N)
echo "end $end" >>"$marks"

echo "ci_time: .ci/run on $cores core(s) (cpus $cpus), $( [ "$cold" -eq 1 ] && echo cold || echo warm) compiler cache, exit $status"
awk '
    { time[NR] = $2; name[NR] = ""; for (i = 3; i <= NF; i++) name[NR] = name[NR] (i > 3 ? " " : "") $i }
    END {
        for (i = 1; i < NR; i++)
            if (i > 1 || time[2] - time[1] >= 1)
                printf "  %-58s %7.0f s  %5.1f min\n", name[i], time[i + 1] - time[i], (time[i + 1] - time[i]) / 60
        printf "  %-58s %7.0f s  %5.1f min\n", "total", time[NR] - time[1], (time[NR] - time[1]) / 60
    }' "$marks"
grep -E '^(100% tests passed|[0-9]+% tests passed|The following tests FAILED)' "$log" | sed 's/^/  /' || true
if [ -n "$keep_log" ]; then
    cp "$log" "$keep_log"
fi
if [ "$status" -ne 0 ]; then
    echo "ci_time: .ci/run failed; its last lines:"
    tail -n 30 "$log"
fi
exit "$status"

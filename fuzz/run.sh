#!/usr/bin/env bash
# Runs every fuzz target: first each input kept in fuzz/regressions/<target>/
# once, then over its seed corpus fuzz/corpus/<target>/ and on for SECONDS
# (default 20).  New inputs go to a scratch directory, not into the tree.
#   fuzz/run.sh [SECONDS]
# Environment: FUZZ_OUT (targets, default build-fuzz; built if missing or
# stale), FUZZ_JOBS (targets run at once, default 4), FUZZ_TARGETS (names,
# default all).  Exits non-zero when any target finds a fault.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
out=${FUZZ_OUT:-$root/build-fuzz}
jobs=${FUZZ_JOBS:-4}
logs="$out/logs"
mkdir -p "$logs"
"$root/fuzz/build.sh" "$out" >"$logs/build.log" 2>&1 || { cat "$logs/build.log"; echo "fuzz: build failed" >&2; exit 1; }
targets=${FUZZ_TARGETS:-$(cd "$root/fuzz" && ls *_fuzz.cpp | sed 's/_fuzz\.cpp$//')}

# Options for every target: stdout and stderr of the code under test are
# closed (reports still come through), a slow input is a hang, memory is
# capped.
common=(-close_fd_mask=3 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1)

run_one() {  # target
  local t=$1 scratch log status=0
  log="$logs/$t.log"
  : >"$log"
  local reg="$root/fuzz/regressions/$t"
  if [ -d "$reg" ] && [ -n "$(ls -A "$reg")" ]; then
    "$out/$t" "${common[@]}" "$reg"/* >>"$log" 2>&1 </dev/null || status=1
  fi
  if [ $status -eq 0 ]; then
    scratch=$(mktemp -d)
    (cd "$out" && "$out/$t" "${common[@]}" -max_total_time="$seconds" -artifact_prefix="$out/$t-" \
        "$scratch" "$root/fuzz/corpus/$t") >>"$log" 2>&1 </dev/null || status=1
    rm -rf "$scratch"
  fi
  local runs
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | tail -1 | grep -o '[0-9]*$')
  if [ $status -eq 0 ]; then
    echo "ok   $t (${runs:-?} runs)"
  else
    echo "FAIL $t: see $log"
    grep -m1 -E 'ERROR|fuzz property failed|runtime error|Timeout|out-of-memory' "$log" || true
  fi
  return $status
}

failed=0
pids=()
names=()
for t in $targets; do
  run_one "$t" &
  pids+=($!)
  names+=("$t")
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || failed=1; done
exit $failed

#!/bin/bash
# Runs labrik over a deterministic sample of this machine's system headers and
# vim runtime scripts, in plain, -g and -p mode, each run in a fresh directory.
# Fails on a sanitizer report or on any exit status other than 0.  A file that
# ends a run with the non-ASCII error is listed and the run is redone without
# it.  Usage: corpus_test.sh BUILD_DIR
set -u
labrik="$1/labrik"
[ -x "$labrik" ] || { echo "no labrik in $1"; exit 1; }
export LC_ALL=C
unset LABRIK TAGMAGIC VESKDATA

# Every step-th of the sorted names, so the sample spreads over the tree.
sample() {
    local want=$1
    local all
    all=$(LC_ALL=C sort)
    local n
    n=$(printf '%s\n' "$all" | grep -c .)
    local step=$(( n / want ))
    [ "$step" -ge 1 ] || step=1
    printf '%s\n' "$all" | awk -v s="$step" 'NF && (NR - 1) % s == 0'
}

mapfile -t headers < <(find /usr/include -type f -name '*.h' 2>/dev/null | sample 300)
mapfile -t scripts < <(find /usr/share/vim/vim*/ -type f -name '*.vim' 2>/dev/null | sample 120)

# What a sanitizer report looks like (names of sampled files may hold the
# word Sanitizer themselves).
report='^==[0-9]+==(ERROR|WARNING): |: runtime error: |^SUMMARY: [A-Za-z]*Sanitizer'

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# run LABEL OPTIONS FILE...: one labrik run, redone without files that stop
# it with the non-ASCII error.
run() {
    local label=$1 opts=$2
    shift 2
    local files=("$@")
    while :; do
        local dir="$work/run"
        rm -rf "$dir" && mkdir "$dir"
        (cd "$dir" && "$labrik" $opts "${files[@]}" >/dev/null 2>"$work/err")
        local status=$?
        if grep -qE "$report" "$work/err"; then
            echo "FAIL $label: sanitizer report"
            grep -E -A20 "$report" "$work/err" | head -40
            failures=$((failures + 1))
            return
        fi
        local bad
        bad=$(sed -n 's/^\*\*\*error\*\*\* <\(.*\)> has non-ascii characters$/\1/p' "$work/err")
        if [ "$status" -ne 0 ] && [ -n "$bad" ]; then
            echo "$label: non-ascii file left out: $bad"
            local kept=() f
            for f in "${files[@]}"; do [ "$f" = "$bad" ] || kept+=("$f"); done
            if [ "${#kept[@]}" -eq "${#files[@]}" ]; then
                echo "FAIL $label: $bad is not among the files"
                failures=$((failures + 1))
                return
            fi
            files=("${kept[@]}")
            continue
        fi
        if [ "$status" -ne 0 ]; then
            echo "FAIL $label: status $status"
            tail -5 "$work/err"
            failures=$((failures + 1))
            return
        fi
        echo "ok $label: ${#files[@]} files, $(grep -c . "$dir/tags" 2>/dev/null || echo 0) tags"
        return
    done
}

if [ "${#headers[@]}" -eq 0 ] && [ "${#scripts[@]}" -eq 0 ]; then
    echo "FAIL: no system headers and no vim scripts found"
    exit 1
fi
for opts in "" "-g" "-p"; do
    [ "${#headers[@]}" -gt 0 ] && run "headers ${opts:-plain}" "$opts" "${headers[@]}"
    [ "${#scripts[@]}" -gt 0 ] && run "vim ${opts:-plain}" "$opts" "${scripts[@]}"
done
[ "$failures" -eq 0 ]

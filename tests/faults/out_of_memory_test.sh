#!/bin/bash
# Runs that run out of memory (a virtual memory limit) end with status 1 and
# one out-of-memory report that names what was being allocated, never the
# bare "allocating memory" and never a crash; the old tags stays as it was
# and no temporary file is left.  The sanitizer build reserves more address
# space than any such limit allows, so there the check is skipped.
# Usage: out_of_memory_test.sh BUILD_DIR
. "$(dirname "$0")/harness.sh"

if grep -q __asan_init "$labrik"; then
    echo "SKIP: a sanitizer build cannot run under a memory limit"
    exit 0
fi

find /usr/include -name '*.h' -size -512k 2>/dev/null | LC_ALL=C sort | head -3000 >"$work/headers"
python3 - "$work/table.tex" <<'PY'
import sys
with open(sys.argv[1], 'w') as f:
    for i in range(400000):
        f.write('cell%d & more text %d & x \\\\\n' % (i, i * 7))
PY

# The reports the programs make where memory can run out.
named='^\*\*\*out of memory\*\*\* (makeLabel|makeLabel init: <|makeLabel line: <|scanfile: <|labrikout: |mergetags: <|attempted to allocate [0-9]+ leaves|allocating newtree with|attempted to realloc to [0-9]+ bytes|alinor String|alinor: )'

# limited NAME KB CMD...: runs CMD under a limit of KB kilobytes of address
# space; counts the runs that ran out and checks what they left.
ranout=0
limited() {
    local name=$1 kb=$2
    shift 2
    (ulimit -v "$kb"; exec "$@") >out 2>err </dev/null
    local status=$?
    if grep -qE 'Segmentation|terminate called|Aborted|Sanitizer' err || [ "$status" -gt 1 ]; then
        fail "$name under $kb KB: status $status"
        tail -3 err
        return
    fi
    [ "$status" = 1 ] || return 0
    ranout=$((ranout + 1))
    local reports
    reports=$(grep -c '^\*\*\*out of memory\*\*\* ' err)
    [ "$reports" = 1 ] || fail "$name under $kb KB: $reports out-of-memory reports"
    grep -qE "$named" err || { fail "$name under $kb KB: no named report"; grep 'out of memory' err; }
}

# Up to limits where threads to scan ahead may start: a thread started
# where the space is nearly gone must not end the program.
for kb in $(seq 8000 4000 48000); do
    for opts in "-w -g" "-w"; do
        newdir "labrik$kb${opts// /}"
        printf 'old\told.h\t/^old$/\n' >tags
        cp tags ../tags.orig
        # shellcheck disable=SC2086
        limited labrik "$kb" "$labrik" $opts -F "$work/headers"
        [ ! -s err ] || grep -q 'out of memory' err || continue
        same "labrik $opts under $kb KB" tags ../tags.orig
        left=$(ls -A | grep -vxE 'tags|out|err')
        [ -z "$left" ] || fail "labrik $opts under $kb KB: left behind: $left"
    done
done
for kb in 4000 30000; do
    newdir "alinor$kb"
    limited "alinor file" "$kb" "$alinor" "$work/table.tex"
    limited "alinor pipe" "$kb" bash -c "exec \"$alinor\" < \"$work/table.tex\""
done

[ "$ranout" -ge 6 ] || fail "only $ranout of the runs ran out of memory: the limits test nothing"
finish

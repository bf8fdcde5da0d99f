#!/bin/bash
# alinor on a cell wider than an int counts: a first cell of 2^31 + 10
# bytes in row 1 and a short one in row 2.  Row 1 keeps its size, and row
# 2's first cell is padded to the width of row 1's.  The table (a file, read
# four times faster than a pipe) takes 2.1 GB on disk and in alinor's
# memory, the output file 4.3 GB more.  A run takes half a minute, so it
# is made only when WIDE_CELL_TEST=1 asks for it and the machine has the
# room, and never in a sanitizer build, which would take minutes over it.
# Usage: WIDE_CELL_TEST=1 wide_cell_test.sh BUILD_DIR
if grep -q __asan_init "${1:?build directory}/alinor"; then
    echo "SKIP: a sanitizer build is too slow for a cell of 2 GB"
    exit 0
fi
if [ "${WIDE_CELL_TEST:-}" != 1 ]; then
    echo "SKIP: a cell of 2 GB takes half a minute; WIDE_CELL_TEST=1 runs it"
    exit 0
fi
memory=$(awk '/^MemAvailable:/ { print int($2 / 1048576) }' /proc/meminfo)
if [ "${memory:-0}" -lt 12 ]; then
    echo "SKIP: ${memory:-0} GB of memory available, 12 GB needed"
    exit 0
fi
disk=$(df -Pk "${TMPDIR:-/tmp}" | awk 'NR == 2 { print int($4 / 1048576) }')
if [ "${disk:-0}" -lt 7 ]; then
    echo "SKIP: ${disk:-0} GB free in ${TMPDIR:-/tmp}, 7 GB needed"
    exit 0
fi
. "$(dirname "$0")/../faults/harness.sh"

cell=$(((1 << 31) + 10))
row=$((cell + 5)) # the cell, " & ", one letter and the newline

# chars N C: N bytes of the character C.
chars() { head -c "$1" /dev/zero | tr '\0' "$2"; }

newdir wide
{ chars "$cell" x; printf ' & a\nb & c\n'; } >wide.tex
run "2 GB cell" 0 "" "$alinor" wide.tex
rm wide.tex
size=$(stat -c %s out)
[ "$size" = $((2 * row)) ] || fail "2 GB cell: output of $size bytes, expected $((2 * row))"
cmp -n "$row" out <(chars "$cell" x; printf ' & a\n') ||
    fail "2 GB cell: row 1 is not the cell, the separator and the rest"
tail -c "+$((row + 1))" out | cmp - <(printf b; chars $((cell - 1)) ' '; printf ' & c\n') ||
    { fail "2 GB cell: row 2 not padded to the cell's width"; tail -c "+$((row + 1))" out | head -c 64 | od -c; }
finish

#!/bin/bash
# Faults the fuzz targets found, as runs of the real programs (the inputs
# that found them are kept in fuzz/regressions/).
# Usage: regressions_test.sh BUILD_DIR
. "$(dirname "$0")/../faults/harness.sh"

# A preserved first field whose text takes no columns (an escape sequence,
# a combining mark) once lost that text; it is written unpadded.
newdir zerowidth
printf '\t\033[1m & x\nabc & y\n\t\xcc\x81 & z\n' >t.tex
run "zero-width text, -p" 0 "" "$alinor" -p t.tex
printf '\t\033[1m & x\nabc      & y\n\t\xcc\x81 & z\n' >expect
same "zero-width text, -p" out expect
run "zero-width text, -p -r" 0 "" "$alinor" -p -r t.tex
printf '\t\033[1m & x\n     abc & y\n\t\xcc\x81 & z\n' >expect
same "zero-width text, -p -r" out expect

finish

#!/bin/bash
# alinor on hostile input: a 1 MB field, 200,000 rows, NUL bytes, CRLF
# line ends, and a colour file and a debug command file of garbage (also
# for labrik's colour file).  No crash, no sanitizer report, a time limit
# well above a linear run, and the output the alignment rules give.
# Usage: alinor_test.sh BUILD_DIR
. "$(dirname "$0")/../faults/harness.sh"
command -v python3 >/dev/null || { echo "python3 needed"; exit 1; }

# A field of 1 MB widens its column: the short row is padded to it.
newdir wide
python3 -c "print('x & y'); print('z' * 1000000 + ' & w')" >wide.tex
timed "1 MB field" 20 0 "" "$alinor" wide.tex
python3 -c "print('x' + ' ' * 999999 + ' & y'); print('z' * 1000000 + ' & w')" >expect
same "1 MB field" out expect

# 200,000 rows, the last one the widest.
newdir rows
python3 -c "
for i in range(200000): print('a%d & b \\\\\\\\' % (i * 7 % 200000))
print('a1234567 & b')" >rows.tex
timed "200,000 rows" 20 0 "" "$alinor" rows.tex
python3 -c "
for i in range(200000): print(('a%d' % (i * 7 % 200000)).ljust(8) + ' & b \\\\\\\\')
print('a1234567 & b')" >expect
same "200,000 rows" out expect

# CRLF: the carriage return is trailing white space and goes.
newdir crlf
printf 'a & bb \\\\\r\nccc&d\\\\\r\n\\hline\r\n' >crlf.tex
run "CRLF" 0 "" "$alinor" crlf.tex
printf 'a   & bb \\\\\nccc & d  \\\\\n\\hline\n' >expect
same "CRLF" out expect

# NUL bytes end a row's text; every line still gives one output line.
newdir nul
printf 'a & b\0zz & q\ncc & d\n\0\0\nlast & e\n' >nul.tex
run "NUL bytes" 0 "" "$alinor" nul.tex
[ "$(head -2 out)" = "$(printf 'a    & b\ncc   & d')" ] && [ "$(tail -1 out)" = "last & e" ] &&
    [ "$(wc -l <out)" = 4 ] || { fail "NUL bytes: output"; od -c out | head; }

# Garbage: a colour file whose section holds random bytes, and a debug
# command file of random bytes.  Only warnings may come of them.
garbage() {  # SEED FILE [HEADER]
    python3 -c "
import random, sys
r = random.Random($1)
out = sys.argv[2].encode() if len(sys.argv) > 2 else b''
for _ in range(2000):
    out += bytes([9]) + bytes(r.randrange(1, 256) for _ in range(r.randrange(70))) + b'\n'
open(sys.argv[1], 'wb').write(out)" "$2" "${3:-}"
}
onlywarnings() {  # NAME
    if grep -qv '^\*\*\*warning\*\*\* ' err; then
        fail "$1: more than warnings on standard error"
        grep -v '^\*\*\*warning\*\*\* ' err | head -3
    fi
}
newdir colours
printf 'a & b\nccc & d\n' >t.tex
printf 'a   & b\nccc & d\n' >expect
for seed in 1 2 3; do
    garbage $seed rdcolor.dat "unix
"
    timed "garbage colour file $seed" 10 0 "*" "$alinor" t.tex
    onlywarnings "garbage colour file $seed"
    grep -q '^\*\*\*warning\*\*\* (rdcolor) ignoring unknown color <' err ||
        fail "garbage colour file $seed: the section was not read"
    # The garbage sets no colour the messages use, so the text is plain.
    same "garbage colour file $seed" out expect
    printf '#define A 1\n' >a.h
    timed "garbage colour file $seed, labrik" 10 0 "*" "$labrik" a.h
    onlywarnings "garbage colour file $seed, labrik"
    [ "$(cut -f1 tags)" = A ] || fail "garbage colour file $seed, labrik: tags"
done
rm -f rdcolor.dat
for seed in 4 5 6; do
    garbage $seed cmds
    timed "garbage debug commands $seed" 10 0 "*" "$alinor" t.tex -@ cmds
    onlywarnings "garbage debug commands $seed"
    grep -q '^\*\*\*warning\*\*\* debug command <' err || fail "garbage debug commands $seed: not read"
    grep -qx 'ccc & d' out || fail "garbage debug commands $seed: table not aligned"
done
finish

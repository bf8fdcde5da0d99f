#!/bin/bash
# labrik on hostile input: a 1 MB line, a million identifiers, braces and
# parentheses nested 100,000 deep, NUL bytes, CRLF line ends, names of
# 100,000 characters, and an old tags file with 10,000-character lines to
# merge.  No crash, no sanitizer report, a time limit well above a linear
# run, and every line read whole, however long.
# Usage: labrik_test.sh BUILD_DIR
. "$(dirname "$0")/../faults/harness.sh"
command -v python3 >/dev/null || { echo "python3 needed"; exit 1; }

# A 1 MB line is one line: the define after it stands on line 2.
newdir longline
python3 -c "print('#define LONG ' + 'x ' * 500000); print('#define AFTER 1')" >long.h
timed "1 MB line" 20 0 "" "$labrik" -s long.h
printf 'AFTER\tlong.h\t2\nLONG\tlong.h\t1\n' >expect
same "1 MB line" tags expect
# The pattern of a tag on such a line is the whole line (1,000,013 bytes).
timed "1 MB line, pattern" 20 0 "" "$labrik" long.h
[ "$(grep -c . tags)" = 2 ] && [ "$(awk -F'\t' '$1 == "LONG" { print length($3) }' tags)" = $((1000013 + 4)) ] ||
    fail "1 MB line: LONG's pattern is not the whole line"

# A million identifiers, every one a tag: an enum of a million labels, one
# to a line.
newdir million
python3 -c "
print('enum big {')
for i in range(1000000): print('    E%d,' % i)
print('};')" >big.h
timed "a million identifiers" 60 0 "" "$labrik" -s big.h
[ "$(wc -l <tags)" = 1000001 ] || fail "a million identifiers: $(wc -l <tags) tags"
LC_ALL=C sort -c tags || fail "a million identifiers: tags not sorted"
[ "$(head -1 tags)" = "$(printf 'E0\tbig.h\t2')" ] && [ "$(grep -c '^E999999	big.h	1000001$' tags)" = 1 ] &&
    [ "$(tail -1 tags)" = "$(printf 'big\tbig.h\t1')" ] || fail "a million identifiers: first, last or enum type"

# Braces and parentheses nested 100,000 deep: the scanner's counts come
# back to 0, so the structure and the define after them are tagged.
newdir nesting
python3 -c "
print('{' * 100000 + '}' * 100000)
print('struct after { int a; };')
print('(' * 100000 + ')' * 100000 + ';')
print('#define LAST 1')" >nest.c
timed "nesting 100,000 deep" 20 0 "*" "$labrik" -s nest.c
printf 'LAST\tnest.c\t4\nafter\tnest.c\t2\n' >expect
same "nesting 100,000 deep" tags expect

# NUL bytes end a line's text; the lines after them are read as usual.
newdir nul
printf '#define A 1\0 trailing\n\0\0\0\nstruct t { int a; };\n#define B\0C 2\n' >nul.h
run "NUL bytes" 0 "" "$labrik" nul.h
printf 'A\tnul.h\t/^#define A 1$/\nB\tnul.h\t/^#define B$/\nt\tnul.h\t/^struct t { int a; };$/\n' >expect
same "NUL bytes" tags expect

# CRLF line ends: the carriage return is no part of the line text, so
# neither of the pattern nor of the TAGS entry; the offsets count it.
newdir crlf
printf '#define A 1\r\nstruct s { int a; };\r\n' >crlf.h
run "CRLF" 0 "" "$labrik" crlf.h
printf 'A\tcrlf.h\t/^#define A 1$/\ns\tcrlf.h\t/^struct s { int a; };$/\n' >expect
same "CRLF" tags expect
run "CRLF, TAGS" 0 "" "$labrik" -e crlf.h
printf '\f\ncrlf.h,36\n#define A 1\x7fA\x011,0\nstruct s {\x7fs\x012,13\n' >expect
same "CRLF, TAGS" TAGS expect

# A name of 100,000 characters is taken whole; as a file name it cannot
# be opened.
newdir longname
python3 -c "print('#define ' + 'N' * 100000 + ' 1'); print('#define B 2')" >name.h
run "100,000-character name" 0 "" "$labrik" -s name.h
[ "$(cut -f1 tags | awk '{ print length }' | tr '\n' ' ')" = "1 100000 " ] ||
    fail "100,000-character name: names of lengths $(cut -f1 tags | awk '{ print length }')"
python3 -c "print('\\\\label{' + 'L' * 100000 + '}')" >name.tex
run "100,000-character TeX label" 0 "" "$labrik" name.tex
[ "$(wc -l <tags)" = 1 ] && [ "$(cut -f1 tags | awk '{ print length }')" = 100000 ] ||
    fail "100,000-character TeX label: $(wc -l <tags) tags, not the whole label"
long=$(python3 -c "print('f' * 100000)")
run "100,000-character file name" 0 "***warning*** unable to open <$long> for reading
***warning*** no labels found" "$labrik" "$long"

# An old tags file whose lines are 10,000 characters long: merged whole and
# written back exactly.
newdir longmerge
python3 -c "
for n in ('aaa', 'zzz'):
    print(n + '\told.h\t/^' + n + ' ' + 'y' * 10000 + '$/')" >tags
cp tags old
printf '#define M 1\n' >m.h
run "10,000-character lines to merge" 0 "" "$labrik" -m m.h
{ head -1 old; printf 'M\tm.h\t/^#define M 1$/\n'; tail -1 old; } >expect
LC_ALL=C sort -o expect expect
same "10,000-character lines to merge" tags expect
finish

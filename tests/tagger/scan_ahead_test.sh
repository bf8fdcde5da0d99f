#!/bin/bash
# Names given with -F are scanned ahead on worker threads (and their results
# taken in list order, or the file scanned again where the names it depends
# on changed); names given on the command line are read in turn.  Both must give the same tags or TAGS file,
# the same messages and the same exit status, for fixtures that hold every
# kind of event the reader passes on (#define lines with continuations,
# #pragma asm blocks, literals and comments over lines, too many #endif's,
# tokens past column 65,535, CR LF ends, a byte order mark, attributes),
# for files that are never scanned ahead (yacc, TeX, a name found only with a
# suffix, a directory, a missing file), for files that end the run (an open
# comment, non-ASCII text), for large files scanned in parts and for a
# sample of this machine's headers.
# Usage: scan_ahead_test.sh BUILD_DIR
set -u
labrik="$1/labrik"
[ -x "$labrik" ] || { echo "no labrik in $1"; exit 1; }
export LC_ALL=C
unset LABRIK TAGMAGIC
fixtures=$(cd "$(dirname "$0")/scan_ahead" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VESKDATA="$work/nocolor"
mkdir -p "$VESKDATA"

cp "$fixtures"/* "$work"/
cp "$work/defs.h" "$work/suffixed.h"
mkdir -p "$work/subdir"

# Lines longer than 65,535 bytes with tokens all along them, CR LF ends, a
# byte order mark and __attribute__ lists over lines.
{
    printf 'struct wide {\n%65536s{ int x; } }; /* %70000s */ struct past_wide { int y; };\n' '' ''
    printf 'enum far_enum { /* %70000s */ %s far_last };\n' '' "$(seq -f 'far%g,' 1 20 | tr '\n' ' ')"
} >"$work/wide.h"
printf '#define CRLF_A 1 \\\r\n  struct crlf_hidden {\r\nstruct crlf_s { int a; };\r\n' >"$work/crlf.h"
printf '\xef\xbb\xbfstruct bom_s { int a; };\n' >"$work/bom.h"
printf 'struct __attribute__ ((\n  aligned(8))) attr_s { int a; } __attribute__((packed));\n' >"$work/attr.h"

failures=0

# Runs labrik in a fresh directory with the names as a -F list or as
# arguments; what it wrote, said and returned go into that directory.
run() { # way, dir, options, names...
    local way=$1 dir=$2 opts=$3
    shift 3
    rm -rf "$dir"
    mkdir -p "$dir"
    printf '%s\n' "$@" >"$work/list"
    if [ "$way" = ahead ]; then
        (cd "$dir" && timeout 120 "$labrik" $opts -F "$work/list" >stdout 2>stderr; echo $? >status)
    else
        (cd "$dir" && "$labrik" $opts "$@" >stdout 2>stderr; echo $? >status)
    fi
}

check() { # label, options, names...
    local label=$1 opts=$2
    shift 2
    run ahead "$work/ahead" "$opts" "$@"
    run inturn "$work/inturn" "$opts" "$@"
    if ! diff -r "$work/inturn" "$work/ahead" >"$work/diff"; then
        echo "FAIL: $label with options '$opts'"
        head -20 "$work/diff"
        failures=$((failures + 1))
    fi
}

cd "$work" || exit 1
# The runs are made in directories of their own, so the names are absolute.
at() { printf "$work/%s\n" "$@"; }
mapfile -t mixed < <(at defs.h api.h blocks.c grammar.l grammar.y notes.tex after.h)
mapfile -t odd < <(at defs.h missing.h subdir suffixed api.h defs.h after.h)
mapfile -t opencomment < <(at defs.h opencomment.h after.h)
mapfile -t nonascii < <(at api.h nonascii.h after.h)
mapfile -t lines < <(at wide.h crlf.h bom.h attr.h after.h)
for opts in "" "-w" "-g -w" "-p -w" "-e -w" "-g -e" "-s -t -w" "-h -w" "-v"; do
    check "mixed languages" "$opts" "${mixed[@]}"
    check "names not scanned ahead" "$opts" "${odd[@]}"
    check "open comment" "$opts" "${opencomment[@]}"
    check "non-ASCII text" "$opts" "${nonascii[@]}"
    check "long lines, CR LF, byte order mark, attributes" "$opts" "${lines[@]}"
done

# Writes the files DIR/c1.h to DIR/cN.h, file i as the function FILE writes
# it for i, and lists them in the array LIST.
makefiles() { # dir, count, file, list
    local dir=$work/$1 i
    mkdir -p "$dir"
    for i in $(seq 1 "$2"); do "$3" "$i" >"$dir/c$i.h"; done
    mapfile -t "$4" < <(for i in $(seq 1 "$2"); do echo "$dir/c$i.h"; done)
}

# A chain of files whose decisions depend on the names the files just
# before them enter and remove (a typedef withdrawn, a name recorded, an
# extern of either), so that scans ahead are checked and scanned again.
chainfile() {
    local i=$1 p=$(( ($1 + 2) / 3 ))
    printf 'typedef struct s%d t%d;\ntypedef t%d u%d;\n' "$i" "$p" "$p" "$i"
    printf '#define r%d 1\nr%d v%d;\nextern t%d w%d;\nu%d x%d;\n' "$p" "$p" "$i" "$p" "$i" "$p" "$i"
}
makefiles chain 120 chainfile chain
for opts in "-w" "-g -w" "-g -p -w" "-g -e -w"; do
    check "files that depend on the files before them" "$opts" "${chain[@]}"
done

# Files whose tags are withdrawn as the next token comes, some with a
# #define recorded in between: a scan ahead gives a Label withdrawn at once
# back to its store, and must keep one made before the Label made last.
withdrawnfile() {
    local i=$1 p=$(( ($1 + 1) / 2 ))
    printf 'struct q%d *p%d;\ntypedef unsigned uu%d;\n' "$i" "$i" "$i"
    printf 'struct k%d\n#define D%d 1\n*kp%d;\nint after%d;\n' "$i" "$i" "$i" "$i"
    printf 'q%d y%d;\ntypedef struct q%d qt%d;\nqt%d z%d;\n' "$p" "$i" "$i" "$i" "$p" "$i"
}
makefiles withdrawn 60 withdrawnfile withdrawn
for opts in "-w" "-g -w" "-e -w" "-g -p -w"; do
    check "tags withdrawn, a #define recorded in between" "$opts" "${withdrawn[@]}"
done

# A long file that defines a type at its end, then a short one that uses it
# and has many tags, then enough files for the scans of the first ones to be
# reused: the short file's scan ends while the long one's runs, and is
# checked again, and made again, once that is done.  The long file has no
# line starting with '#', where it could be cut into parts scanned at once.
awk 'BEGIN { for (k = 1; k <= 120000; k++) printf "int slow_%d;\n", k
             print "typedef struct late_s late_t;" }' >"$work/slow.h"
awk 'BEGIN { print "late_t after_late;"
             for (k = 1; k <= 400; k++) printf "late_t quick_%d(void) { return 0; }\n", k }' >"$work/quick.h"
fillerfile() { printf 'late_t filler_%d;\nint filler_fn_%d(void) { return 0; }\n' "$1" "$1"; }
makefiles fillers 90 fillerfile fillers
for opts in "" "-w" "-g -w"; do
    check "a file checked again once the file before it is done" "$opts" \
        "$work/slow.h" "$work/quick.h" "${fillers[@]}"
done

# Files of 32 KB and more past the window are claimed before their turn by
# workers that find no room in it.  Each of these uses a type the file just
# before it defines, which a scan made early did not expect, and defines
# one that the files after it use; the small files between depend on each
# other as the chain above does.
earlyfile() {
    local i=$1 p=$(( ($1 + 2) / 3 ))
    if [ $((i % 25)) -eq 0 ]; then
        printf 't%d big_use_%d;\n' "$((i - 1))" "$i"
        awk -v i="$i" 'BEGIN { for (k = 1; k <= 1500; k++) printf "#define BIG_%d_%d %d\n", i, k, k }'
        printf 'typedef struct b%d t%d;\n' "$i" "$i"
    else
        printf 'typedef struct s%d t%d;\nt%d use_%d;\nextern t%d ext_%d;\n' "$i" "$i" "$p" "$i" \
            "$(( (i / 25) * 25 ))" "$i"
    fi
}
makefiles early 300 earlyfile early
for opts in "" "-w" "-g -w"; do
    check "large files claimed before their turn" "$opts" "${early[@]}"
done

# A name defined, its entry removed as a tag of the same name is withdrawn,
# and entered again: of a scan's changes the main thread makes only those
# that decide the entry, which must be the last made.  The file after uses
# the name, which is tagged where its entry is missing.
printf '#define Flag int\ntypedef Flag (*flag_fn) (\n);\nextern Flag flag_get (\n' >"$work/reentered.h"
printf 'extern Flag flag_set(\n\tFlag on\n);\n' >"$work/reentered_use.h"
mapfile -t reentered < <(at reentered.h reentered_use.h reentered.h reentered_use.h)
for opts in "" "-w" "-g -w"; do
    check "a name removed and entered again" "$opts" "${reentered[@]}"
done

# Files of C of 512 KB and more are scanned in parts of about 128 KB at
# once.  Each of these (5 MB) has #defines all through it, with #if blocks
# and a typedef at the start that the parts after use; one has a comment
# holding '#' lines over a cut (the part before runs on), one an #endif in a
# comment inside an #if block (the nesting guessed at the cuts after is one
# too low: an #endif after would be one too many), one an enum body over
# several cuts (the scanner is in it as the part starts), and one has too
# many #endif's and takes its typedef from an earlier file (its first part
# may be scanned again).  The file after each uses its names.
largefile() { # kind, typedef
    awk -v kind="$1" -v big="$2" 'BEGIN {
        printf "typedef struct %s_s %s_t;\n", big, big
        for (k = 1; k <= 180000; k++) {
            if (k % 20000 == 0) printf "#ifdef COND_%d\n#define ALT_%d 1\n#else\n", k, k
            printf "#define %s_%d %d\n", kind, k, k
            if (k % 20000 == 0) printf "#endif\n%s_t use_%s_%d;\n", big, kind, k
            if (k == 60000 && kind == "comment") { print "/*"; for (c = 0; c < 40000; c++) print "#define IN_COMMENT_" c; print "*/" }
            if (k == 60000 && kind == "ifcomment") print "#ifdef WRAP\n/*\n#endif\n*/"
            if (k == 120000 && kind == "ifcomment") print "#endif"
            if (k == 60000 && kind == "enum") print "enum wide_e {"
            if (k > 60000 && k < 120000 && kind == "enum") printf "wide_%d = %d,\n", k, k
            if (k == 120000 && kind == "enum") print "};"
            if (k == 90000 && kind == "endifs") print "#endif\n#endif"
        }
    }'
}
for kind in defines comment ifcomment enum endifs; do
    big=$kind
    [ "$kind" = endifs ] && big=defines
    largefile "$kind" "$big" >"$work/large_$kind.h"
    printf '%s_t after_%s;\nenum wide_e after_wide_%s;\n' "$big" "$kind" "$kind" >"$work/after_$kind.h"
done
mapfile -t large < <(at large_defines.h after_defines.h large_comment.h after_comment.h \
    large_ifcomment.h after_ifcomment.h large_enum.h after_enum.h large_endifs.h after_endifs.h)
for opts in "" "-w" "-g -w" "-e -w" "-g -p -w"; do
    check "large files scanned in parts" "$opts" "${large[@]}"
done

# Large files claimed early, past the window, whose bytes fill what may be
# read ahead: the files before them must still be claimed as the main
# thread comes to them (it waited for ever once).  The small files have
# enough tags for the workers to get ahead; each large file uses a type the
# small file before it defines.
heavyfile() {
    local i=$1
    if [ $((i % 5)) -eq 0 ] && [ "$i" -ge 80 ] && [ "$i" -le 95 ]; then
        printf 't%d heavy_use_%d;\n' "$((i - 1))" "$i"
        awk -v i="$i" 'BEGIN { for (k = 1; k <= 200000; k++) printf "#define HEAVY_%d_%d %d\n", i, k, k }'
    else
        printf 'typedef struct s%d t%d;\nt%d small_use_%d;\n' "$i" "$i" "$(( (i + 1) / 2 ))" "$i"
        awk -v i="$i" 'BEGIN { for (k = 1; k <= 400; k++) printf "int small_%d_%d;\n", i, k }'
    fi
}
makefiles heavy 180 heavyfile heavy
for opts in "" "-g -w" "-w"; do
    check "large files past the window filling what may be read ahead" "$opts" "${heavy[@]}"
done

# While the main thread waits to open a FIFO at the head of the list, the
# workers read the files after it ahead until what they count for reaches
# 16 MB: one file more at most, however many workers claim files at once
# (counted once read, 27 to 42 MB of these 3 MB files were read).  A C file
# as large as these may be cut into parts, and counts three times its size:
# three of them at most, where counted by their size six were read.
mkfifo "$work/gate"
mkdir -p "$work/bulk"
head -c $((3 << 20)) /dev/zero | tr '\0' '\n' >"$work/bulk/b1.h"
for i in $(seq 2 24); do ln "$work/bulk/b1.h" "$work/bulk/b$i.h"; done
{ echo "$work/gate"; for i in $(seq 1 24); do echo "$work/bulk/b$i.h"; done; } >"$work/gatelist"
"$labrik" -w -F "$work/gatelist" >/dev/null 2>"$work/gate.err" &
gated=$!
(sleep 60 && kill "$gated") >/dev/null 2>&1 &
watchdog=$!
bytesread() { awk '/^rchar/ { print $2 }' "/proc/$gated/io" 2>/dev/null; }
sleep 0.2
before=-1
now=$(bytesread)
while [ -n "$now" ] && [ "$now" != "$before" ]; do sleep 0.3; before=$now; now=$(bytesread); done
: >"$work/gate"
wait "$gated"
status=$?
kill "$watchdog" 2>/dev/null
if [ -z "$now" ] || [ "$now" -gt $((9 << 20 | 1 << 16)) ] || [ "$status" != 0 ]; then
    echo "FAIL: files read ahead while the main thread waits: ${now:-?} bytes, status $status"
    failures=$((failures + 1))
fi

# A FIFO in the list after a file that ends the run: no worker waits for
# a writer to open it, so the run ends as the scan in turn does.
mkfifo "$work/fifo"
printf '%s\n' "$work/nonascii.h" "$work/fifo" >"$work/fifolist"
(cd "$work" && timeout 20 "$labrik" -w -F "$work/fifolist" >/dev/null 2>"$work/fifo.err")
status=$?
if [ "$status" != 1 ] || ! grep -q 'has non-ascii characters' "$work/fifo.err"; then
    echo "FAIL: a FIFO after a file that ends the run: status $status"
    failures=$((failures + 1))
fi

# A spread of this machine's headers, where there are any.
mapfile -t headers < <(find /usr/include -type f -name '*.h' 2>/dev/null | sort | awk 'NR % 20 == 0' | head -400)
if [ "${#headers[@]}" -gt 0 ]; then
    for opts in "-w" "-g -p -w" "-e -w"; do
        check "system headers" "$opts" "${headers[@]}"
    done
fi

# The fixtures must have given tags at all, or the comparison proves little.
run ahead "$work/ahead" "-g -w" "${mixed[@]}"
for name in ALPHA BETA point_t red api_open after_asm lexcount start; do
    grep -q "^$name	" "$work/ahead/tags" 2>/dev/null || { echo "FAIL: no tag for $name"; failures=$((failures + 1)); }
done
run ahead "$work/ahead" "-s -w" "${lines[@]}"
for name in wide past_wide far_enum far20 far_last CRLF_A crlf_s bom_s attr_s; do
    grep -q "^$name	" "$work/ahead/tags" 2>/dev/null || { echo "FAIL: no tag for $name"; failures=$((failures + 1)); }
done
grep -q "^crlf_hidden	" "$work/ahead/tags" && { echo "FAIL: a continuation line was tagged"; failures=$((failures + 1)); }
run ahead "$work/ahead" "-g -w" "${large[@]}"
for name in defines_1 defines_180000 use_defines_180000 enum_180000 use_enum_180000 wide_e wide_60001 wide_79999 endifs_180000 after_enum; do
    grep -q "^$name	" "$work/ahead/tags" 2>/dev/null || { echo "FAIL: no tag for $name"; failures=$((failures + 1)); }
done
grep -q "^IN_COMMENT_" "$work/ahead/tags" && { echo "FAIL: a comment in a large file was tagged"; failures=$((failures + 1)); }
run ahead "$work/ahead" "-g -w" "$work/slow.h" "$work/quick.h" "${fillers[@]}"
for name in slow_120000 late_t after_late quick_1 quick_400 filler_90; do
    grep -q "^$name	" "$work/ahead/tags" 2>/dev/null || { echo "FAIL: no tag for $name"; failures=$((failures + 1)); }
done
run ahead "$work/ahead" "-g -w" "${withdrawn[@]}"
for name in D1 D60 after60 kp60 qt60; do
    grep -q "^$name	" "$work/ahead/tags" 2>/dev/null || { echo "FAIL: no tag for $name"; failures=$((failures + 1)); }
done

[ "$failures" -eq 0 ] && echo "scanned-ahead and in-turn runs agree"
exit $((failures > 0))

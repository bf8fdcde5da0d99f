#!/usr/bin/env bash
# Runs alinor over fixed inputs under a table of option sets and compares all
# it writes (output, messages, exit status) with the recorded outputs in
# outputs/expected.txt.  The large generated inputs (thousands of rows, a
# cell longer than the output buffer, a row too long to keep its fields, more
# fields than one block holds) are
# recorded by size and checksum.
# Usage: outputs_test.sh BUILD_DIR [--record]   (--record rewrites the file)
set -u
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")/outputs" && pwd)
alinor="$build/alinor"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C
unset TABSPC
cp "$here"/*.tex "$work"/
cd "$work" || exit 1

# One run, written out whole.
show() {
    printf '=== %s\n' "$*"
    "$alinor" "$@" >out 2>err </dev/null
    local status=$?
    cat out
    echo '--- stderr'
    cat err
    echo "--- status $status"
}

# One run of a large input: its sizes and checksum only.
digest() {
    printf '=== %s\n' "$*"
    "$alinor" "$@" >out 2>err </dev/null
    local status=$?
    echo "$(wc -c <out) bytes, $(wc -l <out) lines, $(md5sum <out | cut -d' ' -f1); stderr $(wc -c <err) bytes; status $status"
}

# 3000 rows: words, numbers, escaped ampersands, accented letters, a cell
# of 10 to 70 characters now and then (paddings of every width), short
# rows, and a \hline after every 50th.
awk 'BEGIN {
    split("alpha beta gamma delta caf\303\251 \344\270\255\346\226\207 x\\&y", w, " ")
    for (r = 1; r <= 3000; r++) {
        line = ""
        n = 2 + r % 5
        for (c = 1; c <= n; c++) {
            k = (r * 7 + c * 13) % 11
            if (k < 7) cell = w[k + 1]
            else if (k < 9) cell = (r * c) % 1000 "." r % 7
            else if (k == 9) cell = ""
            else { cell = ""; for (i = 0; i < 10 + r % 61; i++) cell = cell "m" }
            line = line (c > 1 ? " & " : "") cell
        }
        print ((r % 3) ? "" : "\t") line ((r % 4) ? " \\\\" : "")
        if (r % 50 == 0) print "\\hline"
    }
}' >big.tex

# A cell of 200,000 characters (wider than the output buffer: every other
# row is padded by as many blanks) and a row of 40,000 fields.
awk 'BEGIN {
    z = "zzzzzzzzzz"; while (length(z) < 200000) z = z z
    print "a & " substr(z, 1, 200000) " & b \\\\"
    print "c & d & e \\\\"
    row = "f"; for (i = 0; i < 40000; i++) row = row "&g"
    print row
}' >long.tex

# 800 rows of 200 short fields: more fields than two blocks of kept fields.
awk 'BEGIN {
    for (r = 1; r <= 800; r++) {
        row = r
        for (c = 1; c < 200; c++) row = row "&" substr("abcdefgh", 1, (r + c) % 8)
        print row
    }
}' >many.tex

{
    for opts in "" -f -p -r -fpr -ff "-s&|" -s: "-s\\" -S124 -S0 -Sx "-p -t4" -pt1 \
                -c3,6 -c5 -c,4 -c6,3 -c-1,3 -cx "-r -c1,3" "-p -c2,5" -q; do
        # shellcheck disable=SC2086  # the option words split on purpose
        show $opts tricky.tex
    done
    show "-s " tricky.tex
    show $'-s&\t' tricky.tex
    show tricky.tex second.tex tricky.tex
    show -r second.tex +p tricky.tex +r second.tex
    show tricky.tex missing.tex second.tex
    show second.tex -@ "on UpdateFieldCnt 2" "on Strncpy 1"
    printf '=== standard input, a pipe\n'
    cat tricky.tex | "$alinor" -r 2>&1
    echo "--- status $?"
    for opts in "" -r -p -f "-c2,30"; do
        # shellcheck disable=SC2086
        digest $opts big.tex
    done
    digest "-s " big.tex
    for opts in "" -r -fp; do
        # shellcheck disable=SC2086
        digest $opts long.tex
    done
    digest many.tex
    digest -r many.tex
} >actual.txt

if [ "${2:-}" = --record ]; then
    cp actual.txt "$here/expected.txt"
    exit 0
fi
if ! cmp -s actual.txt "$here/expected.txt"; then
    diff -a "$here/expected.txt" actual.txt | head -60
    echo "alinor's output differs from tests/aligner/outputs/expected.txt" >&2
    exit 1
fi

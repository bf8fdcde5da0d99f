#!/bin/bash
# Drives getarg_driver as a real process: option words, '+' words, names
# that look like options, standard input, the usage text and its pager,
# wildcards, and the prompt on a pseudo-terminal.
# Usage: getarg_test.sh BUILD_DIR
set -u
build=$(cd "$1" && pwd) || exit 1
drv=$build/tests/getarg_driver
[ -x "$drv" ] || drv=$build/getarg_driver
[ -x "$drv" ] || { echo "no getarg_driver under $build"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
unset GAPAGER PAGER
fails=0

# expect NAME EXPECTED ACTUAL
expect() {
    if [ "$2" != "$3" ]; then
        echo "FAIL: $1"
        diff <(printf '%s\n' "$2") <(printf '%s\n' "$3")
        fails=$((fails + 1))
    fi
}

usage_text='usage: getarg_driver [-n] [-t word] [-vtext] files
  files may hold * and ?'

# ---- options, '+' words and names -----------------------------------------
expect "options first, + words in place, -5 is a name" \
"option t value 4
option a
option b
option v value 7x
init
file f1
option x
file -5
file f2
argv 0 f1
argv 1 -5
argv 2 f2" "$("$drv" -t 4 f1 +x -5 f2 -ab -v7x </dev/null)"

expect "- is stdin, -.5 is a name" \
"init
file stdin
file -.5
argv 0 stdin
argv 1 -.5" "$("$drv" - -.5 </dev/null)"

expect "no names and no terminal: stdin; + words are not offered" \
"init
file stdin
argv 0 stdin" "$("$drv" +x +y </dev/null)"

expect "-n suppresses the walk, init still runs" \
"option n
init" "$("$drv" -n f </dev/null)"

expect "--help with another word is an option word" \
"option -
option h
option e
option l
option p
init
file x
argv 0 x" "$("$drv" --help x </dev/null)"

# ---- usage text and pager ---------------------------------------------------
for word in '?' --help; do
    out=$("$drv" "$word" </dev/null); status=$?
    expect "usage for $word" "$usage_text" "$out"
    expect "usage for $word exits 0" 0 "$status"
done

out=$(GAPAGER='sed s/^/P:/' PAGER='sed s/^/Q:/' "$drv" '?')
expect "GAPAGER shows the usage" "P:usage: getarg_driver [-n] [-t word] [-vtext] files
P:  files may hold * and ?" "$out"
expect "usage.tmp removed after the pager" "" "$(ls -A)"

out=$(PAGER='sed s/^/Q:/' "$drv" '?')
expect "PAGER when GAPAGER is unset" "Q:usage: getarg_driver [-n] [-t word] [-vtext] files
Q:  files may hold * and ?" "$out"

printf 'mine\n' >usage.tmp
out=$(GAPAGER='sed s/^/P:/' "$drv" '?')
expect "planted usage.tmp: text on stdout" "$usage_text" "$out"
expect "planted usage.tmp kept" "mine" "$(cat usage.tmp)"
rm usage.tmp

printf 'victim\n' >victim
ln -s victim usage.tmp
out=$(GAPAGER='sed s/^/P:/' "$drv" '?')
expect "planted link: text on stdout" "$usage_text" "$out"
expect "planted link: target not written" "victim" "$(cat victim)"
expect "planted link: link kept" "victim" "$(readlink usage.tmp)"
rm usage.tmp victim

ln -s nowhere usage.tmp
out=$(GAPAGER='sed s/^/P:/' "$drv" '?')
expect "dangling link: text on stdout" "$usage_text" "$out"
expect "dangling link: nothing created through it" "no" "$([ -e nowhere ] && echo yes || echo no)"
rm usage.tmp

# ---- wildcards ----------------------------------------------------------------
mkdir -p wild/sub.c wild/deep && cd wild || exit 1
touch b.c a.c .hidden.c A.C notc deep/m.x
expect "* matches files and directories, sorted, hidden left out, case kept" \
"init
file A.C
file a.c
file b.c
file deep
file notc
file sub.c
file a.c
file b.c
file sub.c" "$("$drv" '*' '*.c' </dev/null | grep -v argv)"
expect "? and a directory prefix" \
"init
file a.c
file b.c
file deep/m.x" "$("$drv" '?.c' 'deep/?.x' </dev/null | grep -v argv)"
err=$("$drv" 'nomatch*.q' </dev/null 2>&1 >/dev/null)
expect "no match: nothing handed on" "init" "$("$drv" 'nomatch*.q' </dev/null)"
expect "no match: no message" "" "$err"
cd "$work" || exit 1

# ---- prompt on a terminal -----------------------------------------------------
# prompt ANSWER: runs the driver with a pseudo-terminal as standard input,
# types ANSWER and prints what came on stdout, then "stderr:" and stderr.
prompt() {
    python3 - "$drv" "$1" <<'EOF'
import os, subprocess, sys
master, slave = os.openpty()
p = subprocess.Popen([sys.argv[1]], stdin=slave, stdout=subprocess.PIPE,
                     stderr=subprocess.PIPE)
os.close(slave)
os.write(master, sys.argv[2].encode().decode('unicode_escape').encode())
out, err = p.communicate(timeout=20)
os.close(master)
sys.stdout.write(out.decode() + "stderr:" + err.decode() + "\n")
EOF
}

cd wild || exit 1
expect "prompt: words are names, - is stdin, wildcards expand" \
"init
file a.c
file -x
file +y
file stdin
file a.c
file b.c
argv 0 a.c
argv 1 -x
argv 2 +y
argv 3 stdin
argv 4 a.c
argv 5 b.c
stderr:Enter filename(s): : " "$(prompt '  a.c  -x\t+y - ?.c\n')"
expect "prompt: empty answer is stdin" \
"init
file stdin
argv 0 stdin
stderr:Enter filename(s): : " "$(prompt '   \n')"
expect "prompt: end of input is stdin" \
"init
file stdin
argv 0 stdin
stderr:Enter filename(s): : " "$(prompt '\x04')"
long=$(printf 'n%.0s' $(seq 100))
expect "prompt: a long name is kept whole" \
"init
file $long
argv 0 $long
stderr:Enter filename(s): : " "$(prompt "$long\\n")"
cd "$work" || exit 1

if [ "$fails" -ne 0 ]; then
    echo "$fails failure(s)"
    exit 1
fi
echo "all getarg cases passed"

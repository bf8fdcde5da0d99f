#!/usr/bin/env bash
# The manual pages render without a single formatter warning, and every option
# letter that a program's usage text lists has an entry of its own in the
# OPTIONS section of that program's page. $1 is the build directory.
set -uo pipefail
build=${1:?usage: man_test.sh BUILD_DIR}
build=$(cd "$build" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
bad() { echo "FAIL: $*"; fail=1; }

# Renders both pages: groff with every warning enabled, and mandoc's lint
# (warnings and worse) where mandoc is installed.
for page in "$root"/man/labrik.1 "$root"/man/alinor.1; do
    out=$(groff -man -ww -z "$page" 2>&1)
    [ -z "$out" ] || bad "groff warns on $(basename "$page"): $out"
    if command -v mandoc >/dev/null 2>&1; then
        out=$(mandoc -Tlint -W warning "$page" 2>&1)
        [ -z "$out" ] || bad "mandoc warns on $(basename "$page"): $out"
    fi
done

# Option letters of a usage text: every letter of the first option word of the
# synopsis (a cluster such as -cfpr), the first letter of each further option
# word of the synopsis (-Amagic gives A), and the letter of every line that
# begins with an option.
usage_letters() {
    awk 'NR == 1 {
             line = $0
             sub(/^[^[]*\[/, "", line); sub(/\].*/, "", line)
             n = split(line, w, " ")
             first = 1
             for (i = 1; i <= n; i++) {
                 if (w[i] !~ /^-[A-Za-z]/) continue
                 if (first) { m = split(substr(w[i], 2), c, ""); for (j = 1; j <= m; j++) print c[j]; first = 0 }
                 else print substr(w[i], 2, 1)
             }
         }
         /^-[A-Za-z]/ { print substr($0, 2, 1) }' | sort -u
}

# The OPTIONS section of a rendered page: the lines between its heading and the
# next heading.
options_section() {
    groff -man -Tascii -P-cbou "$1" 2>/dev/null |
        awk '/^[A-Z]/ { on = ($0 == "OPTIONS") } on'
}

for prog in labrik alinor; do
    bin=$build/$prog
    if [ ! -x "$bin" ]; then
        bad "$bin is not built"
        continue
    fi
    # A scratch directory with no colour file and no pager gives the plain text.
    usage=$(cd "$work" && env -u GAPAGER -u PAGER -u VESKDATA "$bin" --help </dev/null)
    letters=$(printf '%s\n' "$usage" | usage_letters)
    [ -n "$letters" ] || { bad "$prog: no option letters found in the usage text"; continue; }
    section=$(options_section "$root/man/$prog.1")
    for l in $letters; do
        # A here-string, not a pipe: grep -q stops at the first match, and
        # under pipefail the writer's broken pipe would count as a miss.
        grep -q -- "^       -$l" <<<"$section" ||
            bad "$prog: option -$l of the usage text has no entry in $prog.1"
    done
    echo "$prog: usage letters checked: $(echo $letters)"
done

exit $fail

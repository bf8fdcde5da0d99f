# Shared by the fault and hostile-input scripts (sourced, not run): the
# programs of the build directory in $1, a private working directory, and
# `run`, which runs one command and checks its status and standard error.
# A sanitizer report on standard error fails the check whatever else holds.
set -u
build=$(cd "${1:?build directory}" && pwd) || exit 1
for prog in labrik alinor; do
    [ -x "$build/$prog" ] || { echo "no $prog in $build"; exit 1; }
done
work=$(mktemp -d)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
chmod 755 "$work"
# Copies of the programs that any user may run (the fault cases run them as
# an unprivileged user when the tests run as root).
cp "$build/labrik" "$build/alinor" "$work/"
labrik=$work/labrik
alinor=$work/alinor
chmod 755 "$labrik" "$alinor"
# Settings from the environment would change what the programs write.
unset GAPAGER PAGER VESKDATA VeskData TAGMAGIC TABSPC LABRIK SCREENWIDTH COLUMNS
fails=0

# fail MESSAGE: records a failed check.
fail() {
    echo "FAIL: $*"
    fails=$((fails + 1))
}

# newdir NAME: makes and enters a fresh directory for one case.
newdir() {
    cd "$work" && rm -rf "$work/$1" && mkdir -m 755 "$work/$1" && cd "$work/$1" || exit 1
}

# run NAME STATUS STDERR CMD...: runs CMD (stdout to out, stderr to err) and
# checks the exit status and the exact standard error (not compared when
# STDERR is "*").
run() {
    local name=$1 status=$2 stderr=$3 got
    shift 3
    "$@" >out 2>err </dev/null
    got=$?
    if grep -qE 'Sanitizer|runtime error:' err; then
        fail "$name: sanitizer report"
        cat err
        return
    fi
    [ "$got" = "$status" ] || fail "$name: status $got, expected $status"
    if [ "$stderr" != "*" ] && [ "$(cat err)" != "$stderr" ]; then
        fail "$name: standard error"
        diff <(printf '%s\n' "$stderr") err
    fi
}

# timed NAME SECONDS STATUS STDERR CMD...: as run, and the command must end
# within SECONDS.
timed() {
    local name=$1 limit=$2 start end
    shift 2
    start=$(date +%s.%N)
    run "$name" "$@"
    end=$(date +%s.%N)
    if awk -v s="$start" -v e="$end" -v l="$limit" 'BEGIN { exit !(e - s > l) }'; then
        fail "$name: took $(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", e - s }')s, limit ${limit}s"
    fi
}

# as_user CMD...: runs CMD as an unprivileged user when running as root
# (root writes into any directory), else as it is.
as_user() {
    if [ "$(id -u)" = 0 ]; then
        setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@"
    else
        "$@"
    fi
}

# same NAME FILE COPY: FILE must still be byte-identical to COPY.
same() {
    cmp -s "$2" "$3" || fail "$1: $2 changed"
}

# finish: the script's status.
finish() {
    [ "$fails" = 0 ] && echo "all passed"
    exit $((fails > 0))
}

#!/usr/bin/env bash
# `make install` and `make uninstall`, with PREFIX alone and with DESTDIR, using
# the binaries of the build directory given as $1 (NOBUILD=1: nothing is rebuilt).
set -uo pipefail
build=${1:?usage: install_test.sh BUILD_DIR}
build=$(cd "$build" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
bad() { echo "FAIL: $*"; fail=1; }

mk() { make -s -C "$root" --no-print-directory NOBUILD=1 BUILD="$build" "$@"; }

# The installed tree under DIR: both programs run, both pages are the sources.
check_installed() {
    local dir=$1 what=$2
    for prog in labrik alinor; do
        [ -x "$dir/bin/$prog" ] || bad "$what: $dir/bin/$prog missing or not executable"
        cmp -s "$root/man/$prog.1" "$dir/share/man/man1/$prog.1" ||
            bad "$what: $dir/share/man/man1/$prog.1 missing or not the page of the source tree"
    done
    # labrik on an empty directory, reading an empty standard input, writes no tags.
    local empty=$work/empty.$RANDOM
    mkdir "$empty"
    (cd "$empty" && "$dir/bin/labrik" -w </dev/null >/dev/null 2>&1) ||
        bad "$what: installed labrik -w did not end with status 0"
    [ ! -e "$empty/tags" ] || bad "$what: labrik wrote tags for an empty input"
    local got
    got=$(printf 'a & bb \\\\\nccc&d\\\\\n' | (cd "$empty" && "$dir/bin/alinor" 2>&1))
    [ "$got" = "$(printf 'a   & bb \\\\\nccc & d  \\\\')" ] ||
        bad "$what: installed alinor printed <$got>"
    if command -v man >/dev/null 2>&1; then
        [ "$(MANPATH=$dir/share/man man -w labrik 2>/dev/null)" = "$dir/share/man/man1/labrik.1" ] ||
            bad "$what: man does not find labrik(1) under $dir/share/man"
    fi
}

check_removed() {
    local dir=$1 what=$2
    for f in bin/labrik bin/alinor share/man/man1/labrik.1 share/man/man1/alinor.1; do
        [ ! -e "$dir/$f" ] || bad "$what: $dir/$f still there after uninstall"
    done
}

for prog in labrik alinor; do
    [ -x "$build/$prog" ] || { echo "FAIL: $build/$prog is not built"; exit 1; }
done

# PREFIX alone.
prefix=$work/prefix
mk install PREFIX="$prefix" || bad "make install PREFIX=$prefix failed"
check_installed "$prefix" "PREFIX"
mk uninstall PREFIX="$prefix" || bad "make uninstall PREFIX=$prefix failed"
check_removed "$prefix" "PREFIX"

# DESTDIR with PREFIX=/usr: everything lands below DESTDIR.
stage=$work/stage
mk install DESTDIR="$stage" PREFIX=/usr || bad "make install DESTDIR=$stage failed"
check_installed "$stage/usr" "DESTDIR"
extra=$(cd "$stage" && find . -type f | grep -v -e '^\./usr/bin/' -e '^\./usr/share/man/man1/')
[ -z "$extra" ] || bad "DESTDIR: files outside bin and man1: $extra"
mk uninstall DESTDIR="$stage" PREFIX=/usr || bad "make uninstall DESTDIR=$stage failed"
check_removed "$stage/usr" "DESTDIR"

# Without NOBUILD, install builds first; the default PREFIX is /usr/local.
plan=$(make -n -C "$root" --no-print-directory install BUILD="$work/nobuild" PREFIX="$work/np")
grep -q "cmake --build $work/nobuild" <<<"$plan" || bad "install does not build first: $plan"
plan=$(make -n -C "$root" --no-print-directory install NOBUILD=1 BUILD="$build")
grep -q " /usr/local/bin\$" <<<"$plan" || bad "default PREFIX is not /usr/local: $plan"

exit $fail

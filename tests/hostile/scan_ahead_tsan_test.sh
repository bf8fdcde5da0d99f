#!/bin/bash
# The scanning ahead under ThreadSanitizer, on real trees: a labrik built
# with -fsanitize=thread reads the headers under /usr/include and (when it is
# unpacked) every .c and .h file of the Linux tree in /usr/src/linux-source-6.1
# as -F lists, under the default options and -g.  Every run must end without
# a report and write the tags file the normal build writes.  The kernel
# takes some twenty minutes under the sanitizer, so the check runs only when
# TSAN_TEST=1 asks for it.
# Usage: TSAN_TEST=1 scan_ahead_tsan_test.sh BUILD_DIR
build=$(cd "${1:?build directory}" && pwd)
if [ "${TSAN_TEST:-}" != 1 ]; then
    echo "SKIP: the ThreadSanitizer runs take half an hour; TSAN_TEST=1 runs them"
    exit 0
fi
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C VESKDATA="$work/nocolor"
unset LABRIK TAGMAGIC
mkdir -p "$VESKDATA"

echo "building labrik with ThreadSanitizer"
cmake -S "$repo" -B "$work/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESTS=OFF \
    -DCMAKE_CXX_FLAGS=-fsanitize=thread >/dev/null &&
    cmake --build "$work/tsan" --target labrik -j "$(nproc)" >/dev/null ||
    { echo "FAIL: the ThreadSanitizer build"; exit 1; }

find /usr/include -type f -name '*.h' | sort >"$work/include.list"
lists=(include)
kernel=/usr/src/linux-source-6.1
if [ -d "$kernel" ]; then
    (cd "$kernel" && find . -type f \( -name '*.c' -o -name '*.h' \) | sed 's|^\./||' | sort) >"$work/kernel.list"
    lists+=(kernel)
else
    echo "note: $kernel is not unpacked; the kernel runs are left out"
fi

failures=0
for list in "${lists[@]}"; do
    dir=/
    [ "$list" = kernel ] && dir=$kernel
    for opts in "-w" "-g -w"; do
        # shellcheck disable=SC2086
        (cd "$dir" && "$build/labrik" $opts -f "$work/plain.tags" -F "$work/$list.list") 2>/dev/null
        # shellcheck disable=SC2086
        (cd "$dir" && TSAN_OPTIONS="halt_on_error=0 exitcode=66" \
            "$work/tsan/labrik" $opts -f "$work/tsan.tags" -F "$work/$list.list") 2>"$work/tsan.err"
        status=$?
        reports=$(grep -c '^WARNING: ThreadSanitizer' "$work/tsan.err")
        if [ "$reports" != 0 ] || [ "$status" = 66 ]; then
            echo "FAIL: $list '$opts': $reports ThreadSanitizer reports"
            grep -A12 -m 2 '^WARNING: ThreadSanitizer' "$work/tsan.err"
            failures=$((failures + 1))
        elif ! cmp -s "$work/plain.tags" "$work/tsan.tags"; then
            echo "FAIL: $list '$opts': the tags differ from the normal build's"
            failures=$((failures + 1))
        else
            echo "ok: $list '$opts': $(wc -l <"$work/$list.list") files, no reports, same tags"
        fi
    done
done
exit $((failures > 0))

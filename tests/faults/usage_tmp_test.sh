#!/bin/bash
# The usage text goes through the pager by way of "usage.tmp".  Whatever is
# planted under that name (a file, a link to a file, a dangling link) is
# never written through, changed or removed; the text then goes to standard
# output.  Without anything planted the pager shows it and the file is gone
# afterwards.
# Usage: usage_tmp_test.sh BUILD_DIR
. "$(dirname "$0")/harness.sh"

for prog in labrik alinor; do
    bin=$work/$prog
    newdir "$prog-plain"
    GAPAGER= PAGER= "$bin" '?' >../usage.$prog 2>/dev/null
    head -1 "../usage.$prog" | grep -q "^$prog " || fail "$prog: no usage text without a pager"

    # The pager writes a marker and the file it was given.
    printf '#!/bin/sh\necho PAGER "$1"\ncat "$1"\n' >../pager.sh
    chmod 755 ../pager.sh
    run "$prog through the pager" 0 "" env GAPAGER="$work/pager.sh" "$bin" --help
    { echo "PAGER usage.tmp"; cat "../usage.$prog"; } | cmp -s - out || fail "$prog: pager output"
    [ -e usage.tmp ] && fail "$prog: usage.tmp left behind"

    for plant in file link dangling; do
        newdir "$prog-$plant"
        echo precious >victim
        case $plant in
        file) cp victim usage.tmp ;;
        link) ln -s victim usage.tmp ;;
        dangling) rm victim; ln -s created usage.tmp ;;
        esac
        run "$prog, usage.tmp a $plant" 0 "" env GAPAGER="$work/pager.sh" "$bin" '?'
        same "$prog, usage.tmp a $plant: usage on standard output" out "../usage.$prog"
        case $plant in
        file) [ -f usage.tmp ] && [ ! -L usage.tmp ] && [ "$(cat usage.tmp)" = precious ] ||
                  fail "$prog: planted usage.tmp changed" ;;
        link) [ -L usage.tmp ] && [ "$(cat victim)" = precious ] || fail "$prog: written through the link" ;;
        dangling) [ -L usage.tmp ] && [ ! -e created ] || fail "$prog: dangling link followed" ;;
        esac
    done
done
finish

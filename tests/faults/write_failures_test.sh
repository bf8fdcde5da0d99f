#!/bin/bash
# A tags or TAGS file that cannot be written: an unwritable directory, a full
# disk (a file size limit), and an output name that is a directory.  Each
# run reports "unable to write <tags>" (or <TAGS>) with status 1, leaves the
# old file byte-identical and leaves no temporary file behind, with -m too.
# Usage: write_failures_test.sh BUILD_DIR
. "$(dirname "$0")/harness.sh"

# A header with enough tags that tags and TAGS outgrow the size limit.
header() {
    for i in $(seq 1 300); do echo "#define NAME_NUMBER_$i ($i + 1)"; done >a.h
}

# old FILE: plants an old output file and keeps a copy of it outside.
old() {
    if [ "$1" = TAGS ]; then
        printf '\f\nold.h,17\nold\x7fold\x011,0\n' >TAGS
    else
        printf 'aaa\told.h\t/^aaa$/\nzzz\told.h\t/^zzz$/\n' >tags
    fi
    cp "$1" "../$1.orig"
}

# leftovers NAME FILE: the directory holds nothing but a.h and FILE.
leftovers() {
    local extra
    extra=$(ls -A | grep -vxE "a\\.h|$2|out|err")
    [ -z "$extra" ] || fail "$1: left behind: $extra"
}

#            options  output file
for mode in "-|tags" "-m|tags" "-e|TAGS" "-em|TAGS"; do
    opts=${mode%%|*}
    [ "$opts" = - ] && opts=
    file=${mode#*|}
    error="***error*** unable to write <$file>"

    # Unwritable directory.
    newdir "ro$opts"
    header
    old "$file"
    [ "$(id -u)" = 0 ] || chmod 555 .
    as_user "$labrik" $opts a.h >out 2>err </dev/null
    status=$?
    [ "$(id -u)" = 0 ] || chmod 755 .
    [ $status = 1 ] || fail "unwritable directory $opts: status $status"
    [ "$(cat err)" = "$error" ] || { fail "unwritable directory $opts: stderr"; cat err; }
    same "unwritable directory $opts" "$file" "../$file.orig"
    leftovers "unwritable directory $opts" "$file"

    # Full disk: writes beyond 4 KB fail (the signal that would end the
    # program instead is ignored, as on a full file system).
    newdir "full$opts"
    header
    old "$file"
    run "full disk $opts" 1 "$error" bash -c "trap '' XFSZ; ulimit -f 4; exec \"$labrik\" $opts a.h"
    same "full disk $opts" "$file" "../$file.orig"
    leftovers "full disk $opts" "$file"

    # The output name is a directory; it and its content stay as they were.
    newdir "dir$opts"
    header
    mkdir "$file"
    echo keep >"$file/keep"
    run "$file is a directory $opts" 1 "$error" "$labrik" $opts a.h
    [ -d "$file" ] && [ "$(cat "$file/keep")" = keep ] && [ "$(ls -A "$file")" = keep ] ||
        fail "$file is a directory $opts: directory changed"
    leftovers "$file is a directory $opts" "$file"
done

# The same header written without a limit: the limit, not the input, made
# the runs above fail.
newdir control
header
run "control run" 0 "" bash -c "trap '' XFSZ; exec \"$labrik\" a.h"
[ "$(wc -l <tags)" = 300 ] || fail "control run: tags has $(wc -l <tags) lines"
[ "$(stat -c %s tags)" -gt 4096 ] || fail "control run: tags too small to hit the limit"

finish

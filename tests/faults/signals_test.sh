#!/bin/bash
# A run that is ended while it writes a large tags file: SIGINT (delivered
# under job control, as a Ctrl-C at the terminal would be), SIGTERM and
# SIGHUP remove the temporary file and end the program by that signal, so
# the shell sees 128+n; the old tags stays byte-identical.  A file-size
# limit ends in "unable to write" (SIGXFSZ is ignored), and a run removes no
# temporary-looking file it did not create.
# Usage: signals_test.sh BUILD_DIR
. "$(dirname "$0")/harness.sh"

# The machine's own headers make a tags file large enough to take a while
# to write (tens of MB with -g -t).
find /usr/include -name '*.h' -size -512k 2>/dev/null | LC_ALL=C sort | head -4000 >"$work/headers"
if [ "$(wc -l <"$work/headers")" -lt 500 ]; then
    echo "SKIP: fewer than 500 headers under /usr/include"
    exit 0
fi

# interrupt SIGNAL STATUS: starts a run in a job of its own, sends SIGNAL as
# soon as its temporary file exists, and checks what is left.
interrupt() {
    local sig=$1 want=$2 pid status=0 seen=0
    newdir "sig$sig"
    printf 'old\told.h\t/^old$/\n' >tags
    cp tags ../tags.orig
    set -m
    "$labrik" -g -t -F "$work/headers" >out 2>err </dev/null &
    pid=$!
    set +m
    # Watched for up to a minute: a sanitizer build on a busy machine may
    # take seconds to begin writing.
    local until=$((SECONDS + 60))
    while [ "$SECONDS" -lt "$until" ]; do
        if compgen -G '.tags.*' >/dev/null; then seen=1; break; fi
        kill -0 "$pid" 2>/dev/null || break
    done
    kill -"$sig" "$pid" 2>/dev/null
    wait "$pid" || status=$?
    if [ "$seen" = 0 ]; then
        fail "SIG$sig: the run ended (status $status) before it began to write"
        return
    fi
    [ "$status" = "$want" ] || fail "SIG$sig: status $status, expected $want"
    same "SIG$sig" tags ../tags.orig
    local left
    left=$(ls -A | grep -vxE 'tags|out|err')
    [ -z "$left" ] || fail "SIG$sig: left behind: $left"
}

interrupt INT 130
interrupt TERM 143
interrupt HUP 129

# A file-size limit: the run reports the failed write instead of being
# ended by SIGXFSZ with its temporary file left behind.
newdir xfsz
printf 'old\told.h\t/^old$/\n' >tags
cp tags ../tags.orig
run "file-size limit" 1 "*" bash -c "ulimit -f 64; exec \"$labrik\" -w -F \"$work/headers\""
[ "$(tail -n 1 err)" = "***error*** unable to write <tags>" ] || fail "file-size limit: $(tail -n 1 err)"
same "file-size limit" tags ../tags.orig
left=$(ls -A | grep -vxE 'tags|out|err')
[ -z "$left" ] || fail "file-size limit: left behind: $left"

# A temporary-looking file of someone else's survives a run.
newdir foreign
echo '#define A 1' >a.h
echo "another run's" >.tags.AbC123
run "foreign temporary file" 0 "" "$labrik" a.h
[ "$(cat .tags.AbC123 2>/dev/null)" = "another run's" ] || fail "a run removed .tags.AbC123"

finish

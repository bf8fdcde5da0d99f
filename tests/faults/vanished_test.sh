#!/bin/bash
# Files named but gone when labrik opens them (on the command line, in a -F
# list, or matched by a wildcard and removed before the run): each draws one
# "unable to open" warning and the run goes on; the old tags is merged or
# replaced as in any run, and stays as it was when nothing is found.
# Usage: vanished_test.sh BUILD_DIR
. "$(dirname "$0")/harness.sh"

warn() { echo "***warning*** unable to open <$1> for reading"; }

newdir cmdline
printf '#define A 1\n' >a.h
printf '#define B 2\n' >b.h
run "named file gone" 0 "$(warn gone.h)" "$labrik" a.h gone.h b.h
[ "$(cut -f1 tags | tr '\n' ' ')" = "A B " ] || fail "named file gone: tags holds $(cut -f1 tags)"

newdir merge
printf '#define B 2\n' >b.h
printf 'A\told.h\t/^#define A 1$/\nC\told.h\t/^#define C 3$/\n' >tags
run "named file gone, -m" 0 "$(warn gone.h)" "$labrik" -m gone.h b.h
printf 'A\told.h\t/^#define A 1$/\nB\tb.h\t/^#define B 2$/\nC\told.h\t/^#define C 3$/\n' >expect
same "named file gone, -m" tags expect

newdir list
printf '#define A 1\n' >a.h
printf 'a.h\ngone.h   # removed since\n' >files
run "-F list names a file that is gone" 0 "$(warn gone.h)" "$labrik" -F files
[ "$(cut -f1 tags)" = A ] || fail "-F list: tags holds $(cut -f1 tags)"

# Everything gone: nothing found, so the old tags is left alone (also with
# -w, which silences the warnings but not the outcome).
newdir allgone
printf 'old\told.h\t/^old$/\n' >tags
cp tags ../allgone.orig
run "every file gone" 0 "$(warn x.h)
$(warn y.h)
***warning*** no labels found" "$labrik" x.h y.h
same "every file gone" tags ../allgone.orig
run "every file gone, -w" 0 "" "$labrik" -w x.h
same "every file gone, -w" tags ../allgone.orig
# With -m the old lines are the run's labels and come back unchanged.
run "every file gone, -m" 0 "$(warn x.h)" "$labrik" -m x.h
same "every file gone, -m" tags ../allgone.orig

# A name that stood for a file when it was listed but is a dangling link or
# an unreadable file when opened.
newdir unreadable
chmod 777 .
printf '#define A 1\n' >a.h
ln -s nowhere.h link.h
printf '#define S 1\n' >secret.h
chmod 000 secret.h
as_user "$labrik" a.h link.h secret.h >out 2>err </dev/null
[ $? = 0 ] || fail "dangling link and unreadable file: status"
[ "$(cat err)" = "$(warn link.h)
$(warn secret.h)" ] || { fail "dangling link and unreadable file: stderr"; cat err; }
[ "$(cut -f1 tags)" = A ] || fail "dangling link and unreadable file: tags holds $(cut -f1 tags)"
finish

#!/usr/bin/env bash
# Follows every tag that labrik writes with a real editor: vim's :tag must put
# the cursor on the line where the tag is defined (the line number that a
# static-mode run writes).  All tags of one tags file go through one vim run.
# Usage: vim_client_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
# Settings of the caller's environment must not change the tags.
unset LABRIK TAGMAGIC VESKDATA

if ! command -v vim >/dev/null 2>&1; then
  echo "SKIP: vim not found, so no editor can follow the tags"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$root/examples/include" "$work/include"
for f in grammar.y scanner.l paper.tex plugin.vim calc.mv; do cp "$root/examples/$f" "$work/"; done
cd "$work"

# Lines whose patterns need escaping, cutting at a slash, or hold characters
# that are special in other search modes.
cat > extra.h <<'EOF'
#define ESCAPED "a\\b\\c"
#define WITH_SLASH 10 / 2
#define MAGIC_CHARS "^$.[]|*~"
#define CONTINUED first \
    second
struct tricky_struct { int a[4]; };   // trailing comment
int global_counter;
typedef char *string_t;
EOF

# Lines whose scanners cut a comment before they look at them.
cat > extra.mv <<'EOF'
cube := proc(x) x^3 end; # third power
EOF
cat > extra_asm.c <<'EOF'
#pragma asm
        XDEF _entry
_entry: move.l d0,d1 ; start here
spin:   bra spin ; forever
#pragma endasm
EOF
# A header with CR LF line ends (vim reads it as a dos file), one that starts
# with a byte order mark, and one whose lines are longer than any buffer.
printf '#define CRLF_A 1 \\\r\n  + 2\r\nstruct crlf_s {\r\n  int a;\r\n};\r\n' >crlf.h
printf '\xef\xbb\xbfstruct bom_s { int a; };\n#define BOM_B 2\n' >bom.h
printf '/* %3000s */\nstruct after_long { int a; };\nchar *long_global = "%5000s";\n#define AFTER_LONG 1\n' '' '' >long.h
printf '%1018s\\label{across_1023}\n\\label{after_1023}\n' '' >long.tex
sources=(include/*.h extra.h extra.mv extra_asm.c grammar.y scanner.l paper.tex plugin.vim calc.mv
  crlf.h bom.h long.h long.tex)

"$build/labrik" -s -g "${sources[@]}"
# Names defined once, with the file and line the static run gives them.
awk -F'\t' '{ n[$1]++; f[$1] = $2; l[$1] = $3 }
            END { for (k in n) if (n[k] == 1) print k "\t" f[k] "\t" l[k] }' tags |
  sort > expected
rm tags
count=$(wc -l < expected)
if [ "$count" -lt 30 ]; then
  echo "FAIL: only $count uniquely named tags to follow"
  exit 1
fi

status=0
for opts in "" "-t" "-tt"; do
  "$build/labrik" -g $opts "${sources[@]}"
  {
    echo 'set nomore encoding=utf-8 fileencodings=ucs-bom,utf-8,latin1'
    echo 'function! Jump(name)'
    echo '  try'
    echo "    silent exe 'tag ' . a:name"
    echo "    return a:name . \"\\t\" . expand('%') . \"\\t\" . line('.')"
    echo '  catch'
    echo "    return a:name . \"\\tERROR\\t\" . v:exception"
    echo '  endtry'
    echo 'endfunction'
    echo 'let out = []'
    cut -f1 expected | sed "s/.*/call add(out, Jump('&'))/"
    echo "call writefile(out, 'got')"
    echo 'qa!'
  } > follow.vim
  rm -f got
  vim -u NONE -N -es -S follow.vim </dev/null >/dev/null 2>&1 || true
  if [ ! -f got ]; then
    echo "FAIL (labrik $opts): vim wrote no results"
    status=1
    continue
  fi
  sort got > got.sorted
  if ! diff -u expected got.sorted; then
    echo "FAIL (labrik $opts): tags that vim did not follow to their lines (above)"
    status=1
  fi
  rm tags
done

[ "$status" -eq 0 ] && echo "vim followed $count tags to their lines in each of 3 forms"
exit "$status"

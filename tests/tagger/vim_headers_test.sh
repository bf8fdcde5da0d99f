#!/usr/bin/env bash
# Has vim follow labrik's tags into the machine's own system headers: for a
# deterministic sample of headers under /usr/include, labrik writes tags (with
# its defaults, and with -g), and one vim run resolves every tag whose name is
# unique in the tags file.  Each must land on the first line where the text of
# its search pattern stands, worked out here from the pattern itself.
# Usage: vim_headers_test.sh BUILD_DIR
set -uo pipefail
build=$(cd "${1:?usage: vim_headers_test.sh BUILD_DIR}" && pwd)
labrik=$build/labrik
[ -x "$labrik" ] || { echo "FAIL: no labrik in $build"; exit 1; }
export LC_ALL=C
# Settings of the caller's environment must not change the tags.
unset LABRIK TAGMAGIC VESKDATA

if ! command -v vim >/dev/null 2>&1; then
  echo "SKIP: vim not found, so no editor can follow the tags"
  exit 0
fi
if ! command -v python3 >/dev/null 2>&1; then
  echo "FAIL: python3 is needed to work out the lines the patterns name"
  exit 1
fi

# Every step-th of the sorted header paths, so the sample spreads over the tree.
want=300
mapfile -t all < <(find /usr/include -type f -name '*.h' 2>/dev/null | sort)
if [ "${#all[@]}" -eq 0 ]; then
  echo "FAIL: no headers found under /usr/include"
  exit 1
fi
step=$(( ${#all[@]} / want ))
[ "$step" -ge 1 ] || step=1
headers=()
for (( i = 0; i < ${#all[@]}; i += step )); do headers+=("${all[i]}"); done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Drop the headers that make labrik stop with its non-ASCII error, one run
# per file found, until a run ends normally.
left_out=0
while :; do
  rm -f tags
  "$labrik" "${headers[@]}" >/dev/null 2>err
  status=$?
  bad=$(sed -n 's/^\*\*\*error\*\*\* <\(.*\)> has non-ascii characters$/\1/p' err)
  [ "$status" -ne 0 ] && [ -n "$bad" ] || break
  kept=()
  for f in "${headers[@]}"; do [ "$f" = "$bad" ] || kept+=("$f"); done
  if [ "${#kept[@]}" -eq "${#headers[@]}" ]; then
    echo "FAIL: labrik names $bad as non-ASCII, which is not among the files"
    exit 1
  fi
  headers=("${kept[@]}")
  left_out=$((left_out + 1))
done
if [ "$status" -ne 0 ]; then
  echo "FAIL: labrik ended with status $status on the sample"
  tail -5 err
  exit 1
fi
echo "sampled ${#headers[@]} headers; left out $left_out with non-ASCII characters"

# expected.py TAGS: for every name that stands once in TAGS, prints
# "name<TAB>file<TAB>line", the line being the first one of the file where the
# pattern's text stands (0 when it stands nowhere).  Patterns are searched the
# way vim does for tags: "/^" anchors at the line start, a "$" before the
# closing "/" at its end, and a backslash escapes the character after it.
cat > expected.py <<'EOF'
import collections, sys

def parse(pattern):
    """The pattern's text, and whether a closing "$" anchors it at the end."""
    out, i = [], 0
    while i < len(pattern):
        if pattern[i] == '\\' and i + 1 < len(pattern):
            i += 1
            out.append((pattern[i], True))
        else:
            out.append((pattern[i], False))
        i += 1
    whole = bool(out) and out[-1] == ('$', False)
    if whole:
        out.pop()
    return ''.join(c for c, _ in out), whole

entries = []
for raw in open(sys.argv[1], 'rb').read().decode('latin-1').split('\n'):
    if raw:
        name, fname, address = raw.split('\t', 2)
        entries.append((name, fname, address))
counts = collections.Counter(name for name, _, _ in entries)
texts = {}
for name, fname, address in entries:
    if counts[name] != 1:
        continue
    if not (address.startswith('/^') and address.endswith('/')):
        print('%s\t%s\tBAD ADDRESS %s' % (name, fname, address))
        continue
    text, whole = parse(address[2:-1])
    if fname not in texts:
        lines = open(fname, 'rb').read().decode('latin-1').split('\n')
        first = {}
        for number, source in enumerate(lines, 1):
            first.setdefault(source, number)
        texts[fname] = lines, first
    lines, first = texts[fname]
    if whole:
        line = first.get(text, 0)
    else:
        line = next((n for n, s in enumerate(lines, 1) if s.startswith(text)), 0)
    print('%s\t%s\t%d' % (name, fname, line))
EOF

# One vim run jumps to every name of the list and writes where it landed.
follow() {
  {
    # The backtracking regexp engine finds these literal patterns several
    # times faster than the automatic choice; matches are the same.
    echo 'set nomore hidden regexpengine=1'
    echo 'function! Jump(name)'
    echo '  try'
    echo "    silent exe 'tag ' . a:name"
    echo "    return a:name . \"\\t\" . expand('%:p') . \"\\t\" . line('.')"
    echo '  catch'
    echo "    return a:name . \"\\t\" . v:exception . \"\\t0\""
    echo '  endtry'
    echo 'endfunction'
    echo 'let out = []'
    cut -f1 expected | sed "s/'/''/g; s/.*/call add(out, Jump('&'))/"
    echo "call writefile(out, 'got')"
    echo 'qa!'
  } > follow.vim
  rm -f got
  vim -u NONE -N -es -n -i NONE -S follow.vim </dev/null >/dev/null 2>&1
  [ -f got ]
}

failures=0
for opts in "" "-g"; do
  label="labrik${opts:+ $opts}"
  rm -f tags
  if ! "$labrik" $opts "${headers[@]}" >/dev/null 2>err; then
    echo "FAIL ($label): labrik ended with an error"
    tail -5 err
    failures=$((failures + 1))
    continue
  fi
  if ! python3 expected.py tags > expected.raw; then
    echo "FAIL ($label): the tags file could not be read as name, file and pattern"
    failures=$((failures + 1))
    continue
  fi
  sort expected.raw > expected
  count=$(grep -c . expected)
  if [ "$count" -lt 100 ]; then
    echo "FAIL ($label): only $count uniquely named tags to follow"
    failures=$((failures + 1))
    continue
  fi
  nowhere=$(awk -F'\t' '$3 !~ /^[1-9][0-9]*$/' expected)
  if [ -n "$nowhere" ]; then
    echo "FAIL ($label): patterns whose text stands on no line (first few):"
    head -5 <<<"$nowhere"
    failures=$((failures + 1))
  fi
  if ! follow; then
    echo "FAIL ($label): vim wrote no results"
    failures=$((failures + 1))
    continue
  fi
  sort got > got.sorted
  wrong=$(join -t $'\t' -j1 -o 1.1,1.2,1.3,2.2,2.3 expected got.sorted |
          awk -F'\t' '$2 != $4 || $3 != $5')
  missing=$(cut -f1 expected | sort | comm -23 - <(cut -f1 got.sorted | sort))
  if [ -n "$wrong" ] || [ -n "$missing" ]; then
    echo "FAIL ($label): tags vim did not follow to their pattern's line (first few);"
    echo "  name, file, expected line, where vim landed:"
    head -5 <<<"$wrong" | sed 's/^/  /'
    [ -z "$missing" ] || { echo "  tags vim reported nothing for:"; head -5 <<<"$missing" | sed 's/^/  /'; }
    awk -F'\t' 'NR == FNR { want[$1]; next } $1 in want { print "  tags: " $0 }' \
      <(head -5 <<<"$wrong") tags
    failures=$((failures + 1))
    continue
  fi
  echo "ok ($label): vim followed $count tags to the lines their patterns name"
done
exit $(( failures > 0 ))

#!/usr/bin/env bash
# labrik over a tree of real code, every tag checked.  The tree is a sample
# of /usr/src/linux-source-6.1 when it is unpacked, else of the system
# headers under /usr/include and the C files of /usr/include, /usr/share and
# /usr/src; C++ headers come from /usr/include (libstdc++ and *.hpp).  The
# sample is every step-th of the sorted names, with the files among all of
# them that have lines over 1023 bytes, CR-LF line ends or a byte order mark,
# and CR-LF and byte-order-mark copies of a few sampled files.  The files are
# copied into a scratch directory and tagged there: C with -g and with the
# defaults, C++ with -p, each run once more with -s for the line each tag
# was made from.  For every tag, real_tree_check.py checks that its pattern
# is that line, that its name is no C keyword (under -p no C++ one either),
# and that vim jumps to it and lands on a line that holds its name.
# Usage: real_tree_test.sh BUILD_DIR
set -uo pipefail
build=$(cd "${1:?usage: real_tree_test.sh BUILD_DIR}" && pwd)
labrik=$build/labrik
check=$(cd "$(dirname "$0")" && pwd)/real_tree_check.py
[ -x "$labrik" ] || { echo "FAIL: no labrik in $build"; exit 1; }
export LC_ALL=C
# Settings of the caller's environment must not change the tags.
unset LABRIK TAGMAGIC VESKDATA

if ! command -v vim >/dev/null 2>&1; then
  echo "SKIP: vim not found, so no editor can follow the tags"
  exit 0
fi
if ! command -v python3 >/dev/null 2>&1; then
  echo "FAIL: python3 is needed to check the tags against their lines"
  exit 1
fi

linux=/usr/src/linux-source-6.1
# The C set without FILE, NULL and entry, which headers define and labrik
# tags where they are defined.
c_keywords="auto break case char const continue default do double else float
  for goto if int long register return short sizeof static switch unsigned void
  while enum struct typedef union extern"
cpp_keywords="catch delete friend new private protect public template this throw class"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# sample WANT: every step-th of the sorted names on standard input, at most
# WANT of them, so the sample spreads over the tree.
sample() {
  awk -v want="$1" '{ all[NR] = $0 }
    END { step = int(NR / want); if (step < 1) step = 1
          for (i = 1; i <= NR && n++ < want; i += step) print all[i] }'
}

# unusual ROOT: the names on standard input (relative to ROOT) of files with
# a line over 1023 bytes, a CR-LF line end or a byte order mark, at most 12,
# spread over them.
unusual() {
  (cd "$1" && tr '\n' '\0' | xargs -0 -r -P8 -n200 grep -lE $'.{1024}|\r$|^\xef\xbb\xbf' |
     sort | sample 12)
}

# gather ROOT DIR LIST: copies the files of LIST (names relative to ROOT)
# into DIR, under the same names.
gather() {
  mkdir -p "$2" && tar -C "$1" -cf - -T "$3" | tar -C "$2" -xf -
}

# settle DIR LIST OPTIONS: leaves out of LIST the files that stop labrik
# with its non-ASCII error, one run per file found, until a run ends
# normally; a copy made here (under crlf/ or bom/) that is left out is a
# failure.
settle() {
  local dir=$1 list=$2 opts=$3 status bad
  while :; do
    (cd "$dir" && rm -f tags && "$labrik" $opts -F "$list" >/dev/null 2>"$work/err")
    status=$?
    bad=$(sed -n 's/^\*\*\*error\*\*\* <\(.*\)> has non-ascii characters$/\1/p' "$work/err")
    [ "$status" -ne 0 ] && [ -n "$bad" ] || break
    grep -qxF -- "$bad" "$list" || { echo "FAIL: labrik names $bad as non-ASCII, which is not listed"; return 1; }
    case $bad in
      crlf/* | bom/*) echo "FAIL: labrik refuses $bad, a copy of a file it reads"
                      failures=$((failures + 1)) ;;
      *) left_out=$((left_out + 1)) ;;
    esac
    grep -vxF -- "$bad" "$list" >"$list.kept" && mv "$list.kept" "$list"
  done
  [ "$status" -eq 0 ] && return
  echo "FAIL: labrik ended with status $status on the sample"
  tail -5 "$work/err"
  return 1
}

# copies DIR LIST: CR-LF copies of 8 and byte-order-mark copies of 4 of the
# plain ASCII files of LIST (no carriage return, no byte from 128 up) of at
# most 32 KB, under crlf/ and bom/, added to LIST.
copies() {
  local dir=$1 list=$2 f
  (cd "$dir" && find . -type f -size -33k | sed 's|^\./||' | sort | comm -12 - "$list" |
     tr '\n' '\0' | xargs -0 -r grep -L $'[\r\x80-\xff]' | sort) >"$list.plain"
  sample 8 <"$list.plain" >"$list.crlf"
  grep -vxF -f "$list.crlf" "$list.plain" | sample 4 >"$list.bom"
  while read -r f; do
    mkdir -p "$dir/crlf/${f%/*}" && sed 's/$/\r/' "$dir/$f" >"$dir/crlf/$f"
  done <"$list.crlf"
  while read -r f; do
    mkdir -p "$dir/bom/${f%/*}" && { printf '\xef\xbb\xbf'; cat "$dir/$f"; } >"$dir/bom/$f"
  done <"$list.bom"
  sed -i 's|^|crlf/|' "$list.crlf"
  sed -i 's|^|bom/|' "$list.bom"
  sort -u "$list" "$list.crlf" "$list.bom" -o "$list"
}

# The C sample, by names relative to its root.
if [ -d "$linux/include/linux" ]; then
  root=$linux
  (cd "$root" && find . -type f -name '*.[ch]' | sed 's|^\./||' | sort) >"$work/c.all"
  sample 300 <"$work/c.all" >"$work/c.sample"
else
  root=/
  find /usr/include -type f -name '*.h' 2>/dev/null | sed 's|^/||' | sort >"$work/h.all"
  find /usr/include /usr/share /usr/src -type f -name '*.c' 2>/dev/null | sed 's|^/||' | sort >"$work/c.only"
  { sample 300 <"$work/h.all"; sample 100 <"$work/c.only"; } >"$work/c.sample"
  cat "$work/h.all" "$work/c.only" >"$work/c.all"
fi
{ find /usr/include/c++ -type f 2>/dev/null; find /usr/include -type f -name '*.hpp' 2>/dev/null; } |
  sed 's|^/||' | sort -u >"$work/cpp.all"
sample 100 <"$work/cpp.all" >"$work/cpp.sample"

# prepare GROUP ROOT OPTIONS: the scratch tree of a group and its list of
# files, settled under OPTIONS.
prepare() {
  local group=$1 src=$2 opts=$3 dir=$work/$1
  left_out=0
  unusual "$src" <"$work/$group.all" >"$work/$group.unusual"
  sort -u "$work/$group.sample" "$work/$group.unusual" >"$dir.list"
  gather "$src" "$dir" "$dir.list" || { echo "FAIL: the $group files could not be copied"; return 1; }
  settle "$dir" "$dir.list" "$opts" || return 1
  copies "$dir" "$dir.list"
  settle "$dir" "$dir.list" "$opts" || return 1
  echo "$group: $(grep -c . "$dir.list") files from $src ($(grep -c . "$work/$group.unusual") with long" \
       "lines, CR-LF or BOM; $(grep -c . "$dir.list.crlf") CR-LF and $(grep -c . "$dir.list.bom") BOM" \
       "copies); left out $left_out with non-ASCII characters"
}

# tagrun GROUP LABEL OPTIONS KEYWORDS: labrik with OPTIONS, once with
# patterns and once with -s, and every tag checked.
tagrun() {
  local dir=$work/$1 label=$2 opts=$3
  printf '%s\n' $4 >"$dir.keywords"
  if ! (cd "$dir" && "$labrik" $opts -F "$dir.list" >/dev/null 2>"$work/err" &&
        "$labrik" $opts -s -f stags -F "$dir.list" >/dev/null 2>>"$work/err"); then
    echo "FAIL ($label): labrik ended with an error"
    tail -5 "$work/err"
    failures=$((failures + 1))
    return
  fi
  (cd "$dir" && python3 "$check" "$label" tags stags "$dir.followed" "$dir.keywords") ||
    failures=$((failures + 1))
}

if [ ! -s "$work/c.sample" ]; then
  echo "FAIL: no C sources to tag"
  failures=$((failures + 1))
elif prepare c "$root" -g; then
  tagrun c "C, labrik -g" -g "$c_keywords"
  tagrun c "C, labrik" "" "$c_keywords"
else
  failures=$((failures + 1))
fi
if [ ! -s "$work/cpp.sample" ]; then
  echo "note: no C++ headers under /usr/include, so no -p run"
elif prepare cpp / -p; then
  tagrun cpp "C++, labrik -p" -p "$c_keywords $cpp_keywords"
else
  failures=$((failures + 1))
fi
echo "checked in $SECONDS s"
exit $(( failures > 0 ))

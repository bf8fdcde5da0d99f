#!/usr/bin/env bash
# The build on a machine without an installed GoogleTest, as a fresh Debian
# is: a copy of the working tree (tracked files as they are now, and new files
# not ignored) is built in a mount namespace of its own where libgtest-dev's
# headers, libraries and CMake package files are hidden under empty mounts.
#  (a) With GoogleTest's sources (/usr/src/googletest) hidden too, `make demo`
#      builds the two programs alone and shows what both wrote, and `make test`
#      stops at once with a message that names GoogleTest.
#  (b) With the sources back, the test build compiles GoogleTest from them and
#      the tests of one unit-test binary pass through ctest; `make demo` in
#      that build still builds no test.
# Needs root (for the mounts) and unshare; skips otherwise.  $1 (the build
# directory) is not used: everything is built in a scratch directory.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ "$(id -u)" != 0 ]; then
  echo "SKIP: hiding the installed GoogleTest takes mounts, which only root can make"
  exit 0
fi
if ! command -v unshare >/dev/null 2>&1 || ! command -v mount >/dev/null 2>&1; then
  echo "SKIP: unshare or mount (util-linux, mount) is not installed"
  exit 0
fi
if ! git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "SKIP: $root is not a git work tree, so which files make the tree is unknown"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tree" "$work/empty" "$work/noapt"
: >"$work/empty-file"
# Files deleted from the work tree but not from the index are left out.
(cd "$root" && git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
  xargs -0 cp -a --parents -t "$work/tree") || { echo "FAIL: could not copy the tree"; exit 1; }
# apt-get that installs nothing and records that it was called.
printf '#!/bin/sh\necho "$*" >>"%s/apt.log"\nexit 1\n' "$work" >"$work/noapt/apt-get"
chmod +x "$work/noapt/apt-get"

cat >"$work/inner.sh" <<'EOF'
set -u
work=$1
fail=0
bad() { echo "FAIL: $*"; fail=1; }
jobs=$(nproc 2>/dev/null || echo 2)
# Our make must not join the job server of a make that runs this test.
unset MAKEFLAGS MFLAGS MAKELEVEL
export PATH="$work/noapt:$PATH" NO_INSTALL=1

hide() {  # paths: an empty directory or file mounted over each that exists
  local p
  for p in "$@"; do
    if [ -d "$p" ]; then mount --bind "$work/empty" "$p"
    elif [ -f "$p" ]; then mount --bind "$work/empty-file" "$p"
    fi || { echo "FAIL: cannot mount over $p"; exit 2; }
  done
}
for prefix in /usr /usr/local; do
  hide "$prefix"/include/gtest "$prefix"/include/gmock \
       "$prefix"/lib/libgtest* "$prefix"/lib/libgmock* "$prefix"/lib/cmake/GTest \
       "$prefix"/lib/*/libgtest* "$prefix"/lib/*/libgmock* "$prefix"/lib/*/cmake/GTest \
       "$prefix"/lib/*/pkgconfig/gtest*.pc "$prefix"/lib/*/pkgconfig/gmock*.pc
done
sources=/usr/src/googletest
have_sources=0
[ -f "$sources/CMakeLists.txt" ] && have_sources=1
hide "$sources"
if [ -e /usr/include/gtest/gtest.h ] || [ -e "$sources/CMakeLists.txt" ]; then
  echo "FAIL: GoogleTest is still to be seen in the namespace"; exit 1
fi

cd "$work/tree" || exit 2
# (a) The programs alone, from nothing but the compiler, CMake and make.
make demo BUILD=build JOBS="$jobs" >"$work/demo.out" 2>&1
status=$?
if [ $status -ne 0 ]; then
  bad "make demo without GoogleTest ended with status $status:"; tail -n 30 "$work/demo.out"
else
  # Each program's section header, followed by what the program wrote.
  for header in '=== labrik -t on the example header tree' '=== alinor on examples/table.tex'; do
    lines=$(awk -v h="$header" 'index($0, h) == 1 { on = 1; next } /^=== / { on = 0 }
                                on && NF { n++ } END { print n + 0 }' "$work/demo.out")
    [ "$lines" -gt 0 ] || bad "make demo: nothing under '$header'"
  done
  grep -q "$(printf '\t')" "$work/demo.out" || bad "make demo: no tag line (name, tab, file) in its output"
fi
built=$(find build -maxdepth 2 -name '*_tests' -type f; find build -name 'libgtest*' -type f)
[ -z "$built" ] || bad "make demo built test code: $built"
[ ! -d build/googletest ] || bad "make demo configured GoogleTest"

NO_INSTALL=1 make test BUILD=build ASAN_BUILD=build-asan JOBS="$jobs" >"$work/test.out" 2>&1
status=$?
[ $status -ne 0 ] || bad "make test without any GoogleTest succeeded"
grep -q 'The tests need GoogleTest' "$work/test.out" ||
  { bad "make test without GoogleTest does not say that it needs it:"; tail -n 20 "$work/test.out"; }
grep -q '^missing for the tests.*googletest' "$work/test.out" ||
  bad "make test without GoogleTest: no line naming googletest as missing"
[ ! -e build/lib_tests ] || bad "make test built tests without GoogleTest"
[ ! -s "$work/apt.log" ] || bad "apt-get was run: $(cat "$work/apt.log")"

# (b) GoogleTest from its sources, for the tests of lib_tests.
if [ $have_sources = 0 ]; then
  echo "SKIP: no GoogleTest sources in $sources, so none to build the tests from"
  exit $fail
fi
umount "$sources" || { echo "FAIL: cannot unmount $sources"; exit 2; }
{ cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESTS=ON &&
  cmake --build build -j "$jobs" --target lib_tests &&
  ctest --test-dir build -L '^lib_tests$' -j "$jobs" --output-on-failure; } >"$work/unit.out" 2>&1
status=$?
[ $status -eq 0 ] || { bad "the unit tests on GoogleTest from its sources ended with status $status:"; tail -n 30 "$work/unit.out"; }
grep -q "GoogleTest built from $sources" "$work/unit.out" || bad "the test build did not take GoogleTest from $sources"
[ -n "$(find build -name libgtest.a -type f)" ] || bad "no libgtest.a in the build directory"
passed=$(sed -n 's/^100% tests passed, 0 tests failed out of \([0-9]*\)$/\1/p' "$work/unit.out")
[ "${passed:-0}" -gt 0 ] || bad "ctest did not pass a single lib_tests test"

# make demo in the same build, its tests now configured: still the programs alone.
make demo BUILD=build JOBS="$jobs" >"$work/demo2.out" 2>&1 || bad "make demo after the test build failed"
built=$(find build -maxdepth 2 -name '*_tests' -type f ! -name lib_tests)
[ -z "$built" ] || bad "make demo with the tests configured built them: $built"
exit $fail
EOF

# Private: none of the mounts made in there shows outside.
unshare -m --propagation private bash "$work/inner.sh" "$work"
status=$?
[ $status -eq 0 ] && echo "ok: fresh machine (make demo without GoogleTest; tests on GoogleTest from its sources)"
exit $status

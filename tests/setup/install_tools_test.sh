#!/usr/bin/env bash
# tests/setup/install_tools.sh on a PATH of stand-ins: which tools it finds
# missing, the one line it prints, and what it asks apt-get for (a stand-in
# that records its arguments), as root, as another user and with NO_INSTALL.
# Nothing on the system is installed or changed.  $1 (the build directory) is
# not used.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
script=$root/tests/setup/install_tools.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
bad() { echo "FAIL: $*"; fail=1; }

stub() {  # dir name body
  mkdir -p "$1"
  printf '#!/bin/sh\n%s\n' "$3" >"$1/$2"
  chmod +x "$1/$2"
}
# Always there: the build tools, id (uid from STUB_UID) and apt-get (records
# each call as one line; an install ends with APT_STATUS).
base=$work/base
for t in cmake g++ python3; do stub "$base" "$t" 'exit 0'; done
stub "$base" id 'echo "$STUB_UID"'
stub "$base" apt-get 'echo "$*" >>"$APT_LOG"; case " $* " in *" install "*) exit "$APT_STATUS";; esac'
ln -s "$(command -v tail)" "$base/tail"
# The editors and groff, on PATH only where a case says so.
for t in vim emacs groff; do stub "$work/editors" "$t" 'exit 0'; done
# clang 15 with its fuzzer run-time, and clang 15 without it.
mkdir -p "$work/resource/lib/linux" "$work/bare"
: >"$work/resource/lib/linux/libclang_rt.fuzzer-$HOSTTYPE.a"
clang_body='case "$1" in -dumpversion) echo 15.0.7;; -print-resource-dir) echo "$RESOURCE";; esac'
stub "$work/clang" clang++ "$clang_body"
# GoogleTest sources where the script is told to look.
mkdir -p "$work/googletest"
: >"$work/googletest/CMakeLists.txt"

# case: name | uid | NO_INSTALL | editors on PATH | clang (run-time/bare/none)
#       | apt-get status | status | line printed | packages asked for
cases=(
  "editors missing, root|0||no|run-time|0|0|installing for the tests: vim emacs-nox groff|vim emacs-nox groff"
  "nothing missing|0||yes|run-time|0|0||"
  "not root|1000||no|run-time|0|0|missing for the tests (make test run as root with apt-get installs them): vim emacs-nox groff|"
  "root with NO_INSTALL|0|1|no|run-time|0|0|missing for the tests (make test run as root with apt-get installs them): vim emacs-nox groff|"
  "fuzzer run-time of clang's version|0||yes|bare|0|0|installing for the tests: libclang-rt-15-dev|libclang-rt-15-dev"
  "no clang|0||yes|none|0|0|installing for the tests: clang libclang-rt-14-dev|clang libclang-rt-14-dev"
  "apt-get fails|0||no|run-time|100|1|installing for the tests: vim emacs-nox groff|vim emacs-nox groff"
)

# Runs the script as the case says; leaves its status, output and apt-get log.
run() {  # uid no_install editors clang apt_status [googletest dir]
  local path=$base
  [ "$3" = yes ] && path+=":$work/editors"
  [ "$4" = none ] || path+=":$work/clang"
  local resource=$work/resource
  [ "$4" = bare ] && resource=$work/bare
  : >"$work/apt.log"
  env -i PATH="$path" STUB_UID="$1" NO_INSTALL="$2" APT_STATUS="$5" APT_LOG="$work/apt.log" \
      RESOURCE="$resource" GOOGLETEST_SOURCE_DIR="${6:-$work/googletest}" \
      "$BASH" "$script" >"$work/out" 2>"$work/err"
  status=$?
}

# What apt-get was asked: an update, then an install -y of exactly PACKAGES
# (the words that are neither options, nor the value of an -o, nor the
# command); no call at all for an empty PACKAGES.
check_apt() {  # case packages
  if [ -z "$2" ]; then
    [ ! -s "$work/apt.log" ] || bad "$1: apt-get was called: $(cat "$work/apt.log")"
    return
  fi
  local update install words=() w skip=0 yes=0
  update=$(sed -n 1p "$work/apt.log")
  install=$(sed -n 2p "$work/apt.log")
  [[ " $update " == *" update "* ]] || bad "$1: first apt-get call is not an update: $update"
  [ "$(wc -l <"$work/apt.log")" -eq 2 ] || bad "$1: apt-get called other than twice: $(cat "$work/apt.log")"
  for w in $install; do
    if [ $skip = 1 ]; then skip=0
    elif [ "$w" = -o ]; then skip=1
    elif [ "$w" = -y ]; then yes=1
    elif [[ $w != -* ]]; then words+=("$w")
    fi
  done
  [ "${words[0]:-}" = install ] && [ $yes = 1 ] || bad "$1: second apt-get call is not install -y: $install"
  [ "${words[*]:1}" = "$2" ] || bad "$1: apt-get install asked for '${words[*]:1}', not '$2'"
}

for c in "${cases[@]}"; do
  IFS='|' read -r name uid noinst editors clang apt want_status want_line want_pkgs <<<"$c"
  run "$uid" "$noinst" "$editors" "$clang" "$apt"
  [ "$status" -eq "$want_status" ] || bad "$name: status $status, not $want_status; stderr: $(cat "$work/err")"
  [ "$(cat "$work/out")" = "$want_line" ] || bad "$name: printed '$(cat "$work/out")', not '$want_line'"
  check_apt "$name" "$want_pkgs"
done
grep -q '^could not install: vim emacs-nox groff' "$work/err" ||
  bad "apt-get fails: no 'could not install' line on stderr: $(cat "$work/err")"

# GoogleTest neither installed nor as sources: the googletest package, which
# has the sources. Only where the installed headers can be hidden, in a mount
# namespace of our own, or are not there in the first place.
hide=()
for d in /usr/include/gtest /usr/local/include/gtest; do [ -e "$d" ] && hide+=("$d"); done
mkdir -p "$work/empty" "$work/nosources"
if [ ${#hide[@]} -eq 0 ]; then
  run 0 "" yes run-time 0 "$work/nosources"
elif [ "$(id -u)" = 0 ] && command -v unshare >/dev/null 2>&1; then
  export -f run
  export base work script BASH
  unshare -m bash -c '
    for d in "$@"; do mount --bind "$work/empty" "$d" || exit 99; done
    run 0 "" yes run-time 0 "$work/nosources"; exit $status' _ "${hide[@]}"
  status=$?
else
  status=skip
  echo "SKIP: GoogleTest case: its headers are installed and only root can hide them"
fi
if [ "$status" != skip ]; then
  [ "$status" -eq 0 ] || bad "no GoogleTest: status $status; stderr: $(cat "$work/err")"
  [ "$(cat "$work/out")" = "installing for the tests: googletest" ] ||
    bad "no GoogleTest: printed '$(cat "$work/out")'"
  check_apt "no GoogleTest" googletest
fi

[ $fail -eq 0 ] && echo "ok: install_tools.sh"
exit $fail

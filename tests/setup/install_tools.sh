#!/usr/bin/env bash
# Installs what the tests need and this machine lacks, with apt-get, when run
# as root; otherwise, or with NO_INSTALL=1, it only names what is missing (the
# tests that need it then skip or fail).  It prints one line when something is
# missing and nothing when all is there.  `make test` runs it first.
#   tests/setup/install_tools.sh
# Environment: GOOGLETEST_SOURCE_DIR (default /usr/src/googletest), where the
# build looks for GoogleTest's sources when no installed GoogleTest is found.
set -uo pipefail

have() { command -v "$1" >/dev/null 2>&1; }

need=()
have cmake   || need+=(cmake)
have g++     || need+=(g++)
have python3 || need+=(python3)
have vim     || need+=(vim)
have emacs   || need+=(emacs-nox)
have groff   || need+=(groff)
# GoogleTest: installed (libgtest-dev), or its sources for the build to compile.
gtest_src=${GOOGLETEST_SOURCE_DIR:-/usr/src/googletest}
if [ ! -f /usr/include/gtest/gtest.h ] && [ ! -f /usr/local/include/gtest/gtest.h ] &&
   [ ! -f "$gtest_src/CMakeLists.txt" ]; then
  need+=(googletest)
fi
# The fuzz targets: clang and the fuzzer run-time of its version (Debian 12's
# clang is 14, the version installed with it).
if have clang++; then
  version=$(clang++ -dumpversion 2>/dev/null)
  resource=$(clang++ -print-resource-dir 2>/dev/null)
  [ -f "$resource/lib/linux/libclang_rt.fuzzer-$HOSTTYPE.a" ] ||
    need+=("libclang-rt-${version%%.*}-dev")
else
  need+=(clang libclang-rt-14-dev)
fi

[ ${#need[@]} -eq 0 ] && exit 0

if [ "$(id -u)" != 0 ] || [ -n "${NO_INSTALL:-}" ] || ! have apt-get; then
  echo "missing for the tests (make test run as root with apt-get installs them): ${need[*]}"
  exit 0
fi

echo "installing for the tests: ${need[*]}"
export DEBIAN_FRONTEND=noninteractive
# Waits for another apt-get that holds the lock, rather than failing at once.
apt=(apt-get -qq -o DPkg::Lock::Timeout=300)
if ! out=$("${apt[@]}" update 2>&1 && "${apt[@]}" install -y --no-install-recommends "${need[@]}" 2>&1); then
  printf '%s\n' "$out" | tail -n 20
  echo "could not install: ${need[*]} (NO_INSTALL=1 runs the tests without them)" >&2
  exit 1
fi

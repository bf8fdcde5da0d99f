#!/usr/bin/env bash
# Builds every fuzz target (fuzz/*_fuzz.cpp) with clang++, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer: a CMake build with FUZZ=ON
# (see fuzz/CMakeLists.txt) in a directory of its own, target <name> as
# OUTDIR/<name>. CMake follows the headers, so a changed one rebuilds what
# includes it.
#   fuzz/build.sh [OUTDIR]        (default: build-fuzz at the top of the tree)
# Environment: CXX_FUZZ (the compiler, default clang++), JOBS (default 4).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build-fuzz}
cmake -S "$root" -B "$out" -DFUZZ=ON -DCMAKE_CXX_COMPILER="${CXX_FUZZ:-clang++}"
cmake --build "$out" -j "${JOBS:-4}"
echo "fuzz targets in $out"

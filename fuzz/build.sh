#!/usr/bin/env bash
# Builds every fuzz target (fuzz/*_fuzz.cpp) with clang++, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer into a directory of its own.
#   fuzz/build.sh [OUTDIR]        (default: build-fuzz at the top of the tree)
# The library sources are compiled once with coverage instrumentation and
# linked into each target; the programs' entry files (main.cpp) are left out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build-fuzz}
cxx=${CXX_FUZZ:-clang++}
jobs=${JOBS:-4}
mkdir -p "$out/obj"

flags=(-std=c++20 -g -O1 -pthread -fno-omit-frame-pointer -I"$root"
       -fsanitize=address,undefined -fno-sanitize-recover=all -Wall -Wextra)
# The targets are held to -Werror; the library is held to it by its own
# build (g++), and clang warns about a few things g++ does not.
strict=(-Werror)

sources=()
for dir in lib tagger aligner; do
  for src in "$root/$dir"/*.cpp; do
    [ "$(basename "$src")" = main.cpp ] && continue
    sources+=("$src")
  done
done

compile() {  # src obj
  "$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link -c "$1" -o "$2"
}
# An object is stale when its source or any header of the tree is newer.
headers=("$root"/lib/*.h "$root"/tagger/*.h "$root"/aligner/*.h)
stale() {  # src obj
  [ -f "$2" ] && [ ! "$1" -nt "$2" ] || return 0
  for h in "${headers[@]}"; do [ "$h" -nt "$2" ] && return 0; done
  return 1
}
objs=()
pids=()
for src in "${sources[@]}"; do
  rel=${src#"$root"/}
  obj="$out/obj/${rel//\//_}.o"
  objs+=("$obj")
  if stale "$src" "$obj"; then
    compile "$src" "$obj" &
    pids+=($!)
    if [ ${#pids[@]} -ge "$jobs" ]; then wait "${pids[0]}"; pids=("${pids[@]:1}"); fi
  fi
done
for p in "${pids[@]}"; do wait "$p"; done
pids=()

for target in "$root"/fuzz/*_fuzz.cpp; do
  name=$(basename "$target" _fuzz.cpp)
  "$cxx" "${flags[@]}" "${strict[@]}" -fsanitize=fuzzer "$target" "${objs[@]}" -o "$out/$name" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$jobs" ]; then wait "${pids[0]}"; pids=("${pids[@]:1}"); fi
done
for p in "${pids[@]}"; do wait "$p"; done
echo "fuzz targets in $out"

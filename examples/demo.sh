#!/usr/bin/env bash
# Runs both programs on the bundled examples and shows what they wrote.
# Usage: examples/demo.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

section() { printf '\n=== %s\n' "$*"; }

if [ -x "$build/labrik" ]; then
  cp -r "$here"/. "$work"/
  cd "$work"
  section "labrik -t on the example header tree (first lines of tags)"
  "$build/labrik" -t include/*.h
  head -n 20 tags
  section "labrik -t on the other languages"
  rm -f tags
  langs=(grammar.y scanner.l paper.tex plugin.vim calc.mv)
  present=()
  for f in "${langs[@]}"; do [ -f "$f" ] && present+=("$f"); done
  if [ ${#present[@]} -gt 0 ]; then
    "$build/labrik" -t "${present[@]}"
    cat tags
  fi
  section "labrik -e: the Emacs TAGS file (control bytes shown by cat -v)"
  "$build/labrik" -e include/*.h
  head -n 12 TAGS | cat -v
  cd - >/dev/null
fi

if [ -x "$build/alinor" ]; then
  section "alinor on examples/table.tex"
  "$build/alinor" "$here/table.tex"
fi

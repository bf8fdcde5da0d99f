#!/usr/bin/env bash
# Runs the README walkthrough as a user would and compares every command's
# output, byte for byte, with what the README shows under it.
#
# The fenced blocks between the walkthrough markers are a transcript: "$ "
# starts a command, "> " continues it, every other line is output of the
# command above.  All commands run in order in one bash session inside a
# temporary directory: it starts in a copy of the source tree's Makefile and
# manual pages (where the README's install step runs, with BUILD naming the
# build directory given here) and HOME is a fresh directory, so the install
# prefix and the scratch directory of the walkthrough both land inside it.
# Commands that start Emacs are skipped, with a message, when it is missing;
# without vim the whole walkthrough is skipped.
# Usage: walkthrough_test.sh BUILD_DIR [README]
set -uo pipefail
build=$(cd "${1:?usage: walkthrough_test.sh BUILD_DIR [README]}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
readme=${2:-$root/README.md}
for prog in labrik alinor; do
  [ -x "$build/$prog" ] || { echo "FAIL: $build/$prog is not built"; exit 1; }
done
# Later steps read the file that vim's filter step wrote, so without vim
# nothing after it could be checked.
if ! command -v vim >/dev/null 2>&1; then
  echo "SKIP: vim not found, and the walkthrough's editor steps need it"
  exit 0
fi
have_emacs=1
command -v emacs >/dev/null 2>&1 || have_emacs=0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/src" "$work/home" "$work/steps"
cp "$root/Makefile" "$work/src/"
cp -r "$root/man" "$work/src/man"

# Each command goes to steps/N.cmd and the output shown under it to
# steps/N.want; a line that is neither command nor output ends the run.
python3 - "$readme" "$work/steps" <<'EOF' || exit 1
import sys
readme, steps = sys.argv[1], sys.argv[2]
text = open(readme, encoding='utf-8').read()
begin, end = text.find('<!-- walkthrough:'), text.find('<!-- /walkthrough -->')
if begin < 0 or end < begin:
    sys.exit('FAIL: no walkthrough markers in %s' % readme)
commands, infence = [], False
for number, line in enumerate(text[begin:end].split('\n'), text[:begin].count('\n') + 1):
    if line.startswith('```'):
        infence = not infence
    elif not infence:
        continue
    elif line.startswith('$ '):
        commands.append([line[2:], [], number])
    elif line.startswith('> ') and commands and not commands[-1][1]:
        commands[-1][0] += '\n' + line[2:]
    elif commands:
        commands[-1][1].append(line + '\n')
    else:
        sys.exit('FAIL: README line %d is output of no command: %s' % (number, line))
if infence:
    sys.exit('FAIL: a fenced block of the walkthrough is not closed')
if not commands:
    sys.exit('FAIL: no commands between the walkthrough markers')
for i, (command, want, number) in enumerate(commands, 1):
    open('%s/%03d.cmd' % (steps, i), 'w').write(command + '\n')
    open('%s/%03d.want' % (steps, i), 'w').write(''.join(want))
    open('%s/%03d.line' % (steps, i), 'w').write('%d\n' % number)
EOF

# One session script: every command inside braces, so that cd and export
# carry over, with its output and status kept apart.
session=$work/session.sh
: > "$session"
for cmd in "$work"/steps/*.cmd; do
  n=${cmd%.cmd}
  if [ "$have_emacs" = 0 ] && [[ $(head -1 "$cmd") == emacs* ]]; then
    echo "SKIP: emacs is not installed; README line $(cat "$n.line"): $(head -1 "$cmd")"
    continue
  fi
  { echo '{'; cat "$cmd"; echo "} >'$n.got' 2>&1 </dev/null"; echo "echo \$? >'$n.status'"; } >> "$session"
done
echo "command -v labrik alinor >'$work/which'" >> "$session"

(cd "$work/src" && env -u LABRIK -u TAGMAGIC -u VESKDATA -u TABSPC \
   HOME="$work/home" BUILD="$build" bash "$session" </dev/null >/dev/null 2>&1)

failures=0
ran=0
for cmd in "$work"/steps/*.cmd; do
  n=${cmd%.cmd}
  [ -f "$n.status" ] || continue
  ran=$((ran + 1))
  where="README line $(cat "$n.line"): \$ $(head -1 "$cmd")"
  if ! cmp -s "$n.want" "$n.got"; then
    echo "FAIL $where"
    diff -u --label README --label actual "$n.want" "$n.got" | cat -A | head -30
    failures=$((failures + 1))
  elif [ "$(cat "$n.status")" != 0 ]; then
    echo "FAIL $where: exit status $(cat "$n.status")"
    failures=$((failures + 1))
  fi
done
if [ "$ran" -eq 0 ]; then
  echo "FAIL: the session ran no command"
  exit 1
fi
installed=$(printf '%s\n' "$work/home/.local/bin/labrik" "$work/home/.local/bin/alinor")
if [ "$(cat "$work/which" 2>/dev/null)" != "$installed" ]; then
  echo "FAIL: the walkthrough did not run the programs it installed; it ran:"
  cat "$work/which" 2>/dev/null
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] && echo "ok: $ran walkthrough commands printed what the README shows"
exit $(( failures > 0 ))

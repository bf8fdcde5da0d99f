#!/usr/bin/env bash
# Reads the TAGS file of labrik -e with a real Emacs: every tag must lead to
# the file and line of its definition.  Usage: emacs_client_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)

if ! command -v emacs >/dev/null 2>&1 && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y emacs-nox >/dev/null 2>&1 || true
fi
if ! command -v emacs >/dev/null 2>&1; then
  echo "SKIP: emacs is not installed (apt-get install emacs-nox) and cannot be installed here"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Sources of every language, with comments, blank lines and a multi-line
# comment so that line numbers and byte offsets part ways.
cat > defs.h <<'EOF'
/* Shared definitions.
   Two lines of comment. */
#define LIMIT 64

typedef struct point { int x, y; } Point;
enum colour { RED, GREEN };
#define SQUARE(v) ((v) * (v))
EOF
cat > calc.y <<'EOF'
%{
int yylex(void);
%}
%union { int ival; }
%token <ival> NUMBER
%left PLUS
%%
total : total PLUS NUMBER
      | NUMBER
      ;
EOF
cat > paper.tex <<'EOF'
\section{Start}\label{sec:start}

Prose with a citation \cite{source99}.
EOF
cat > tools.vim <<'EOF'
" helpers
syntax keyword noteWord NOTE
function! s:Helper(a)
endfunction
command! -nargs=1 Notes echo a:1
EOF
cat > shapes.mv <<'EOF'
# shapes
area := proc(r) Pi*r^2 end;
double := x -> 2*x;
EOF
cat > boot.c <<'EOF'
#pragma asm
	xdef _start
_start:	move.l d0,d1
spin:	bra spin
#pragma endasm
EOF

# A header with CR LF line ends, one that starts with a byte order mark and
# one with a line longer than any buffer.
printf '#define CRLF_A 1 \\\r\n  + 2\r\nstruct crlf_s {\r\n  int a;\r\n};\r\n' >crlf.h
printf '\xef\xbb\xbfstruct bom_s { int a; };\n#define BOM_B 2\n' >bom.h
printf '/* %3000s */\nstruct after_long { int a; };\n' '' >long.h

"$build/labrik" -e defs.h calc.y paper.tex tools.vim shapes.mv boot.c crlf.h bom.h long.h

# name, file, line of every definition above.
expected=(
  "LIMIT defs.h 3"
  "point defs.h 5"
  "Point defs.h 5"
  "RED defs.h 6"
  "colour defs.h 6"
  "SQUARE defs.h 7"
  "yylex calc.y 2"
  "ival calc.y 4"
  "NUMBER calc.y 5"
  "PLUS calc.y 6"
  "total calc.y 8"
  "sec:start paper.tex 1"
  "source99 paper.tex 3"
  "noteWord tools.vim 2"
  "s:Helper tools.vim 3"
  "Notes tools.vim 5"
  "area shapes.mv 2"
  "double shapes.mv 3"
  "start boot.c 3"
  "spin boot.c 4"
  "CRLF_A crlf.h 1"
  "crlf_s crlf.h 3"
  "bom_s bom.h 1"
  "BOM_B bom.h 2"
  "after_long long.h 2"
)
wants=""
for e in "${expected[@]}"; do
  read -r name file line <<<"$e"
  wants+="(\"$name\" \"$file\" $line) "
done

cat > check.el <<EOF
(setq tags-revert-without-query t
      large-file-warning-threshold nil
      tags-add-tables nil)
(visit-tags-table "$work/TAGS")
(let ((failures 0))
  (dolist (want '($wants))
    (let ((name (nth 0 want)) (file (nth 1 want)) (line (nth 2 want)))
      (condition-case err
          (with-current-buffer (find-tag-noselect name)
            (let ((gotfile (file-name-nondirectory buffer-file-name))
                  (gotline (line-number-at-pos)))
              (if (and (equal gotfile file) (= gotline line))
                  (princ (format "ok %s %s:%d\n" name file line))
                (setq failures (1+ failures))
                (princ (format "FAIL %s: found at %s:%d, defined at %s:%d\n"
                               name gotfile gotline file line)))))
        (error
         (setq failures (1+ failures))
         (princ (format "FAIL %s: %s\n" name (error-message-string err)))))))
  (kill-emacs (if (> failures 0) 1 0)))
EOF

if ! emacs --batch -Q -l check.el 2>emacs.log; then
  echo "emacs did not find every tag where it is defined; its messages and TAGS:" >&2
  cat emacs.log >&2
  cat -v TAGS >&2
  exit 1
fi

#!/usr/bin/env python3
"""Runs the real binaries on the cases of one or more .case files and compares
what they write byte for byte.

A .case file is a table of runs.  Each run starts with a line
    === NAME
and holds sections, each begun by a line
    --- KIND [ARG] [FLAGS...]
whose content runs up to the next section or run line.  A section's content
ends with the newline before the next header line; the flag `noeol` drops
that final newline, and the flag `esc` decodes \\xHH, \\t, \\n, \\\\ escapes in
the content.

Kinds:
    file NAME           a file created in the run's fresh working directory
    setup               shell lines run before the command (bash, cwd = work dir)
    env                 VAR=VALUE lines added to the environment
    cmd                 the shell command line; $LABRIK, $ALINOR and $BIN are
                        replaced by the programs' paths and the build directory
                        (also in setup and check)
    stdin               standard input of the command (default: empty)
    stdout              expected standard output (default: empty)
    stderr              expected standard error (default: empty)
    status              expected exit status (default: 0)
    expect NAME         expected content of a file after the run
    unchanged NAME      the file must hold its `file` content after the run
    absent NAME         the file must not exist after the run
    check               shell lines run after the command; must exit 0
Output and expected text are compared exactly.  Prints one line per failing
run with a diff, and "N passed, N failed" at the end.
"""
import argparse
import difflib
import os
import re
import shutil
import subprocess
import sys
import tempfile


def decode(text):
    def rep(m):
        s = m.group(0)
        if s.startswith('\\x'):
            return chr(int(s[2:], 16))
        return {'\\t': '\t', '\\n': '\n', '\\\\': '\\', '\\r': '\r', '\\f': '\f'}[s]
    return re.sub(r'\\x[0-9a-fA-F]{2}|\\[tnrf\\]', rep, text)


def parse(path):
    runs = []
    run = None
    section = None
    with open(path, 'rb') as f:
        lines = f.read().decode('latin-1').split('\n')
    # A trailing newline at the end of the file ends the last line; it is
    # not an empty line of its own.
    if lines and lines[-1] == '':
        lines.pop()

    def close():
        if section is not None:
            kind, arg, flags, body = section
            text = ''.join(l + '\n' for l in body)
            if 'noeol' in flags and text.endswith('\n'):
                text = text[:-1]
            if 'esc' in flags:
                text = decode(text)
            run['sections'].append((kind, arg, text))

    for line in lines:
        if line.startswith('=== '):
            close()
            section = None
            run = {'name': line[4:].strip(), 'sections': []}
            runs.append(run)
        elif line.startswith('--- ') and run is not None:
            close()
            words = line[4:].split()
            kind = words[0]
            arg = None
            flags = set()
            for w in words[1:]:
                if w in ('noeol', 'esc'):
                    flags.add(w)
                elif arg is None:
                    arg = w
            section = (kind, arg, flags, [])
        elif section is not None:
            section[3].append(line)
        elif line.strip() and not line.startswith('#'):
            raise SystemExit(f'{path}: text outside a section: {line!r}')
    close()
    return runs


def show_diff(label, want, got):
    w = want.splitlines(keepends=True)
    g = got.splitlines(keepends=True)
    out = ''.join(difflib.unified_diff(w, g, f'expected {label}', f'actual {label}'))
    return out if out else f'  {label}: expected {want!r}\n  got {got!r}\n'


def run_case(run, bindir):
    problems = []
    work = tempfile.mkdtemp(prefix='e2e-')
    try:
        files = {}
        env = dict(os.environ)
        progs = {
            'LABRIK': os.path.join(bindir, 'labrik'),
            'ALINOR': os.path.join(bindir, 'alinor'),
            'BIN': bindir,
        }
        env['LC_ALL'] = 'C'

        def subst(text):
            for var in ('LABRIK', 'ALINOR', 'BIN'):
                text = text.replace('$' + var, "'" + progs[var] + "'")
            return text

        # Settings of the user's own environment must not leak into a run.
        for var in ('LABRIK', 'TAGMAGIC', 'VESKDATA', 'GAPAGER', 'PAGER', 'TABSPC',
                    'SCREENWIDTH', 'SCREENHEIGHT', 'COLUMNS', 'LINES'):
            env.pop(var, None)
        cmd = None
        stdin = ''
        expect = {'stdout': '', 'stderr': '', 'status': '0'}
        after = []
        for kind, arg, text in run['sections']:
            if kind == 'file':
                p = os.path.join(work, arg)
                os.makedirs(os.path.dirname(p), exist_ok=True)
                with open(p, 'wb') as f:
                    f.write(text.encode('latin-1'))
                files[arg] = text
            elif kind == 'env':
                for l in text.splitlines():
                    if '=' in l:
                        k, v = l.split('=', 1)
                        env[k] = v
            elif kind == 'setup':
                r = subprocess.run(['bash', '-c', subst(text)], cwd=work, env=env,
                                   capture_output=True)
                if r.returncode != 0:
                    problems.append(f'  setup failed: {r.stderr.decode("latin-1")}')
            elif kind == 'cmd':
                cmd = text
            elif kind == 'stdin':
                stdin = text
            elif kind in ('stdout', 'stderr'):
                expect[kind] = text
            elif kind == 'status':
                expect['status'] = text.strip()
            elif kind in ('expect', 'unchanged', 'absent', 'check'):
                after.append((kind, arg, text))
            else:
                problems.append(f'  unknown section kind {kind!r}')
        if cmd is None:
            return ['  no cmd section']
        # $LABRIK and $ALINOR are replaced in the command text: labrik reads
        # the environment variable LABRIK as its priority list, so the
        # program paths never travel through the environment.
        r = subprocess.run(['bash', '-c', subst(cmd)], cwd=work, env=env,
                           input=stdin.encode('latin-1'),
                           capture_output=True, timeout=120)
        got = {'stdout': r.stdout.decode('latin-1'),
               'stderr': r.stderr.decode('latin-1'),
               'status': str(r.returncode)}
        for k in ('stdout', 'stderr', 'status'):
            if got[k] != expect[k]:
                problems.append(show_diff(k, expect[k], got[k]))
        for kind, arg, text in after:
            p = os.path.join(work, arg) if arg else None
            if kind == 'check':
                c = subprocess.run(['bash', '-c', subst(text)], cwd=work, env=env,
                                   capture_output=True)
                if c.returncode != 0:
                    problems.append('  check failed: '
                                    + (c.stdout + c.stderr).decode('latin-1'))
                continue
            if kind == 'absent':
                if os.path.lexists(p):
                    problems.append(f'  {arg} exists but must not')
                continue
            want = files.get(arg, '') if kind == 'unchanged' else text
            if not os.path.isfile(p):
                problems.append(f'  {arg} missing')
                continue
            with open(p, 'rb') as f:
                have = f.read().decode('latin-1')
            if have != want:
                problems.append(show_diff(arg, want, have))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--bin', required=True, help='build directory with the programs')
    ap.add_argument('cases', nargs='+')
    ap.add_argument('-k', help='run only cases whose name holds this text')
    a = ap.parse_args()
    bindir = os.path.abspath(a.bin)
    passed = failed = 0
    for path in a.cases:
        for run in parse(path):
            if a.k and a.k not in run['name']:
                continue
            problems = run_case(run, bindir)
            if problems:
                failed += 1
                print(f'FAIL {os.path.basename(path)}: {run["name"]}')
                print(''.join(p if p.endswith('\n') else p + '\n' for p in problems))
            else:
                passed += 1
    print(f'{passed} passed, {failed} failed')
    sys.exit(1 if failed or not passed else 0)


if __name__ == '__main__':
    main()

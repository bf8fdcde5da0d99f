#!/usr/bin/env python3
"""Checks every tag of one labrik run over a tree of real sources.

Usage: real_tree_check.py LABEL TAGS STAGS FOLLOWED KEYWORDS

Run in the directory of TAGS, the tags file written with search patterns;
STAGS is the same run's tags file written with -s (line numbers), whose
lines name the same tags in the same order.  For every tag:

- pattern: its address is /^TEXT$/, and TEXT with its escapes \\ and \\/
  undone is a whole line of its file, read as vim reads it: without the
  carriage returns of a file whose every line ends in CR-LF, and without
  the byte order mark of line 1; and it is the line of the tag's number in
  STAGS, the line the tag was made from;
- keyword: its name is none of the words of the file KEYWORDS, unless the
  tag is a #define (a header may redefine a keyword, and that is where
  :tag should land);
- vim: vim jumps to it with ":COUNTtag NAME" (COUNT picks it among the
  tags of its name; a few vim processes take a share of the tags each),
  finds its pattern and lands in its file on a line that holds its name.  Tags listed in the file FOLLOWED (by an earlier run) are not
  followed again; those followed now are added to it.

Prints the counts and the first few failures of each kind, each pattern
failure with what the file it stands in has that vim reads apart (lines
over 1023 bytes, CR-LF ends, a byte order mark); exits 1 on any failure.
"""
import collections
import re
import os
import subprocess
import sys

# The pattern of a #define line.
DEFINE = re.compile(r'^/\^\s*#\s*define\b')

SHOWN = 5
# The kinds of failure by their first word, in the order they are printed.
ORDER = ['the', 'address', 'pattern', '-s', 'named', 'vim']
LONG = 1023
BOM = b'\xef\xbb\xbf'


class Source:
    """A file as vim reads it: its lines, and what it has that sets it apart."""

    def __init__(self, name):
        data = open(name, 'rb').read()
        self.bom = data.startswith(BOM)
        if self.bom:
            data = data[len(BOM):]
        lines = data.split(b'\n')
        if lines and lines[-1] == b'':
            lines.pop()
        self.crlf = bool(lines) and all(l.endswith(b'\r') for l in lines)
        if self.crlf:
            lines = [l[:-1] for l in lines]
        self.lines = [l.decode('latin-1') for l in lines]
        self.texts = set(self.lines)
        self.long = any(len(l) > LONG for l in self.lines)

    def line(self, number):
        return self.lines[number - 1] if 1 <= number <= len(self.lines) else None

    def traits(self):
        """What the file has that a reader must handle, as a short text."""
        kinds = [k for k, on in (('lines over %d bytes' % LONG, self.long),
                                 ('CR-LF ends', self.crlf), ('a byte order mark', self.bom)) if on]
        return 'a file with ' + ' and '.join(kinds) if kinds else 'a plain file'


def read_tags(name):
    """The lines of a tags file as (name, file, address) triples."""
    out = []
    for raw in open(name, 'rb').read().decode('latin-1').split('\n'):
        if raw:
            parts = raw.split('\t', 2)
            if len(parts) != 3:
                raise SystemExit('FAIL: %s: a line that is not name, file and address: %r'
                                 % (name, raw[:200]))
            out.append(tuple(parts))
    return out


def pattern_text(address):
    """The text of a /^...$/ address with its escapes undone, else None."""
    if not (address.startswith('/^') and address.endswith('$/')):
        return None
    body, out, i = address[2:-2], [], 0
    while i < len(body):
        c = body[i]
        if c == '\\':
            if i + 1 == len(body) or body[i + 1] not in '\\/':
                return None
            i += 1
            c = body[i]
        elif c == '/':
            return None
        out.append(c)
        i += 1
    return ''.join(out)


def short(text, width=100):
    text = repr(text)
    return text if len(text) <= width else text[:width] + '...'


class Report:
    """Failures by kind, each kept to the first few."""

    def __init__(self, label):
        self.label = label
        self.counts = collections.Counter()
        self.shown = collections.defaultdict(list)
        self.notes = {}

    def fail(self, kind, text):
        self.counts[kind] += 1
        if len(self.shown[kind]) < SHOWN:
            self.shown[kind].append(text)

    def print(self, total):
        for kind in sorted(self.counts, key=lambda k: (ORDER.index(k.split()[0]), k)):
            print('FAIL (%s): %d of %d tags: %s; the first few:'
                  % (self.label, self.counts[kind], total, kind))
            for text in self.shown[kind]:
                print('  ' + text)
            if kind in self.notes:
                print('  ' + self.notes[kind])


VIM_SETUP = r'''set nomore hidden regexpengine=1 fileformats=unix,dos fileencodings=ucs-bom
set tags=tags
file real-tree-origin
setlocal buftype=nofile
let origin = bufnr('%')
function! Jump(count, name)
  exe 'silent! buffer ' . g:origin
  try
    let said = execute(a:count . 'tag ' . escape(a:name, '|'), 'silent')
    if bufnr('%') == g:origin
      return "\t0\t"
    endif
    return expand('%:.') . "\t" . line('.') . "\t" . (said =~ 'E435' ? 'guessed' : '')
  catch
    return "\t0\t" . v:exception
  endtry
endfunction
let out = []
'''


def vim_jumps(jumps, processes=min(8, os.cpu_count() or 1)):
    """Has vim jump to each (count, name) of jumps, in a few processes that
    take a share each; returns, for each, the file vim landed in, the line
    number (0 for none) and whether vim only guessed the line (E435), or
    None when a vim wrote nothing."""
    # The backtracking regexp engine finds these literal patterns several
    # times faster than the automatic choice; matches are the same.  Files
    # are taken byte for byte, a byte order mark apart, line ends as vim
    # finds them.  Every jump starts from a scratch buffer that is no tag's
    # file, so the matches of a name come in the tags file's order.
    share = -(-len(jumps) // processes)
    runs = []
    for k in range(0, len(jumps), share):
        part = jumps[k:k + share]
        script, result = 'follow%d.vim' % k, 'landed%d' % k
        with open(script, 'w', encoding='latin-1') as out:
            out.write(VIM_SETUP)
            for count, name in part:
                out.write("call add(out, Jump(%d, '%s'))\n" % (count, name.replace("'", "''")))
            out.write("call writefile(out, '%s')\nqa!\n" % result)
        if os.path.exists(result):
            os.remove(result)
        runs.append((len(part), result, subprocess.Popen(
            ['vim', '-u', 'NONE', '-N', '-es', '-n', '-i', 'NONE', '-S', script],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)))
    landed = []
    for size, result, process in runs:
        process.wait()
        if not os.path.exists(result):
            return None
        rows = open(result, 'rb').read().decode('latin-1').split('\n')[:size]
        for row in rows:
            fname, number, note = (row.split('\t', 2) + ['', ''])[:3]
            landed.append((fname, int(number) if number.isdigit() else 0, note))
    return landed


def main():
    label, tags_name, stags_name, followed_name, keywords_name = sys.argv[1:6]
    tags = read_tags(tags_name)
    stags = read_tags(stags_name)
    keywords = set(open(keywords_name).read().split())
    followed = set()
    if os.path.exists(followed_name):
        followed = set(open(followed_name, encoding='latin-1', newline='').read().split('\n'))
    report = Report(label)
    sources = {}

    def source(fname):
        if fname not in sources:
            sources[fname] = Source(fname)
        return sources[fname]

    if len(tags) != len(stags):
        report.fail('the -s run wrote another number of tags',
                    '%d tags with patterns, %d with -s' % (len(tags), len(stags)))

    # pattern and keyword; the jumps for vim.  Identical tags lines are one
    # match for vim, so COUNT counts the distinct lines of a name.
    jumps, jumped = [], []
    words = collections.Counter()
    lines_of = collections.defaultdict(list)
    for i, (name, fname, address) in enumerate(tags):
        if name in keywords and not DEFINE.match(address):
            report.fail('named by a keyword', '%s\t%s\t%s' % (name, fname, short(address)))
            words[name] += 1
        line_key = '\t'.join((name, fname, address))
        if line_key not in lines_of[name]:
            lines_of[name].append(line_key)
            if line_key not in followed:
                jumps.append((len(lines_of[name]), name))
                jumped.append((name, fname, address))
        if i >= len(stags) or stags[i][:2] != (name, fname):
            report.fail('the -s run disagrees', 'tag %d: %s in %s' % (i + 1, name, fname))
            continue
        text = pattern_text(address)
        if text is None:
            report.fail('address is not a whole-line pattern /^...$/',
                        '%s\t%s\t%s' % (name, fname, short(address)))
            continue
        src = source(fname)
        number = int(stags[i][2]) if stags[i][2].isdigit() else 0
        if text not in src.texts:
            report.fail('pattern is no line of its file (%s)' % src.traits(),
                        '%s in %s: pattern %s' % (name, fname, short(text, 80)))
        elif text != src.line(number):
            report.fail('-s gives another line than the pattern (%s)' % src.traits(),
                        '%s in %s:%d: pattern %s, line %s'
                        % (name, fname, number, short(text, 60), short(src.line(number), 60)))

    # vim
    landed = vim_jumps(jumps) if jumps else []
    if landed is None:
        report.fail('vim wrote no results', '%d jumps asked for' % len(jumps))
        landed = []
    for (name, fname, address), (where, number, note) in zip(jumped, landed):
        entry = '%s\t%s\t%s' % (name, fname, short(address, 60))
        if number == 0:
            report.fail('vim could not follow', '%s: %s' % (entry, note))
        elif note:
            report.fail('vim did not find the pattern and guessed the line (E435)', entry)
        elif where != fname:
            report.fail('vim landed in another file', '%s -> %s:%d' % (entry, where, number))
        elif name not in (source(fname).line(number) or ''):
            report.fail('vim landed on a line without the name',
                        '%s -> line %d %s' % (entry, number, short(source(fname).line(number), 60)))
    with open(followed_name, 'a', encoding='latin-1', newline='') as out:
        for name, fname, address in jumped[:len(landed)]:
            out.write('\t'.join((name, fname, address)) + '\n')

    if words:
        report.notes['named by a keyword'] = 'all of them: ' + ', '.join(
            '%s %d' % kv for kv in sorted(words.items()))
    report.print(len(tags))
    print('%s (%s): %d tags, %d followed by vim now; %d failures of %d kinds'
          % ('FAIL' if report.counts else 'ok', label, len(tags), len(landed),
             sum(report.counts.values()), len(report.counts)))
    return 1 if report.counts else 0


if __name__ == '__main__':
    sys.exit(main())

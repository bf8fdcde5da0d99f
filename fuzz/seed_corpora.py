#!/usr/bin/env python3
"""Builds the seed corpora in fuzz/corpus/<target>/ from the test fixtures:
the files of the end-to-end cases (tests/e2e/*.case) and the examples/.
Each seed is the fixture with the option bytes its target reads first,
named by its hash.  Run it again after adding fixtures: it adds their seeds
and leaves the inputs already in the corpora alone."""
import hashlib
import os
import re
import struct
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(ROOT, "fuzz", "corpus")

LANG = {".l": 1, ".lex": 1, ".mv": 2, ".tex": 3, ".vim": 4, ".vimrc": 4, ".y": 5, ".yacc": 5}


def unescape(text):
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            n = text[i + 1]
            if n == "x" and i + 3 < len(text):
                out.append(int(text[i + 2:i + 4], 16))
                i += 4
                continue
            out += {"t": b"\t", "n": b"\n", "\\": b"\\"}.get(n, ("\\" + n).encode())
            i += 2
            continue
        out += c.encode("latin-1", "replace") if ord(c) < 256 else c.encode()
        i += 1
    return bytes(out)


def case_files():
    """(name, content) of every `--- file` section of the end-to-end cases."""
    found = []
    e2e = os.path.join(ROOT, "tests", "e2e")
    for case in sorted(os.listdir(e2e)):
        if not case.endswith(".case"):
            continue
        with open(os.path.join(e2e, case), encoding="utf-8", errors="surrogateescape") as f:
            lines = f.read().split("\n")
        i = 0
        while i < len(lines):
            m = re.match(r"--- (file|stdin)(?: (\S+))?(.*)$", lines[i])
            if not m:
                i += 1
                continue
            flags = m.group(3).split()
            body = []
            i += 1
            while i < len(lines) and not lines[i].startswith(("--- ", "=== ")):
                body.append(lines[i])
                i += 1
            text = "\n".join(body) + ("" if "noeol" in flags else "\n")
            data = unescape(text) if "esc" in flags else text.encode("utf-8", "surrogateescape")
            found.append((m.group(2) or "stdin", data))
    return found


def example_files():
    found = []
    for dirpath, _, names in os.walk(os.path.join(ROOT, "examples")):
        for n in sorted(names):
            if n.endswith(".sh"):
                continue
            with open(os.path.join(dirpath, n), "rb") as f:
                found.append((n, f.read()))
    return found


def put(target, data):
    d = os.path.join(CORPUS, target)
    os.makedirs(d, exist_ok=True)
    name = hashlib.sha1(data).hexdigest()[:16]
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def main():
    files = case_files() + example_files()
    sources = [(n, d) for n, d in files if n not in ("tags", "TAGS") and not n.endswith(".dat")]
    for name, data in sources:
        lang = LANG.get(os.path.splitext(name)[1], 0)
        for bits in (0x40, 0x41, 0x43, 0x44):       # warnings on; -g; -p; -s
            put("reader", bytes([lang, bits]) + data)
        put("reader", bytes([lang | 8, 0x49]) + data)  # etags mode
        if lang in (0, 1):
            put("scan_ahead", bytes([lang, 0x43]) + data)
        if lang == 0 and len(data) < 0x10000:
            put("tags", bytes([0x58, 0x00]) + struct.pack("<H", len(data)) + data)
            put("etags", bytes([0x41, min(255, (len(data) + 3) // 4)]) + data.ljust(min(255, (len(data) + 3) // 4) * 4, b"\n"))
        if name.endswith(".tex") or lang == 0:
            put("align", bytes([0x0C, 0x08, 0x00]) + data)
        put("dbgcmd", data[:2000])
        put("rdline", bytes([127]) + data)
        put("printable", data[:4000])
    for name, data in files:
        if name == "tags":
            put("tags", bytes([0x48, 0x10, 0, 0]) + data)
            put("tags", bytes([0x48, 0x00]) + struct.pack("<H", 17) + b"#define ZZ 1\nint;" + data)
        if name.endswith(".dat"):
            put("colorfile", data)
        if name.endswith(".tex") or name == "stdin":
            for a in (0x0C, 0x08, 0x04, 0x1C, 0x2C):
                put("align", bytes([a, 0x08, 0x21]) + data)
    for fmt in (b"%s%b", b"%s%s%b", b"%s %s%b", b"%d%b", b"%x%o%e%c%%"):
        for text in (b"  one  two", b"42x", b"abc", b"-0x1fz 017 1.5e+3", b"name\tfile\t/^x$/"):
            put("stpnxt", fmt + b"\0" + text)
    for sep, text in ((b"(", b"name(arg"), (b" \t", b"a  b\tc"), (b",", b"abcdef,,gh")):
        put("nexttoken", bytes([2]) + sep + b"\0" + text)
    for words in ([b"-abc", b"f1", b"+x", b"f2"], [b"-t", b"4", b"f.tex"], [b"-5", b"file", b"-"],
                  [b"*.c", b"M*", b"nomatch*.q"], [b"+x", b"+y"], [b"--help", b"x"], [b"-x12v", b"a", b"b"]):
        put("getarg", b"\0".join(words))
    put("dbgcmd", b"on main 1\nondis f 2 :5 >trace\non g * 3 f !h\ndel *\nkeep alinor\n")
    put("colorfile", b"win32\n\tRED\t\\e[31m\nunix | other\n\tGREEN\t\\e[32m\n\tBOLD \\A\\Z\\\\\n#x\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())

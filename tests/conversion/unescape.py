#!/usr/bin/env python3
"""Python's html.unescape for the decoding tests.

    unescape.py < texts > decoded    NUL-separated texts in, the same out
    unescape.py --names > names      every name of the table, NUL-separated

Bytes that are not UTF-8 pass through unchanged (surrogateescape). html.unescape
drops the code points of numeric references to controls and noncharacters
("&#1;" gives nothing), where HTML keeps them ("&#1;" is U+0001); that one
step is turned off here, so that the rest is held against the decoder as it is.
"""
import html
import html.entities
import sys

html._invalid_codepoints = set()

if sys.argv[1:] == ["--names"]:
    sys.stdout.buffer.write(b"\0".join(n.encode() for n in html.entities.html5))
else:
    texts = sys.stdin.buffer.read().split(b"\0")
    sys.stdout.buffer.write(b"\0".join(
        html.unescape(t.decode("utf-8", "surrogateescape")).encode("utf-8", "surrogateescape")
        for t in texts))

#!/usr/bin/env python3
"""Lists the corpus inputs whose image holds bytes of the real ROM images.

The real ROM images stay in ../shared/roms and are read from there, never copied into the
project; fuzzing inputs grown from them carry their bytes. An input is named here when its
image (the bytes behind the first line feed) shares a 32-byte run with one of the images
given that is its own: a run that holds at least 8 different byte values (fill bytes and
short repeated patterns are everywhere) and stands in that image only (the cartridge logo
and common start-up code stand in all of them).

Usage: corpus_filter.py CORPUS_DIR IMAGE...   prints the names of the inputs to leave out
"""
import os
import sys

WINDOW = 32
MIN_DISTINCT = 8


def windows(data):
    for i in range(len(data) - WINDOW + 1):
        w = data[i:i + WINDOW]
        if len(set(w)) >= MIN_DISTINCT:
            yield w


def main():
    corpus, images = sys.argv[1], sys.argv[2:]
    owners = {}
    for path in images:
        with open(path, 'rb') as f:
            for w in set(windows(f.read())):
                owners[w] = owners.get(w, 0) + 1
    known = {w for w, count in owners.items() if count == 1}
    for name in sorted(os.listdir(corpus)):
        with open(os.path.join(corpus, name), 'rb') as f:
            data = f.read()
        image = data[data.index(b'\n') + 1:] if b'\n' in data else b''
        if any(w in known for w in windows(image)):
            print(name)


if __name__ == '__main__':
    main()

#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""What a recovery folder holds against the original files: files written, files equal to an original
byte for byte, files that are an original followed by a tail, junk (neither), originals recovered
exactly at least once, and the bytes written against the originals' bytes.

Usage: bench/recovery_figures.py RECOVERED_DIR TRUTH_DIR
Prints one line: written exact tail junk originals_found/originals bytes_written bytes_originals ratio
"""
import hashlib
import os
import sys

SKIP = {"report.xml", "photorec.log"}


def files(folder):
    for base, _, names in os.walk(folder):
        for name in names:
            if name not in SKIP:
                yield os.path.join(base, name)


def main():
    recovered, truth = sys.argv[1], sys.argv[2]
    originals = {}
    for path in files(truth):
        data = open(path, "rb").read()
        originals[hashlib.sha256(data).hexdigest()] = data
    # An original with a tail begins with the original's bytes; look originals up by their first 64 bytes.
    by_head = {}
    for digest, data in originals.items():
        by_head.setdefault(data[:64], []).append(data)
    written = exact = tail = junk = 0
    bytes_written = 0
    found = set()
    for path in files(recovered):
        data = open(path, "rb").read()
        written += 1
        bytes_written += len(data)
        digest = hashlib.sha256(data).hexdigest()
        if digest in originals:
            exact += 1
            found.add(digest)
        elif any(len(data) > len(o) and data.startswith(o) for o in by_head.get(data[:64], [])):
            tail += 1
        else:
            junk += 1
    truth_bytes = sum(len(d) for d in originals.values())
    ratio = bytes_written / truth_bytes if truth_bytes else 0.0
    print(f"{written} {exact} {tail} {junk} {len(found)}/{len(originals)} {bytes_written} {truth_bytes} {ratio:.2f}")


if __name__ == "__main__":
    main()

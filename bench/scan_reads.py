#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""How many bytes a scan reads against the size of the medium: runs `korvex-cli scan IMAGE` for each
image and reads the finished process's I/O counters (/proc/PID/io, taken before the process is
reaped): rchar counts every byte read through read and pread, from the page cache or not.

Usage: bench/scan_reads.py [--cli PATH] IMAGE...
Prints per image: its bytes, rchar, read_bytes (from the disk itself) and rchar per byte of the image.
"""
import os
import subprocess
import sys


def counters(pid):
    values = {}
    with open(f"/proc/{pid}/io") as f:
        for line in f:
            key, value = line.split(":")
            values[key] = int(value)
    return values


def main():
    args = sys.argv[1:]
    cli = os.environ.get("KORVEX_CLI", "build/release/src/cli/korvex-cli")
    if args[:1] == ["--cli"]:
        cli, args = args[1], args[2:]
    print(f"{'image':40} {'bytes':>14} {'rchar':>14} {'read_bytes':>14} {'per byte':>9}")
    for image in args:
        size = os.path.getsize(image)
        process = subprocess.Popen([cli, "scan", image], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Wait for the end without reaping, so that the counters are still there to read.
        os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOWAIT)
        io = counters(process.pid)
        process.wait()
        name = os.path.basename(image)
        print(f"{name:40} {size:14} {io['rchar']:14} {io['read_bytes']:14} {io['rchar'] / size:9.2f}")


if __name__ == "__main__":
    main()

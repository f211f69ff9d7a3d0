#!/usr/bin/python3
"""The reference for the Duplicate stage's hashing: SHA-256 of every file under
ROOT with Python's hashlib on 4 threads, 1 MiB chunks.

    /usr/bin/python3 bench/sha256_reference.py ROOT
"""
import hashlib
import os
import sys
from concurrent.futures import ThreadPoolExecutor

CHUNK = 1 << 20


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            block = f.read(CHUNK)
            if not block:
                break
            h.update(block)
    return h.hexdigest()


def main():
    paths = [os.path.join(r, n) for r, _, names in os.walk(sys.argv[1]) for n in names]
    with ThreadPoolExecutor(max_workers=4) as pool:
        count = sum(1 for _ in pool.map(digest, paths))
    print(count, "files")


if __name__ == "__main__":
    main()

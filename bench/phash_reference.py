#!/usr/bin/python3
"""The references for perceptual hashing: every JPEG under ROOT on 4 threads
with Pillow, numpy and scipy.

    /usr/bin/python3 bench/phash_reference.py plain|draft ROOT

plain: convert('L'), resize to 64 x 64 with LANCZOS, 2-D DCT, the 16 x 16
       low-frequency block, bits above its median.
draft: the same after img.draft('L', (64, 64)), which lets libjpeg decode at
       1/8 scale.
"""
import os
import sys
from concurrent.futures import ThreadPoolExecutor

import numpy
import scipy.fftpack
from PIL import Image

Image.MAX_IMAGE_PIXELS = None


def phash(path, draft):
    with Image.open(path) as img:
        if draft:
            img.draft("L", (64, 64))
        pixels = numpy.asarray(img.convert("L").resize((64, 64), Image.LANCZOS), dtype=numpy.float64)
    dct = scipy.fftpack.dct(scipy.fftpack.dct(pixels, axis=0), axis=1)
    low = dct[:16, :16]
    bits = (low > numpy.median(low)).flatten()
    return "%064x" % int("".join("1" if b else "0" for b in bits), 2)


def main():
    mode, root = sys.argv[1], sys.argv[2]
    paths = sorted(os.path.join(r, n) for r, _, names in os.walk(root) for n in names
                   if n.lower().endswith((".jpg", ".jpeg")))
    with ThreadPoolExecutor(max_workers=4) as pool:
        hashes = list(pool.map(lambda p: phash(p, mode == "draft"), paths))
    print(len(hashes), "images")


if __name__ == "__main__":
    main()

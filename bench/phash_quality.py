#!/usr/bin/python3
"""Recall of near-duplicate pairs and false pairs at a threshold, on variants
generated from a folder of unrelated photos.

    /usr/bin/python3 bench/phash_quality.py PHOTOS_DIR --tool build/similarity_bench [--gray]

For each of the first --count photos (sorted by name) four variants are made:
50% resize (LANCZOS), recompression at JPEG quality 60, brightness +8%
(ImageEnhance.Brightness 1.08) and a 3% crop (3% off each edge). A pair
counts as found when the Similarity stage would report it: same first four
hex digits (the bucket key) and a distance of at most --threshold. False
pairs are counted among all files of different originals (every photo in
PHOTOS_DIR, with the variants of the first --count).

Three hashes are compared on the same files:
  plain     the Python recipe (Pillow LANCZOS to 64 x 64 gray, scipy DCT,
            row-major bits), the anchor;
  row-major our hash with the block read row by row;
  low-first our hash with the lowest frequencies first and DC last.
Ours take the gray square from the image layer (load_gray_square), or, with
--gray, from the same Pillow reduction as the plain recipe.
"""
import argparse
import os
import subprocess
import sys
import tempfile

import numpy
import scipy.fftpack
from PIL import Image, ImageEnhance

Image.MAX_IMAGE_PIXELS = None
VARIANTS = ["resize50", "quality60", "bright8", "crop3"]


def make_variants(src, out_dir, stem):
    img = Image.open(src).convert("RGB")
    w, h = img.size
    paths = {}
    p = os.path.join(out_dir, stem + "__resize50.jpg")
    img.resize((max(1, w // 2), max(1, h // 2)), Image.LANCZOS).save(p, quality=92)
    paths["resize50"] = p
    p = os.path.join(out_dir, stem + "__quality60.jpg")
    img.save(p, quality=60)
    paths["quality60"] = p
    p = os.path.join(out_dir, stem + "__bright8.jpg")
    ImageEnhance.Brightness(img).enhance(1.08).save(p, quality=92)
    paths["bright8"] = p
    p = os.path.join(out_dir, stem + "__crop3.jpg")
    dx, dy = round(w * 0.03), round(h * 0.03)
    img.crop((dx, dy, w - dx, h - dy)).save(p, quality=92)
    paths["crop3"] = p
    return paths


def gray64(path):
    with Image.open(path) as img:
        return numpy.asarray(img.convert("L").resize((64, 64), Image.LANCZOS), dtype=numpy.float64)


def plain_hash(path):
    dct = scipy.fftpack.dct(scipy.fftpack.dct(gray64(path), axis=0), axis=1)
    low = dct[:16, :16]
    bits = (low > numpy.median(low)).flatten()
    return "%064x" % int("".join("1" if b else "0" for b in bits), 2)


def distance(a, b):
    return bin(int(a, 16) ^ int(b, 16)).count("1")


def reported(a, b, threshold):
    return a[:4] == b[:4] and distance(a, b) <= threshold


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("photos")
    ap.add_argument("--tool", required=True)
    ap.add_argument("--gray", action="store_true")
    ap.add_argument("--threshold", type=int, default=6)
    ap.add_argument("--count", type=int, default=30)
    ap.add_argument("--oversample", type=int, help="override the hash's oversampling (tool default otherwise)")
    ap.add_argument("--verbose", action="store_true", help="list the missed pairs")
    args = ap.parse_args()

    originals = sorted(os.path.join(args.photos, n) for n in os.listdir(args.photos)
                       if n.lower().endswith((".jpg", ".jpeg")))
    work = tempfile.mkdtemp(prefix="tessaline-phash-quality-")
    source_of = {}
    variants = []  # (kind, original, variant)
    for i, orig in enumerate(originals):
        source_of[orig] = orig
        if i < args.count:
            for kind, p in make_variants(orig, work, "%03d" % i).items():
                variants.append((kind, orig, p))
                source_of[p] = orig
    files = list(source_of)

    hashes = {"plain": {f: plain_hash(f) for f in files}, "row-major": {}, "low-first": {}}
    inputs = files
    if args.gray:
        inputs = []
        for f in files:
            g = os.path.join(work, "%d.gray" % len(inputs))
            gray64(f).astype(numpy.float32).tofile(g)
            inputs.append(g)
    listing = os.path.join(work, "list.txt")
    with open(listing, "w") as fh:
        fh.write("\n".join(inputs) + "\n")
    extra = ["--gray"] if args.gray else []
    if args.oversample:
        extra += ["--oversample", str(args.oversample)]
    out = subprocess.run([args.tool, "--phash-list", listing] + extra,
                         check=True, capture_output=True, text=True).stdout
    back = dict(zip(inputs, files))
    for line in out.splitlines():
        path, row, low = line.split("\t")
        hashes["row-major"][back[path]] = row
        hashes["low-first"][back[path]] = low

    n = min(args.count, len(originals))
    print("threshold %d, %d originals with variants, %d files in all, gray square from %s\n"
          % (args.threshold, n, len(files), "Pillow" if args.gray else "the image layer"))
    print("| hash | " + " | ".join(VARIANTS) + " | resize+recompress+brightness | false pairs |")
    print("|---" * (len(VARIANTS) + 3) + "|")
    for name, h in hashes.items():
        found = {k: 0 for k in VARIANTS}
        for kind, orig, p in variants:
            if reported(h[orig], h[p], args.threshold):
                found[kind] += 1
        false_pairs = sum(1 for i in range(len(files)) for j in range(i + 1, len(files))
                          if source_of[files[i]] != source_of[files[j]]
                          and reported(h[files[i]], h[files[j]], args.threshold))
        three = found["resize50"] + found["quality60"] + found["bright8"]
        print("| %s | %s | %d/%d (%.0f%%) | %d |" % (
            name, " | ".join("%d/%d" % (found[k], n) for k in VARIANTS), three, 3 * n, 100.0 * three / (3 * n),
            false_pairs))
    if args.verbose:
        for name, h in hashes.items():
            for kind, o, p in variants:
                if kind != "crop3" and not reported(h[o], h[p], args.threshold):
                    print("missed %-9s %-9s %-45s key %s distance %d" % (
                        name, kind, os.path.basename(o), "same" if h[o][:4] == h[p][:4] else "differs",
                        distance(h[o], h[p])))
    # How far the variants are, key or not, for a sense of the margins.
    for name, h in hashes.items():
        d = {k: sorted(distance(h[o], h[p]) for kind, o, p in variants if kind == k) for k in VARIANTS}
        print("%s distances: %s" % (name, "; ".join("%s median %d max %d" % (k, v[len(v) // 2], v[-1])
                                                   for k, v in d.items() if v)))


if __name__ == "__main__":
    main()

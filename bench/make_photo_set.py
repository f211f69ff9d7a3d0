#!/usr/bin/python3
"""Builds the photo sets the fingerprint benchmarks run on (not kept in the repo).

    /usr/bin/python3 bench/make_photo_set.py SOURCE_DIR... --out DIR [--count 520]

Every JPEG/PNG under the SOURCE_DIRs (wallpaper packages such as
mate-backgrounds, ukui-wallpapers, lomiri-wallpapers-20.04 and a few camera
photos serve well) is used in two ways:

  DIR/bulk/    COUNT camera-sized JPEGs (4000 x 3000, quality 95, with sensor-like
               grain so they weigh what camera JPEGs weigh, about 4-5 MB each):
               crops, mirror images and colour shifts of the sources.
               Speed benchmarks only; their contents are related on purpose.
  DIR/unrelated/  one JPEG per distinct source, longest side at most 4000 px,
               for the similarity quality measurement.

Needs Pillow and numpy (Debian: python3-pil, python3-numpy).
"""
import argparse
import os
import random
import sys

import numpy

from PIL import Image, ImageEnhance, ImageOps, ImageStat

Image.MAX_IMAGE_PIXELS = None


def sources(dirs):
    found = []
    for d in dirs:
        for root, _, names in os.walk(d):
            for n in sorted(names):
                if n.lower().endswith((".jpg", ".jpeg", ".png")):
                    found.append(os.path.join(root, n))
    return sorted(found)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("sources", nargs="+")
    ap.add_argument("--out", required=True)
    ap.add_argument("--count", type=int, default=520)
    ap.add_argument("--grain", type=float, default=4.0, help="standard deviation of the added noise")
    ap.add_argument("--bulk-only", action="store_true")
    ap.add_argument("--exclude", action="append", default=[],
                    help="substring of source paths to leave out of the unrelated set")
    args = ap.parse_args()

    paths = sources(args.sources)
    if not paths:
        sys.exit("no source images")
    bulk = os.path.join(args.out, "bulk")
    unrelated = os.path.join(args.out, "unrelated")
    os.makedirs(bulk, exist_ok=True)
    os.makedirs(unrelated, exist_ok=True)

    rng = random.Random(20261215)
    grain = numpy.random.default_rng(1).normal(0, args.grain, (3000, 4000, 1)).round().astype(numpy.int16)
    per_source = (args.count + len(paths) - 1) // len(paths)
    made = 0
    for i, path in enumerate(paths):
        img = ImageOps.exif_transpose(Image.open(path)).convert("RGB")
        # Flat images (a blank frame, a transparent PNG turned white) all hash
        # alike and are no use as "unrelated" photos.
        flat = ImageStat.Stat(img.convert("L").resize((64, 64))).stddev[0] < 2
        if not args.bulk_only and not flat and not any(x in path for x in args.exclude):
            u = img.copy()
            u.thumbnail((4000, 4000), Image.LANCZOS)
            u.save(os.path.join(unrelated, "%03d_%s.jpg" % (i, os.path.splitext(os.path.basename(path))[0])),
                   quality=92)
        for k in range(per_source):
            if made >= args.count:
                break
            target = os.path.join(bulk, "IMG_%04d.jpg" % made)
            if os.path.exists(target) and made + 1 < args.count and os.path.exists(
                    os.path.join(bulk, "IMG_%04d.jpg" % (made + 1))):
                # Resuming an interrupted run: keep what is there (the last
                # file may be cut short, so it is made again).
                made += 1
                continue
            w, h = img.size
            scale = rng.uniform(0.6, 1.0)
            cw, ch = max(64, int(w * scale)), max(48, int(h * scale))
            x, y = rng.randint(0, w - cw), rng.randint(0, h - ch)
            out = img.crop((x, y, x + cw, y + ch)).resize((4000, 3000), Image.BILINEAR)
            if k % 2:
                out = ImageOps.mirror(out)
            out = ImageEnhance.Color(out).enhance(rng.uniform(0.7, 1.3))
            if args.grain > 0:
                # One grain field, shifted per photo: fresh noise for every
                # photo costs more than the encoding.
                shifted = numpy.roll(grain, (rng.randint(0, 2999), rng.randint(0, 3999)), axis=(0, 1))
                out = Image.fromarray(numpy.clip(numpy.asarray(out, dtype=numpy.int16) + shifted, 0, 255)
                                      .astype(numpy.uint8))
            out.save(target, quality=95)
            made += 1
        print("%d/%d sources, %d bulk photos" % (i + 1, len(paths), made), flush=True)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Decode checks against Pillow, one thread each, same files, same run.

    python3 bench/imaging_vs_pillow.py [BUILD_DIR] [--keep FOLDER]

Builds a folder of real-size JPEGs (the 3 to 8 MP camera photos of the shared
sample corpus, plus 12 and 24 MP ones made by enlarging one of them with a
little noise so their entropy-coded data stays photo-like), warms the page
cache, and times:
  - `cat FILES > /dev/null`                          (reading the bytes)
  - our integrity walk   vs Image.open + verify()
  - our preview decode   vs Image.open + thumbnail((512, 512)) + load()
Our side runs build/imaging_bench (Google Benchmark, min of 3 repetitions).
Pillow runs in /usr/bin/python3 in this same process, best of 3 passes.
Both CPU time (user + system of the one thread doing the work) and wall time
are printed; on a shared, loaded machine CPU time is the fair figure.
"""
import glob
import json
import os
import random
import resource
import shutil
import subprocess
import sys
import tempfile
import time

from PIL import Image

CORPUS = "/work/shared/corpus/jpeg"
SOURCES = [
    "camera/67-0_length_string.jpg",
    "camera/Reconyx_HC500_Hyperfire.jpg",
    "camera/jolla.jpg",
    "hdr/canon_hdr_NO.jpg",
    "hdr/canon_hdr_YES.jpg",
    "hdr/iphone_hdr_NO.jpg",
    "hdr/iphone_hdr_YES.jpg",
]


def make_folder(folder):
    for s in SOURCES:
        shutil.copy(os.path.join(CORPUS, s), os.path.join(folder, os.path.basename(s)))
    base = Image.open(os.path.join(CORPUS, "camera/jolla.jpg")).convert("RGB")
    rnd = random.Random(7)
    for name, size in (("enlarged_12mp.jpg", (4000, 3000)), ("enlarged_24mp.jpg", (6000, 4000))):
        big = base.resize(size, Image.BICUBIC)
        noise = Image.effect_noise(size, 12).convert("RGB")
        big = Image.blend(big, noise, 0.08)
        big.save(os.path.join(folder, name), quality=92)
    del rnd


def best_of(n, fn):
    """(cpu seconds, wall seconds), each the best of n runs; cpu counts this
    process and the children it waited for."""
    best_cpu = best_wall = None
    for _ in range(n):
        r0 = resource.getrusage(resource.RUSAGE_SELF)
        c0 = resource.getrusage(resource.RUSAGE_CHILDREN)
        t = time.perf_counter()
        fn()
        wall = time.perf_counter() - t
        r1 = resource.getrusage(resource.RUSAGE_SELF)
        c1 = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = (r1.ru_utime - r0.ru_utime + r1.ru_stime - r0.ru_stime +
               c1.ru_utime - c0.ru_utime + c1.ru_stime - c0.ru_stime)
        best_cpu = cpu if best_cpu is None else min(best_cpu, cpu)
        best_wall = wall if best_wall is None else min(best_wall, wall)
    return best_cpu, best_wall


def main():
    build = sys.argv[1] if len(sys.argv) > 1 and not sys.argv[1].startswith("--") else "build"
    keep = sys.argv[sys.argv.index("--keep") + 1] if "--keep" in sys.argv else None
    folder = keep or tempfile.mkdtemp(prefix="tessaline-bench-jpegs-")
    if not glob.glob(os.path.join(folder, "*.jpg")):
        make_folder(folder)
    files = sorted(glob.glob(os.path.join(folder, "*.jpg")))
    total = sum(os.path.getsize(f) for f in files)
    mp = [Image.open(f).size for f in files]
    print(f"{len(files)} JPEGs, {total / 1e6:.1f} MB, "
          f"{min(w * h for w, h in mp) / 1e6:.1f} to {max(w * h for w, h in mp) / 1e6:.1f} MP")

    subprocess.run(["cat"] + files, stdout=subprocess.DEVNULL, check=True)  # warm the cache
    t_cat = best_of(5, lambda: subprocess.run(["cat"] + files, stdout=subprocess.DEVNULL, check=True))

    def pil_verify():
        for f in files:
            with Image.open(f) as im:
                im.verify()

    def pil_thumb():
        for f in files:
            with Image.open(f) as im:
                im.thumbnail((512, 512))
                im.load()

    t_pv = best_of(3, pil_verify)
    t_pt = best_of(3, pil_thumb)

    env = dict(os.environ, TESSALINE_BENCH_IMAGES=folder)
    out = subprocess.run([os.path.join(build, "imaging_bench"), "--benchmark_format=json",
                          "--benchmark_repetitions=3", "--benchmark_report_aggregates_only=false"],
                         env=env, capture_output=True, text=True, check=True).stdout
    ours = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        name = b["run_name"].split("/")[0]
        # milliseconds per iteration (the whole folder)
        cpu, wall = b["cpu_time"] / 1e3, b["real_time"] / 1e3
        old = ours.get(name, (cpu, wall))
        ours[name] = (min(old[0], cpu), min(old[1], wall))

    mbps = lambda t: total / t / 1e6
    print(f"{'work':34} {'cpu s':>8} {'MB/s':>8} {'wall s':>8}")
    rows = [
        ("cat FILES > /dev/null", t_cat),
        ("read bytes (ours)", ours["BM_ReadBytes"]),
        ("integrity: ours (structure walk)", ours["BM_Integrity"]),
        ("integrity: Pillow open+verify", t_pv),
        ("preview: ours (reduced decode)", ours["BM_Preview"]),
        ("preview: Pillow thumbnail+load", t_pt),
        ("gray square 64 (ours)", ours["BM_GraySquare64"]),
    ]
    for name, (cpu, wall) in rows:
        print(f"{name:34} {cpu:8.4f} {mbps(cpu):8.1f} {wall:8.4f}")
    for label, ratio in (("integrity throughput / cat throughput", lambda i: t_cat[i] / ours["BM_Integrity"][i]),
                         ("preview speed-up over Pillow", lambda i: t_pt[i] / ours["BM_Preview"][i]),
                         ("integrity speed-up over Pillow verify", lambda i: t_pv[i] / ours["BM_Integrity"][i])):
        print(f"{label:38} cpu {ratio(0):6.2f}   wall {ratio(1):6.2f}")
    print("targets: integrity >= 0.5 x cat, preview >= 3 x Pillow")
    if not keep:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()

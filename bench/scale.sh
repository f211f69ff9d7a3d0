#!/usr/bin/env bash
# End-to-end scale run: a synthetic archive of N files (default 1,000,000),
# scanned by tessaline-scan with the default checks except metadata (and so
# timestamp), measured beside its anchors in the same run:
#   - discovery alone vs `find ROOT -type f` (both warm),
#   - the whole scan's wall time and peak memory (/usr/bin/time -v),
#   - a second scan of the duplicate stage alone with everything cached,
#   - when build/results_window_bench is built, the results window opening a
#     200,000-issue result (offscreen).
# It ends with a table of each figure as a ratio to its target (under 1 is
# met), in the form the README's Performance section records.
#
#   bench/scale.sh [N] [WORKDIR]      (needs build/tessaline-scan and GNU time)
set -euo pipefail
calc() { python3 -c "print(round($1, 3))"; }
N=${1:-1000000}
WORK=${2:-$(mktemp -d /tmp/tessaline-scale-XXXXXX)}
BIN=${BIN:-build/tessaline-scan}
ROOT="$WORK/archive"
CACHE="$WORK/cache.db"
command -v /usr/bin/time >/dev/null || { echo "needs GNU time (apt-get install time)" >&2; exit 1; }

if [ ! -d "$ROOT" ]; then
  echo "scale: making $N files under $ROOT"
  python3 - "$ROOT" "$N" <<'PY'
import os, sys, struct, zlib
root, n = sys.argv[1], int(sys.argv[2])
def png(w, h, seed):
    raw = b"".join(b"\0" + bytes(((x * seed + y) & 255) for x in range(w)) for y in range(h))
    def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0)) + \
        chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
# One file in ten is supported, like a real archive next to its thumbnails,
# videos and catalogues; every hundredth supported file repeats an earlier one.
per_folder = 1000
made = 0
folder_index = 0
while made < n:
    folder = os.path.join(root, "y%04d" % (2000 + folder_index % 25), "f%05d" % folder_index)
    os.makedirs(folder, exist_ok=True)
    for i in range(min(per_folder, n - made)):
        k = made + i
        if k % 10 == 0:
            s = k // 10
            kind = s % 4
            if kind == 0:
                name, data = "IMG_%07d.png" % s, png(8, 8, (s % 97) + 1 if s % 100 else 3)
            elif kind == 1:
                name, data = "IMG_%07d.CR2" % s, b"II*\0" + s.to_bytes(8, "little")
            elif kind == 2:
                name, data = "IMG_%07d.xmp" % (s - 1), b"<x:xmpmeta/>"
            else:
                name, data = "IMG_%07d.dng" % s, b"II*\0" + (s % 1000).to_bytes(8, "little")
        else:
            name, data = "other_%07d.%s" % (k, ("txt", "mov", "thm", "db", "ini")[k % 5]), b"x"
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    made += min(per_folder, n - made)
    folder_index += 1
PY
fi

echo "scale: warming the page cache"
find "$ROOT" -type f > /dev/null

# Best of three each, alternating, so writeback left over from making the
# tree or another process's burst does not land on one side only.
FIND=999; DISC=999
for _ in 1 2 3; do
  t0=$(date +%s.%N); find "$ROOT" -type f > /dev/null; t1=$(date +%s.%N)
  FIND=$(calc "min($FIND, $t1 - $t0)")
  t0=$(date +%s.%N)
  "$BIN" --cache "$CACHE" --skip integrity,sidecar,duplicate,metadata,timestamp,preview "$ROOT" > /dev/null || true
  t1=$(date +%s.%N)
  DISC=$(calc "min($DISC, $t1 - $t0)")
done
echo "scale: find -type f ${FIND}s, discovery-only scan ${DISC}s, ratio $(calc "$DISC / $FIND")"

rm -f "$CACHE" "$CACHE"-wal "$CACHE"-shm
/usr/bin/time -v "$BIN" --cache "$CACHE" --skip metadata,timestamp --format csv --output "$WORK/report.csv" "$ROOT" \
  2> "$WORK/time.txt" || true
WALL=$(grep 'Elapsed' "$WORK/time.txt" | awk '{print $NF}')
RSS_KB=$(grep 'Maximum resident' "$WORK/time.txt" | awk '{print $NF}')
RSS_MB=$(calc "$RSS_KB / 1024")
ISSUES=$(($(wc -l < "$WORK/report.csv") - 1))
echo "scale: full scan (no metadata): wall $WALL, peak RSS ${RSS_MB} MB, $ISSUES issues"

t0=$(date +%s.%N)
"$BIN" --cache "$CACHE" --skip integrity,sidecar,metadata,timestamp,preview "$ROOT" > /dev/null || true
t1=$(date +%s.%N)
DUP=$(calc "$t1 - $t0")
echo "scale: cached duplicate-only scan ${DUP}s (includes discovery)"

WINDOW=""
WINDOW_BIN=${WINDOW_BIN:-$(dirname "$BIN")/results_window_bench}
if [ -x "$WINDOW_BIN" ]; then
  WINDOW=$(QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$WINDOW_BIN" --benchmark_filter='BM_BuildAndShow/mixed:1' \
    --benchmark_format=csv 2>/dev/null | awk -F, '/BM_BuildAndShow/ {print $3 / 1000}' | head -1)
  echo "scale: results window, 200,000 issues, built and shown in ${WINDOW}s"
fi

echo
echo "| measure | figure | target | ratio |"
echo "|---|---|---|---|"
echo "| discovery-only scan, best of 3 | ${DISC} s | find -type f ${FIND} s x 1.2 = $(calc "$FIND * 1.2") s | $(calc "$DISC / ($FIND * 1.2)") |"
echo "| full scan, nothing cached: peak memory | ${RSS_MB} MB | 1024 MB | $(calc "$RSS_MB / 1024") |"
echo "| full scan, nothing cached: wall time | ${WALL} | | |"
echo "| second scan, duplicate stage only, all cached | ${DUP} s | 10 s | $(calc "$DUP / 10") |"
[ -n "$WINDOW" ] && echo "| results window, 200,000 issues, shown | ${WINDOW} s | 2 s | $(calc "$WINDOW / 2") |"
echo
echo "scale: $N files, $ISSUES issues; work dir $WORK (remove when done)"

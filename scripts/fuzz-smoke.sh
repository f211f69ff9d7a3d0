#!/usr/bin/env bash
# Runs every fuzz target built in FUZZ_DIR for FUZZ_SECONDS each, seeded from
# fuzz/seeds/<name> and tests/fixtures/<name> where they exist, with the
# dictionary fuzz/<name>.dict where there is one. Fails on the
# first crash, leak or time-out.
set -euo pipefail
FUZZ_DIR=${FUZZ_DIR:-build-fuzz}
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
shopt -s nullglob
targets=("$FUZZ_DIR"/*_fuzzer)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz-smoke: no fuzz targets in $FUZZ_DIR" >&2
  exit 1
fi
for f in "${targets[@]}"; do
  name=$(basename "$f" _fuzzer)
  corpus="$FUZZ_DIR/corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  for d in "fuzz/seeds/$name" "tests/fixtures/$name"; do
    [ -d "$d" ] && seeds+=("$d")
  done
  dict=()
  [ -f "fuzz/$name.dict" ] && dict=(-dict="fuzz/$name.dict")
  log="$FUZZ_DIR/$name.log"
  echo "fuzz: $name for ${FUZZ_SECONDS}s"
  if ! "$f" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$FUZZ_DIR/$name-" "${dict[@]}" "$corpus" "${seeds[@]}" >"$log" 2>&1; then
    tail -40 "$log"
    echo "fuzz: $name FAILED (log: $log)" >&2
    exit 1
  fi
  grep -E "stat::number_of_executed_units|Done [0-9]+ runs" "$log" | tail -2
done

# The whole set-up on a fresh machine:
#   make test   install what is missing, build from scratch, run every test
#   make run    install what is missing, build, start the window (needs a display)
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
TSAN_DIR ?= build-tsan
FUZZ_DIR ?= build-fuzz
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ROOTS ?= .

FUZZ_SECONDS ?= 60

.PHONY: all deps configure build test run scan asan tsan tidy fuzz fuzz-smoke bench clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# Starts the window. Without a display it stops before building, with one
# line (make's own error line, so nothing follows it).
run:
	$(if $(DISPLAY)$(WAYLAND_DISPLAY)$(QT_QPA_PLATFORM),,$(error make run: no display (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are unset), so the Tessaline window cannot open; 'make scan ROOTS=...' scans without one))
	@$(MAKE) --no-print-directory build
	$(BUILD_DIR)/tessaline

# The headless scanner over ROOTS (make scan ROOTS="/photos /more").
scan: build
	$(BUILD_DIR)/tessaline-scan --format full $(ROOTS)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
asan: deps
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSALINE_SANITIZE=ON -DTESSALINE_BENCH=OFF
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

# The threaded tests under ThreadSanitizer: every GoogleTest case (core and
# pipeline: the hashing pools, the ExifTool runner and reader, the scan
# controller and the metadata stage) and the worker's Qt test. The other
# widget tests run nothing on threads of ours, only Qt's own pool, whose
# uninstrumented locking would drown the run in Qt-internal reports.
# The suppressions (tests/tsan.supp) go through the environment here: the
# GoogleTest cases' ENVIRONMENT property keeps only its first entry.
TSAN_TARGETS = core_tests app_tests scan_worker_test
TSAN_TESTS = \.|^scan_worker_test$$
tsan: deps
	cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSALINE_TSAN=ON -DTESSALINE_BENCH=OFF
	cmake --build $(TSAN_DIR) -j $(JOBS) --target $(TSAN_TARGETS)
	cd $(TSAN_DIR) && TSAN_OPTIONS=suppressions=$(CURDIR)/tests/tsan.supp \
	  ctest --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

# clang-tidy with the checked-in .clang-tidy over every .cpp in src/ (and the
# headers under src/ they include), from the normal build's compile commands.
# Any finding fails the target.
tidy: build
	run-clang-tidy -p $(BUILD_DIR) -j $(JOBS) -quiet '$(CURDIR)/src/.*\.cpp$$'

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSALINE_FUZZ=ON
	cmake --build $(FUZZ_DIR) -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS (default 60), seeded from the fixtures.
fuzz-smoke: fuzz
	FUZZ_DIR=$(FUZZ_DIR) FUZZ_SECONDS=$(FUZZ_SECONDS) bash scripts/fuzz-smoke.sh

bench: build
	@ls $(BUILD_DIR)/*_bench 2>/dev/null || echo "no benchmarks built"

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) $(FUZZ_DIR)

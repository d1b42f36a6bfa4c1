# Queldo: `make run` and `make test` do all the set-up on a fresh Debian 12 machine.
BUILD       ?= build
ASAN_BUILD  ?= build-asan
TSAN_BUILD  ?= build-tsan
FUZZ_BUILD  ?= build-fuzz
BENCH_BUILD ?= build-release
JOBS        ?= $(shell nproc)
GENERATOR   := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
# CI treats warnings as errors.
WERROR      := $(if $(CI),-DQUELDO_WERROR=ON,)

.PHONY: all deps build run gui screenshots test test-sanitize test-thread test-cluster fuzz bench clean

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(WERROR) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@bash scripts/demo.sh $(BUILD)

# The desktop program, on the desktop this is run from.
gui: build
	@$(BUILD)/shell/queldo

# Pictures of every desktop window, taken on a virtual X server with a window
# manager and driven by key presses and clicks (QUELDO_X_DISPLAY=N chooses the
# display; the first free one otherwise).
screenshots: build
	@mkdir -p docs/screenshots
	@python3 scripts/screenshots_x.py $(BUILD) docs/screenshots

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The whole suite again, built by clang with AddressSanitizer and UBSan.
test-sanitize: deps
	@cmake -S . -B $(ASAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug \
	    -DCMAKE_CXX_COMPILER=clang++ -DQUELDO_SANITIZE=ON -DQUELDO_BENCH=OFF $(WERROR) >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	    LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	    ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The job-array script of docs/cluster.md on a single-node Slurm started for it
# (skipped, saying why, where its packages cannot be installed).
test-cluster: build
	@bash scripts/install-deps.sh --cluster || echo "the cluster packages could not be installed" >&2
	@bash tests/cluster/slurm_check.sh $(BUILD); status=$$?; [ $$status -eq 0 ] || [ $$status -eq 77 ]

# The tests of the code that runs threads, built by clang with ThreadSanitizer.
test-thread: deps
	@cmake -S . -B $(TSAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug \
	    -DCMAKE_CXX_COMPILER=clang++ -DQUELDO_TSAN=ON -DQUELDO_BENCH=OFF $(WERROR) >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target test_platform test_analysis test_e2e queldo abfgen
	@TSAN_OPTIONS=halt_on_error=1 ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) \
	    -L '^(platform|analysis|e2e)$$'

# Runs every fuzz target for FUZZ_SECONDS on its seed corpus.
FUZZ_SECONDS ?= 60
fuzz: deps
	@cmake -S . -B $(FUZZ_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_CXX_COMPILER=clang++ -DQUELDO_SANITIZE=ON -DQUELDO_FUZZ=ON \
	    -DQUELDO_TESTS=OFF -DQUELDO_BENCH=OFF $(WERROR) >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@bash scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

bench: deps
	@cmake -S . -B $(BENCH_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DQUELDO_TESTS=OFF >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS)
	@bash scripts/bench.sh $(BENCH_BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD)

# Entry points for developers and CI. `make` alone lists them.
ARGS ?= -test.v -test.bench=.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
# Warnings are errors here, where the compiler is the one the code is kept
# clean for; a user's own cmake line leaves them as warnings.
WERROR ?= ON
# SKIP_DEPS=1: the Debian packages are installed already, or by hand.
SKIP_DEPS ?=
# Build targets for `make build` (default: all of them).
TARGETS ?=
# make bench-compare: the commit to compare the working tree with, and the
# measurements of each (compare.py's U-test asks for 9 or more).
BASE ?= main
COUNT ?= 10

CONFIGURE = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHARDING_WERROR=$(WERROR)
# The sanitizer configurations run the tests only: no benchmarks.
SANITIZED = $(CONFIGURE) -DSHARDING_BUILD_BENCHMARKS=OFF
BUILD_TARGETS = $(if $(TARGETS),--target $(TARGETS))

.PHONY: help run test tidy fuzz deps deps-fuzz build build-asan build-tsan build-fuzz package \
  bench-compare readers clean

help:
	@echo 'make run      install what is missing, build the runner, run build/sharding_runner $$ARGS'
	@echo '              (default ARGS: $(ARGS))'
	@echo 'make test     install what is missing, build the configurations and pass the whole suite:'
	@echo '              build/ (plain), build-asan/ (ASan+UBSan), build-tsan/ (TSan), build-fuzz/'
	@echo '              (short fuzz runs), then clang-tidy'
	@echo 'make build    build the plain configuration in build/ (TARGETS=... for some targets only)'
	@echo 'make tidy     run clang-tidy (.clang-tidy) over every file build/ compiles'
	@echo 'make build-asan, make build-tsan   build one sanitizer configuration'
	@echo 'make fuzz     run every fuzz target for FUZZ_SECONDS (default $(FUZZ_SECONDS)), findings in fuzz-findings/'
	@echo 'make package  build the Debian package of the library in build-package/'
	@echo 'make bench-compare   benchmark BASE (default $(BASE)) against the working tree, COUNT'
	@echo '              (default $(COUNT)) runs each, and print compare.py'"'"'s table with its U-test'
	@echo 'make readers  run the runner to every ending and open its profiles and traces in the'
	@echo '              readers people use (speedscope, the DevTools Performance panel and its'
	@echo '              trace engine, protoc); fails on any warning or error they give'
	@echo '              (needs the npm registry and Chromium)'
	@echo 'make deps     install the Debian packages the build needs (apt-get as root or via sudo)'
	@echo 'make clean    remove the build directories'
	@echo 'Variables: JOBS=N (parallel jobs, default nproc), SKIP_DEPS=1 (packages are there already),'
	@echo '           WERROR=OFF (warnings stay warnings)'

deps:
ifneq ($(SKIP_DEPS),1)
	@bash scripts/install_deps.sh
endif

deps-fuzz:
ifneq ($(SKIP_DEPS),1)
	@bash scripts/install_deps.sh --fuzz
endif

build: deps
	cmake -S . -B build $(CONFIGURE)
	cmake --build build -j $(JOBS) $(BUILD_TARGETS)

build-asan: deps
	cmake -S . -B build-asan $(SANITIZED) -DSHARDING_SANITIZE=address
	cmake --build build-asan -j $(JOBS)

build-tsan: deps
	cmake -S . -B build-tsan $(SANITIZED) -DSHARDING_SANITIZE=thread
	cmake --build build-tsan -j $(JOBS)

# Only the fuzz targets and what they link are built here. Built by clang,
# whose -Wconversion says more than GCC's: warnings stay warnings.
build-fuzz: deps-fuzz
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++-14 -DSHARDING_SANITIZE=fuzzer \
	  -DSHARDING_BUILD_BENCHMARKS=OFF -DSHARDING_WERROR=OFF
	cmake --build build-fuzz -j $(JOBS) --target fuzzers

fuzz: build-fuzz
	bash fuzz/run_fuzzers.sh -t $(FUZZ_SECONDS) -o fuzz-findings build-fuzz

run: TARGETS = sharding_runner
run: build
	build/sharding_runner $(ARGS)

test: build build-asan build-tsan build-fuzz
	cd build && ctest --output-on-failure -j $(JOBS) </dev/null
	cd build-asan && ctest --output-on-failure -j $(JOBS) </dev/null
	cd build-tsan && ctest --output-on-failure -j $(JOBS) -L threads </dev/null
	cd build-fuzz && ctest --output-on-failure -j $(JOBS) -L fuzz </dev/null
	$(MAKE) --no-print-directory tidy SKIP_DEPS=1

# Every source file in build/compile_commands.json (TIDY_FILES=REGEX for
# some) but the allocation and wait hooks: they use GCC-only attribute
# placement and flags (-fno-reorder-blocks-and-partition) that clang can't
# parse. The header filter in .clang-tidy adds our headers. A file found
# clean before is not checked again until it or a header it reads changes
# (scripts/tidy.py says where that is remembered; TIDY_CACHE= turns it off).
TIDY_SKIP = /(alloc_hooks\.cc|wait_hooks_linux\.cc)$$
TIDY_FILES ?= .
TIDY_CACHE_ARG = $(if $(filter undefined,$(origin TIDY_CACHE)),,--cache '$(TIDY_CACHE)')
tidy: build
	python3 scripts/tidy.py -p build -j $(JOBS) --only '$(TIDY_FILES)' --skip '$(TIDY_SKIP)' $(TIDY_CACHE_ARG)

# The library alone, position-independent so that its static archive can go
# into a user's shared library, installed under /usr.
package: deps
	cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DSHARDING_WERROR=$(WERROR) \
	  -DSHARDING_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_POSITION_INDEPENDENT_CODE=ON
	cmake --build build-package -j $(JOBS) --target package

# BASE's tree is exported into build-base/ and its runner built there; the
# two runners' benchmark lines are converted to Google Benchmark's JSON for
# its compare.py (libbenchmark-tools), run by the Python its scipy is for.
COMPARE_PY = /usr/share/benchmark/compare.py
BENCH_ARGS = -test.run=NONE -test.bench=. -test.count=$(COUNT)
bench-compare: TARGETS = sharding_runner
bench-compare: build
	rm -rf build-base && mkdir -p build-base/src
	git archive $(BASE) | tar -x -C build-base/src
	cmake -S build-base/src -B build-base/build $(CONFIGURE)
	cmake --build build-base/build -j $(JOBS) --target sharding_runner
	build-base/build/sharding_runner $(BENCH_ARGS) >build-base/base.txt
	build/sharding_runner $(BENCH_ARGS) >build-base/new.txt
	python3 scripts/bench_to_gbench_json.py build-base/base.txt -o build-base/base.json
	python3 scripts/bench_to_gbench_json.py build-base/new.txt -o build-base/new.json
	/usr/bin/python3 $(COMPARE_PY) benchmarks build-base/base.json build-base/new.json

# The readers' check (scripts/readers/): the runner and the fixture runners
# run to every ending, then each file opened in speedscope (its own page) and
# the DevTools Performance panel (Chromium's own), both in Debian's Chromium
# without a display, in the panel's trace engine and in protoc. npm installs the pinned readers from package-lock.json.
# Left out of `make test`: it needs the npm registry and a browser.
READERS_OUT = build/readers
readers: TARGETS = sharding_runner example_fixture_runner profile_fixture_runner
readers: build
ifneq ($(SKIP_DEPS),1)
	@command -v npm >/dev/null || bash scripts/install_deps.sh nodejs npm
	@bash scripts/install_deps.sh chromium
endif
	cd scripts/readers && npm ci --no-audit --no-fund
	node scripts/readers/endings.mjs build $(READERS_OUT)
	node scripts/readers/check.mjs --shots $(READERS_OUT)/shots $(READERS_OUT)/manifest.json

clean:
	rm -rf build build-asan build-tsan build-fuzz build-package build-base

# Two entry points: `make run` builds and runs the runner, `make test` builds and
# passes the whole suite (plain, ASan+UBSan and TSan configurations, and a
# short run of each fuzz target). `make fuzz` runs every fuzz target for
# FUZZ_SECONDS each and keeps what they find in fuzz-findings/.
ARGS ?= -test.v -test.bench=.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

.PHONY: run test fuzz deps deps-fuzz build build-asan build-tsan build-fuzz clean

deps:
	@bash scripts/install_deps.sh

deps-fuzz:
	@bash scripts/install_deps.sh --fuzz

build: deps
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j $(JOBS)

build-asan: deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHARDING_SANITIZE=address
	cmake --build build-asan -j $(JOBS)

build-tsan: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHARDING_SANITIZE=thread
	cmake --build build-tsan -j $(JOBS)

# Only the fuzz targets and what they link are built here.
build-fuzz: deps-fuzz
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++-14 -DSHARDING_SANITIZE=fuzzer
	cmake --build build-fuzz -j $(JOBS) --target fuzzers

fuzz: build-fuzz
	bash fuzz/run_fuzzers.sh -t $(FUZZ_SECONDS) -o fuzz-findings build-fuzz

run: build
	build/sharding_runner $(ARGS)

test: build build-asan build-tsan build-fuzz
	cd build && ctest --output-on-failure -j $(JOBS) </dev/null
	cd build-asan && ctest --output-on-failure -j $(JOBS) </dev/null
	cd build-tsan && ctest --output-on-failure -j $(JOBS) -L threads </dev/null
	cd build-fuzz && ctest --output-on-failure -j $(JOBS) -L fuzz </dev/null

clean:
	rm -rf build build-asan build-tsan build-fuzz

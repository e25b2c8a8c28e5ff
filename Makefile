# Two entry points: `make run` builds and runs the runner, `make test` builds and
# passes the whole suite (plain, ASan+UBSan and TSan configurations).
ARGS ?= -test.v -test.bench=.
JOBS ?= $(shell nproc)

.PHONY: run test deps build build-asan build-tsan clean

deps:
	@bash scripts/install_deps.sh

build: deps
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j $(JOBS)

build-asan: deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHARDING_SANITIZE=address
	cmake --build build-asan -j $(JOBS)

build-tsan: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHARDING_SANITIZE=thread
	cmake --build build-tsan -j $(JOBS)

run: build
	build/sharding_runner $(ARGS)

test: build build-asan build-tsan
	cd build && ctest --output-on-failure -j $(JOBS) </dev/null
	cd build-asan && ctest --output-on-failure -j $(JOBS) </dev/null
	cd build-tsan && ctest --output-on-failure -j $(JOBS) -L threads </dev/null

clean:
	rm -rf build build-asan build-tsan

# The commands a newcomer runs; see README.md.
#   make test                          install what is missing, build, run every test
#   make test SANITIZE=address,undefined   the same under sanitizers (GPU code on the emulation too)
#   make run                           build and start the live viewer Sondrel on the synthetic camera
#   make install PREFIX=/opt/kav       build and install the SDK (default PREFIX: build/sdk)
#   make bench                         build and run the benchmarks
# Options: BUILD_TYPE=Release|Debug|RelWithDebInfo, GPU_BACKEND=emulation|cuda,
#          LABELS=<regex> (only the tests of those libraries), JOBS=<n>.

BUILD_TYPE ?= Release
GPU_BACKEND ?= emulation
JOBS ?= $(shell nproc)
SANITIZE ?=
LABELS ?=

ifeq ($(SANITIZE),)
BUILD_DIR ?= build
CMAKE_ARGS := -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DKAV_GPU_BACKEND=$(GPU_BACKEND)
else
# The emulation tells the address sanitizer about its fiber switches, and
# device buffers are allocations of their exact size, so kernel overruns
# are reported like host ones.
BUILD_DIR ?= build-sanitize
CMAKE_ARGS := -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAV_SANITIZE=$(SANITIZE) -DKAV_BUILD_BENCH=OFF
endif

PREFIX ?= $(abspath $(BUILD_DIR))/sdk
# Labels are whole names (utils does not also select imuutils); a|b selects both.
CTEST_ARGS := --output-on-failure -j $(JOBS) $(if $(LABELS),-L '^($(LABELS))$$')

.PHONY: deps configure build test run install bench clean

deps:
	scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_ARGS) $(EXTRA_CMAKE_ARGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) $(CTEST_ARGS)

run: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target Sondrel
	scripts/run-sondrel.sh $(BUILD_DIR)

install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

bench: build
	cmake --build $(BUILD_DIR) --target run_benchmarks

clean:
	rm -rf build build-sanitize build-aarch64

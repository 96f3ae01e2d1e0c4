# Entry points: `make run` builds and starts the application, `make test` builds and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all build run test bench fuzz sanitize bootstrap clean

all: build

bootstrap:
	@scripts/bootstrap

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: bootstrap $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	scripts/run $(BUILD)

test: build
	scripts/test $(BUILD)

bench: build
	scripts/bench $(BUILD)

# The fuzz targets, each for FUZZ_SECONDS (make test runs them for 20 s each).
FUZZ_SECONDS ?= 300
fuzz: bootstrap
	scripts/fuzz $(FUZZ_SECONDS) $(BUILD)-fuzz

# The C++ tests under AddressSanitizer + UndefinedBehaviorSanitizer, then ThreadSanitizer.
sanitize: bootstrap
	scripts/sanitize $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD)-fuzz $(BUILD)-asan $(BUILD)-tsan

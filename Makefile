# Thin front over CMake: `make run`, `make test`, `make bench`, `make deps`.
BUILD ?= build
JOBS ?= 2
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test bench sanitize soak format clean

all: build

deps:
	bash scripts/setup

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j$(JOBS)

# With no USB serial adapter present, beside a simulated board (scripts/run).
run: build
	bash scripts/run $(BUILD)

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j$(JOBS)

bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKORVAN_BENCH=ON
	cmake --build build-bench -j$(JOBS)
	cmake --build build-bench --target run-bench

sanitize: deps
	cmake -S . -B build-asan -DKORVAN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build build-asan -j$(JOBS)
	cd build-asan && QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j$(JOBS)

# Long use against the simulated board with random faults (minutes; not part of `make test`).
soak: build
	$(BUILD)/tests/soak/korvan-soak $(SOAK_EXCHANGES)

# C++ files changed since the last commit only: the formatter never touches CMake files.
format:
	git diff --name-only --diff-filter=AM HEAD -- '*.cpp' '*.h' | xargs -r clang-format -i

clean:
	rm -rf $(BUILD) build-bench build-asan

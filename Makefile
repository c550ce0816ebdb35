# Thin front over CMake: `make run`, `make test`, `make install`, `make package`,
# `make bench`, `make deps`. Each installs only the Debian packages it needs.
BUILD ?= build
JOBS ?= 2
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
DESTDIR ?=

# The build's own progress, without make's "Entering/Leaving directory" lines.
MAKEFLAGS += --no-print-directory


# Configures once (later builds re-run CMake themselves when a CMake file changes),
# and again whenever CMAKE_FLAGS are given.
CONFIGURE = test -f $(BUILD)/CMakeCache.txt -a -z "$(CMAKE_FLAGS)" || \
	cmake -S . -B $(BUILD) --log-level=WARNING $(CMAKE_FLAGS)

.PHONY: all deps configure programs build run run-in-session test vmtest bench sanitize soak install uninstall package format format-check clean

all: build

deps:
	@bash scripts/setup all

configure:
	@bash scripts/setup run
	@$(CONFIGURE)

# What `make install` puts in place (the programs, their man pages); `make build`
# builds the rest too (tests and their helpers).
programs: configure
	@bash scripts/build $(BUILD) -j$(JOBS) --target programs

build: configure
	@bash scripts/build $(BUILD) -j$(JOBS)

# With no USB serial adapter present, beside a simulated board (scripts/run). The
# display is checked before anything is installed or built: without a graphical
# session, the same runs on an X server of its own (xvfb-run, installed first), where
# nobody sees the windows but the program and its board run. From a terminal, the
# program gets a process group of its own, so that Ctrl-C reaches it and not make,
# which would call the user's normal way to stop an error.
run:
	@bash scripts/run --check-display || rc=$$?; \
	if [ "$${rc:-0}" -eq 3 ]; then \
	  bash scripts/setup headless || exit 1; \
	  echo "make run: no graphical session (DISPLAY, WAYLAND_DISPLAY); running on Xvfb (xvfb-run -a)"; \
	  exec xvfb-run -a $(MAKE) run-in-session; \
	elif [ "$${rc:-0}" -ne 0 ]; then exit "$$rc"; fi; \
	exec $(MAKE) run-in-session

run-in-session:
	@$(MAKE) programs
	@if [ -t 0 ]; then bash -mc 'bash scripts/run $(BUILD)'; else bash scripts/run $(BUILD); fi || \
	[ $$? -eq 130 ]

# In a private temporary folder, removed however the run ends; prints, after CTest's
# summary, each test case that skipped and why.
test:
	@bash scripts/setup test
	@$(MAKE) build
	@bash scripts/run-tests $(BUILD) -j$(JOBS)

# The scenarios over the kernel's own serial drivers: a QEMU guest with a USB adapter and
# a 16550 whose far sides are simulated boards here (tests/vm/README.md). `make test`
# runs them too once these packages are installed.
vmtest: configure
	@bash scripts/setup vm
	@cmake --build $(BUILD) -j$(JOBS) --target korvan-cli korvan-sim vm_turnaround vm_raw_turnaround vm_program
	@python3 tests/vm/rig.py $(BUILD)

# As root, or as a user (through sudo when the prefix is not the user's; the build stays
# the user's). `make uninstall` removes what the last `make install` from $(BUILD) put in
# place, as its manifest lists it.
install: programs
	@DESTDIR="$(DESTDIR)" bash scripts/install install $(BUILD) "$(PREFIX)"

uninstall:
	@bash scripts/install uninstall $(BUILD)

# build/korvan_<version>_<arch>.deb and build/python3-korvan_<version>_all.deb
package: programs
	@bash scripts/setup package
	@cd $(BUILD) && cpack -G DEB

bench:
	@bash scripts/setup bench
	@cmake -S . -B build-bench --log-level=WARNING -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVAN_BENCH=ON
	@cmake --build build-bench -j$(JOBS)
	@sh scripts/bench build-bench/bench/korvan-bench $(BENCH)

sanitize:
	@bash scripts/setup test
	@cmake -S . -B build-asan --log-level=WARNING -DKORVAN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	@cmake --build build-asan -j$(JOBS)
	@ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	bash scripts/run-tests build-asan -j$(JOBS)

# Long use against the simulated board with random faults (minutes; not part of `make test`).
soak: build
	$(BUILD)/tests/soak/korvan-soak $(SOAK_EXCHANGES)

# C++ files changed since the last commit, and new ones not yet added, only: the formatter
# never touches CMake files.
format:
	@bash scripts/setup format
	{ git diff --name-only --diff-filter=AM HEAD -- '*.cpp' '*.h'; \
	  git ls-files --others --exclude-standard -- '*.cpp' '*.h'; } | xargs -r clang-format -i

# Every C++ file in the tree against .clang-format; fails on any difference (CI runs it).
format-check:
	@bash scripts/setup format
	@git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

clean:
	rm -rf $(BUILD) build-bench build-asan build-fuzz

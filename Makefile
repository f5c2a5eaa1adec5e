# Front door: every target installs what is missing (scripts/setup) and
# builds what is stale.
BUILD ?= build
JOBS ?= $(shell nproc)
ARM_BUILD ?= build-arm
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
SOAK_BUILD ?= build-soak
CMAKE_FLAGS ?=

.PHONY: all setup build test demo arm-check test-armel check-sanitize fuzz-smoke soak bench \
	install uninstall clean

all: build

setup:
	@scripts/setup

build: setup
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# The handset image first: the suite runs it (--image) against the built-in
# player.
test: build arm-check
	scripts/check-includes
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Only what the demo needs (the program, its modules, the tracks), quietly:
# the build's own words are shown only when it fails.
demo: setup
	@log=$$(mktemp) && trap 'rm -f "$$log"' EXIT && \
	  { cmake -S . -B $(BUILD) $(CMAKE_FLAGS) && \
	    cmake --build $(BUILD) -j $(JOBS) --target plinkor fixtures; } >"$$log" 2>&1 || \
	  { cat "$$log"; echo "demo: the build failed (above)" >&2; exit 1; }
	@scripts/demo $(BUILD)

arm-check: setup
	scripts/arm-check $(BUILD)/arm

# The test suite built for armel and run under qemu-arm, compared with the
# host suite of $(BUILD).
test-armel: build
	JOBS=$(JOBS) scripts/test-armel $(BUILD) $(ARM_BUILD)

# The test suite under AddressSanitizer and UndefinedBehaviorSanitizer, and
# the rip, window and kernel tests under ThreadSanitizer.
check-sanitize: setup
	JOBS=$(JOBS) scripts/check-sanitize $(ASAN_BUILD) $(TSAN_BUILD)

# Each libFuzzer target for a few seconds, after the inputs kept in fuzz/corpus.
fuzz-smoke: setup
	JOBS=$(JOBS) scripts/fuzz-smoke $(FUZZ_BUILD)

# Ten hours of emulated time on a headless player with random keys and rips.
soak: setup
	JOBS=$(JOBS) scripts/soak $(SOAK_BUILD)

bench: build
	scripts/bench $(BUILD)

# Into /usr/local, or PREFIX (make install PREFIX=~/.local); DESTDIR stages.
# The handset image goes with it, for --image without a file.
install: build arm-check
	cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX))

# What make install put into the same PREFIX (scripts/uninstall).
uninstall:
	scripts/uninstall $(or $(PREFIX),$(shell sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' \
	  $(BUILD)/CMakeCache.txt 2>/dev/null),/usr/local)

clean:
	rm -rf $(BUILD)

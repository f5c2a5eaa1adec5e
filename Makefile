# Front door: every target installs what is missing (scripts/setup) and
# builds what is stale.
BUILD ?= build
JOBS ?= $(shell nproc)
ARM_BUILD ?= build-arm
CMAKE_FLAGS ?=

.PHONY: all setup build test demo arm-check check-arm bench install clean

all: build

setup:
	@scripts/setup

build: setup
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

test: build
	scripts/check-includes
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	scripts/demo $(BUILD)

arm-check: setup
	scripts/arm-check $(BUILD)/arm

# The test suite built for armel and run under qemu-arm, compared with the
# host suite of $(BUILD).
check-arm: build
	JOBS=$(JOBS) scripts/check-arm $(BUILD) $(ARM_BUILD)

bench: build
	scripts/bench $(BUILD)

# Into /usr/local, or PREFIX (make install PREFIX=~/.local); DESTDIR stages.
install: build
	cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX))

clean:
	rm -rf $(BUILD)

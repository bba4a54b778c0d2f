# The front door. `make test` and `make run ARGS="..."` work on a fresh clone: they set up what is
# missing (scripts/setup-deps.sh, idempotent), configure, build, then test or run.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Paths under the work tree are hashed relative to it, so other clones share cache entries.
export CCACHE_BASEDIR ?= $(CURDIR)
# Debug info would otherwise put the build folder into every hash.
export CCACHE_NOHASHDIR ?= 1

.PHONY: setup setup-test configure build run test tsan bench clean

setup:
	@bash scripts/setup-deps.sh

# Oracles, language servers and MCP clients only the tests use.
setup-test:
	@bash scripts/setup-deps.sh --test

$(BUILD)/build.ninja:
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) 1>&2

configure: setup $(BUILD)/build.ninja

# Build output goes to standard error so that `make run` leaves standard output to the program.
build: configure
	@cmake --build $(BUILD) -j $(JOBS) 1>&2

run: build
	@$(BUILD)/larkspindle $(ARGS)

test: setup-test build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The background job table's tests under ThreadSanitizer; any report fails the run.
tsan: configure
	@cmake --build $(BUILD) -j $(JOBS) --target mcp_job_table_tsan 1>&2
	@TSAN_OPTIONS=halt_on_error=1 $(BUILD)/tests/mcp_job_table_tsan

bench: configure
	@cmake --build $(BUILD) -j $(JOBS) --target larkspindle benches 1>&2
	@bash bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD)

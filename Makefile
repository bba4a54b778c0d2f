# The front door. `make test` and `make run ARGS="..."` work on a fresh clone: they set up what is
# missing (scripts/setup-deps.sh, idempotent), configure, build, then test or run.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Paths under the work tree are hashed relative to it, so other clones share cache entries.
export CCACHE_BASEDIR ?= $(CURDIR)
# Debug info would otherwise put the build folder into every hash.
export CCACHE_NOHASHDIR ?= 1

FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_HARNESSES ?=
# Where `make install` puts the program.
PREFIX ?= /usr/local

.PHONY: setup setup-test configure build run install test goldens tsan bench fuzz-build fuzz clean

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

# The program alone, with the libraries it opens placed beside it; the test binaries wait for `make test`.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target larkspindle 1>&2
	@$(BUILD)/larkspindle $(ARGS)

# The program with the libraries it opens, in $(PREFIX)/lib/larkspindle, and $(PREFIX)/bin/larkspindle
# linking to it (CMakeLists.txt's install rules; DESTDIR is honoured).
install: configure
	@cmake --build $(BUILD) -j $(JOBS) --target larkspindle 1>&2
	@cmake --install $(BUILD) --prefix $(PREFIX) 1>&2

# The fuzz harnesses and the bench programs are built too (not run), so that a change breaking one
# fails here. One build of both lets the benches compile beside the rest.
test: setup-test configure fuzz-build
	@cmake --build $(BUILD) -j $(JOBS) --target all benches 1>&2
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Rewrites every golden file under tests/fixtures from the program: the suite runs with
# LARKSPINDLE_UPDATE_GOLDEN set, under which each golden test writes its file instead of comparing.
# The reviewed diff of the files is the check of an intended change.
goldens: setup-test build
	@LARKSPINDLE_UPDATE_GOLDEN=1 ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The background job table's tests under ThreadSanitizer; any report fails the run.
tsan: configure
	@cmake --build $(BUILD) -j $(JOBS) --target mcp_job_table_tsan 1>&2
	@TSAN_OPTIONS=halt_on_error=1 $(BUILD)/tests/mcp_job_table_tsan

bench: setup-test configure
	@cmake --build $(BUILD) -j $(JOBS) --target larkspindle benches 1>&2
	@bash bench/run.sh $(BUILD)

# libFuzzer harnesses (fuzz/) under clang with AddressSanitizer and UBSan, in a build folder of
# their own. `make fuzz-build` builds them (`make test` does too); `make fuzz` then runs each for
# FUZZ_SECONDS (FUZZ_HARNESSES="parser archive" picks some), which `make test` does not.
fuzz-build:
	@bash scripts/setup-deps.sh --fuzz
	@[ -f $(FUZZ_BUILD)/build.ninja ] || cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_C_COMPILER=clang-16 \
	  -DCMAKE_CXX_COMPILER=clang++-16 -DLARKSPINDLE_BUILD_FUZZ=ON -DLARKSPINDLE_BUILD_TESTS=OFF \
	  -DLARKSPINDLE_BUILD_BENCH=OFF 1>&2
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers 1>&2

fuzz: fuzz-build
	@bash fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_HARNESSES)

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD)

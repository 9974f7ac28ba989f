# Quick start: `make run` builds and runs the demo, `make test` builds and
# runs every test.
BUILD ?= build
PREFIX ?= /usr/local
CMAKE_FLAGS ?=

.PHONY: all build run test install clean packages FORCE

all: build

# The Debian packages that the goals asked for need (debian-packages), checked
# before CMake runs and installed where the user may: the programs' for every
# goal, the test tools' too for test, valgrind and fuzz. NO_INSTALL=1 makes
# the check only report what is missing.
need_packages = tools/need-packages
package_groups = programs $(if $(filter test valgrind fuzz,$(MAKECMDGOALS)),tests) \
  $(filter valgrind fuzz,$(MAKECMDGOALS))

packages:
	@$(need_packages) install $(package_groups)

# Without the test tools, the goals that need only the programs' packages
# configure the programs alone: CMake would stop at GoogleTest.
testing_flag = $(if $(filter tests,$(package_groups)),,$(shell \
  $(need_packages) present tests || echo -DBUILD_TESTING=OFF))
all_cmake_flags = $(strip $(testing_flag) $(CMAKE_FLAGS))

# The flags that configured $(BUILD) are kept in a stamp file there. When
# they change, the build is configured again from a fresh cache, so that a
# flag left out is gone from the build too.
FLAGS_STAMP = $(BUILD)/cmake-flags.txt
quoted_flags = '$(subst ','\'',$(all_cmake_flags))'

$(FLAGS_STAMP): packages FORCE
	@mkdir -p $(BUILD)
	@printf '%s\n' $(quoted_flags) | cmp -s - $@ || printf '%s\n' $(quoted_flags) > $@

$(BUILD)/build.ninja: $(FLAGS_STAMP)
	rm -f $(BUILD)/CMakeCache.txt
	cmake -S . -B $(BUILD) -G Ninja $(all_cmake_flags)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD)

run: build
	examples/demo.sh $(BUILD)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j 8

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# Every directory that the targets here, .ci/run and the tests make: the
# build directories are build/ and build-*/ (build-sanitize, build-fuzz, ...)
# unless BUILD or FUZZ_BUILD name others.
clean:
	rm -rf $(sort $(BUILD) $(FUZZ_BUILD) $(wildcard build build-*) demo)
	find tests bench -name __pycache__ -prune -exec rm -rf {} +

# Fuzzing: builds the libFuzzer targets with clang into $(FUZZ_BUILD), makes
# their seed corpora from the test fixtures and runs each target for
# FUZZ_SECONDS. Crashing inputs land in $(FUZZ_BUILD)/crashes/<target>/.
# Each runs with the malloc limit that the build's FUZZ_MALLOC_LIMIT_MB
# gives (tests/fuzz/CMakeLists.txt), above what kippa lets a stream take,
# so that an out-of-memory report is a fault of kippa's.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = fuzz_header fuzz_extract fuzz_parallel fuzz_map_index fuzz_decompress \
  fuzz_fat_image
FUZZ_DIR = $(abspath $(FUZZ_BUILD))

.PHONY: fuzz
fuzz: packages
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DFUZZ=ON
	cmake --build $(FUZZ_BUILD) --target $(FUZZ_TARGETS)
	python3 tests/fuzz/make_seeds.py $(FUZZ_DIR)/seeds
	set -e; limit=$$(sed -n 's/^FUZZ_MALLOC_LIMIT_MB:STRING=//p' $(FUZZ_DIR)/CMakeCache.txt); \
	for target in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_DIR)/corpus/$$target $(FUZZ_DIR)/crashes/$$target; \
	  $(FUZZ_DIR)/tests/fuzz/$$target -max_total_time=$(FUZZ_SECONDS) \
	    -malloc_limit_mb=$$limit \
	    -artifact_prefix=$(FUZZ_DIR)/crashes/$$target/ \
	    $(FUZZ_DIR)/corpus/$$target $(FUZZ_DIR)/seeds/$$target; \
	done

# The end-to-end suite with both programs run under valgrind (memory errors
# and definite leaks make a program end with status 99).
.PHONY: valgrind
valgrind: build
	cd tests/e2e && KIPPA=$(abspath tests/valgrind/kippa) \
	  NOVIK=$(abspath tests/valgrind/novik) \
	  KIPPA_REAL=$(abspath $(BUILD))/extractor/kippa \
	  NOVIK_REAL=$(abspath $(BUILD))/viewer/novik \
	  python3 -m unittest discover -s . -p 'test_*.py'

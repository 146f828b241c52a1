# Entry points for people and CI. Everything else is CMake.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# A single test, or a set of them: make test TESTS=NetlinkNamespaceTest
TESTS ?=
CTEST = QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 300 -j $(JOBS) \
	$(if $(TESTS),-R '$(TESTS)')

.PHONY: all deps configure build run test test-asan test-tsan bench package fuzz format format-check clean

all: build

deps:
	@./scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# The program and what it needs only: no tests, benchmarks or fuzz replays.
run: configure
	@echo "make run: building the program Corvane (not its tests) in $(BUILD_DIR)/"
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target Corvane
	@./scripts/run-program $(BUILD_DIR)

test: build
	@cd $(BUILD_DIR) && $(CTEST)

# AddressSanitizer with UBSan (any finding fails its test), and
# ThreadSanitizer, each in a build tree of its own.
test-asan:
	@$(MAKE) --no-print-directory test BUILD_DIR=build-asan \
		CMAKE_FLAGS="$(CMAKE_FLAGS) -DCORVANE_SANITIZE=address -DCORVANE_BUILD_BENCHMARKS=OFF"

# Races inside Qt's own libraries are not ours to fix.
test-tsan: export TSAN_OPTIONS = suppressions=$(CURDIR)/scripts/tsan-qt.supp
test-tsan:
	@$(MAKE) --no-print-directory test BUILD_DIR=build-tsan \
		CMAKE_FLAGS="$(CMAKE_FLAGS) -DCORVANE_SANITIZE=thread -DCORVANE_BUILD_BENCHMARKS=OFF"

bench: build
	@./scripts/run-benchmarks $(BUILD_DIR)

# The Debian package of the program, as $(BUILD_DIR)/corvane_<version>_<arch>.deb.
package: build
	@cd $(BUILD_DIR) && cpack -G DEB

# Every fuzzing harness for SECONDS each (default 60), built with clang.
fuzz: deps
	@./scripts/run-fuzz $(or $(SECONDS),60)

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

# Fails, naming the files, when any C++ file is off-format.
format-check:
	@git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

clean:
	@rm -rf $(BUILD_DIR) build-asan build-tsan

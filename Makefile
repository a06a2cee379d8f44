# A thin layer over CMake. `make run` starts the program against the built-in simulated scope;
# `make test` builds everything and passes every test, also in an ASan+UBSan build, and runs
# each fuzz target briefly; `make fuzz` runs each fuzz target for FUZZ_RUNS runs.
# `make install` (PREFIX, DESTDIR) and `make deb` build a release of their own in
# $(RELEASE_BUILD), without the tests, and install or package it stripped.
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
RELEASE_BUILD ?= build-release
PREFIX ?= /usr/local
DESTDIR ?=
# make fuzz: each target until FUZZ_RUNS runs or FUZZ_SECONDS, whichever comes first; the
# defaults give some 1.8e7 runs in all over the 18 targets (README, Fuzzing).
FUZZ_RUNS ?= 1000000
FUZZ_SECONDS ?= 600
FUZZ_CC ?= clang-14
FUZZ_CXX ?= clang++-14
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all build run test test-deps asan fuzz-build fuzz lint bench format clean release \
        install deb

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target harkopix
	HARKOPIX_GPIB=sim $(BUILD)/harkopix

test-deps:
	@tools/install-test-deps

$(ASAN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DHARKOPIX_SANITIZE=ON $(CMAKE_FLAGS)

asan: $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# The fuzz targets: clang's libFuzzer, ASan and UBSan, in a build of their own (fuzz/CMakeLists.txt).
$(FUZZ_BUILD)/CMakeCache.txt:
	@command -v $(FUZZ_CXX) >/dev/null || { echo "$(FUZZ_CXX) is missing: apt-get install" \
	  "clang-14 libclang-rt-14-dev (make test-deps does it as root)" >&2; exit 1; }
	CC=$(FUZZ_CC) CXX=$(FUZZ_CXX) cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DHARKOPIX_FUZZ=ON $(CMAKE_FLAGS)

fuzz-build: $(FUZZ_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

# Each target for FUZZ_RUNS runs (at most FUZZ_SECONDS) on its working corpus in
# $(FUZZ_BUILD)/corpus/, side by side.
fuzz: fuzz-build
	fuzz/run-fuzz --runs $(FUZZ_RUNS) --seconds $(FUZZ_SECONDS) --jobs $(JOBS) \
	  --work $(FUZZ_BUILD)/corpus \
	  --artifacts $(FUZZ_BUILD)/artifacts $(FUZZ_BUILD)/fuzz/*_fuzz

# The layers' include rule, the format, and clang-tidy's checks (.clang-tidy) over src/ and
# tools/, from the compile commands of $(BUILD).
CLANG_FORMAT ?= clang-format-14
RUN_CLANG_TIDY ?= run-clang-tidy-14
lint: build
	tools/check-layers
	$(CLANG_FORMAT) --dry-run -Werror $$(git ls-files '*.cc' '*.h')
	$(RUN_CLANG_TIDY) -p $(BUILD) -quiet -j $(JOBS) '^$(CURDIR)/(src|tools)/.*\.cc$$'

test: test-deps build lint asan
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)
	$(MAKE) fuzz-build
	cd $(FUZZ_BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	bench/run-all

format:
	$(CLANG_FORMAT) -i $$(git ls-files '*.cc' '*.h')

# Configured each time, so that a PREFIX given now is the one the build knows.
release:
	cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release -DHARKOPIX_TESTS=OFF \
	  -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)
	cmake --build $(RELEASE_BUILD) -j $(JOBS)

# harkopix and harkopix-scope stripped, both man pages, the example configuration in
# $(PREFIX)/share/doc/harkopix/; under $(DESTDIR) when it is given (staged installs).
install: release
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE_BUILD) --strip

# The Debian package in $(RELEASE_BUILD) (dpkg-shlibdeps from dpkg-dev computes its Depends).
deb: release
	cd $(RELEASE_BUILD) && cpack -G DEB
	@ls $(RELEASE_BUILD)/*.deb

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(RELEASE_BUILD)

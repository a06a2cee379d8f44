# A thin layer over CMake. `make run` starts the program against the built-in simulated scope;
# `make test` builds everything and passes every test, also in an ASan+UBSan build, and runs
# each fuzz target briefly, and fails when a test left a process behind; `make fuzz` runs each
# fuzz target for FUZZ_RUNS runs.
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

.PHONY: all build run test build-deps test-deps asan fuzz-build fuzz lint bench format clean \
        release install deb

# A build folder counts as configured once CMake has generated its Makefile. A configure that
# failed (a package missing, say) leaves a CMakeCache.txt and no Makefile: the next make
# configures that folder again from a fresh cache instead of tripping over the old one. Before
# CMake runs, the build packages this machine lacks are installed (as root) or named (as another
# user, who gets the apt-get line and no CMake run).
# $(call configure,FOLDER,CMAKE ARGUMENTS)
define configure
	@tools/install-deps --build
	@if [ -e $(1)/CMakeCache.txt ] && [ ! -e $(1)/Makefile ]; then \
	  echo "$(1)/: configuring again, the last configure did not end"; \
	  rm -f $(1)/CMakeCache.txt; fi
	cmake -S . -B $(1) $(2) $(CMAKE_FLAGS)
endef

all: build

$(BUILD)/Makefile:
	$(call configure,$(BUILD),-DCMAKE_BUILD_TYPE=RelWithDebInfo)

build: $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS)

run: $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS) --target harkopix harkopix-scope
	HARKOPIX_GPIB=sim $(BUILD)/harkopix

build-deps:
	@tools/install-deps --build

test-deps:
	@tools/install-deps

$(ASAN_BUILD)/Makefile:
	$(call configure,$(ASAN_BUILD),-DCMAKE_BUILD_TYPE=Debug -DHARKOPIX_SANITIZE=ON)

asan: $(ASAN_BUILD)/Makefile
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# The fuzz targets: clang's libFuzzer, ASan and UBSan, in a build of their own (fuzz/CMakeLists.txt).
$(FUZZ_BUILD)/Makefile:
	@command -v $(FUZZ_CXX) >/dev/null || { echo "$(FUZZ_CXX) is missing: apt-get install" \
	  "clang-14 libclang-rt-14-dev (make test-deps does it as root)" >&2; exit 1; }
	$(call configure,$(FUZZ_BUILD),-DCMAKE_C_COMPILER=$(FUZZ_CC) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHARKOPIX_FUZZ=ON)

fuzz-build: $(FUZZ_BUILD)/Makefile
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

# Each target for FUZZ_RUNS runs (at most FUZZ_SECONDS) on its working corpus in
# $(FUZZ_BUILD)/corpus/, side by side.
fuzz: fuzz-build
	fuzz/run-fuzz --runs $(FUZZ_RUNS) --seconds $(FUZZ_SECONDS) --jobs $(JOBS) \
	  --work $(FUZZ_BUILD)/corpus \
	  --artifacts $(FUZZ_BUILD)/artifacts $(FUZZ_BUILD)/fuzz/*_fuzz

# The layers' include rule, the format, and clang-tidy's checks (.clang-tidy) over src/, tools/
# and tests/, from the compile commands of $(BUILD), and over fuzz/ from those of $(FUZZ_BUILD)
# (configured, with the rpcgen header the fuzz targets include; clang's own build, as $(BUILD)
# never compiles them).
CLANG_FORMAT ?= clang-format-14
RUN_CLANG_TIDY ?= run-clang-tidy-14
lint: build $(FUZZ_BUILD)/Makefile
	tools/check-layers
	$(CLANG_FORMAT) --dry-run -Werror $$(git ls-files '*.cc' '*.h')
	$(RUN_CLANG_TIDY) -p $(BUILD) -quiet -j $(JOBS) '^$(CURDIR)/(src|tools|tests)/.*\.cc$$'
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target harkopix_vxi11_rpc
	$(RUN_CLANG_TIDY) -p $(FUZZ_BUILD) -quiet -j $(JOBS) '^$(CURDIR)/fuzz/.*\.cc$$'

# Every test runs with TEST_CHECKOUT_ROOT naming this checkout, which what it starts inherits;
# the last step fails when a process of this checkout's tests is still running.
TEST_MARK = TEST_CHECKOUT_ROOT=$(CURDIR)
test: test-deps build lint asan
	cd $(BUILD) && $(TEST_MARK) ctest --output-on-failure -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  $(TEST_MARK) ctest --output-on-failure -j $(JOBS)
	$(MAKE) fuzz-build
	cd $(FUZZ_BUILD) && $(TEST_MARK) ctest --output-on-failure -j $(JOBS)
	tools/check-leftover-processes $(CURDIR)

bench: build
	bench/run-all

format:
	$(CLANG_FORMAT) -i $$(git ls-files '*.cc' '*.h')

# Configured each time, so that a PREFIX given now is the one the build knows. Where
# dpkg-buildflags is (Debian and its kin), the release takes the distribution's hardening: stack
# protector, _FORTIFY_SOURCE, format checks, relro, immediate binding and PIE.
BUILDFLAGS := $(if $(shell command -v dpkg-buildflags),DEB_BUILD_MAINT_OPTIONS=hardening=+all \
  dpkg-buildflags)
# Stack clash protection and control-flow protection (hardening-check's last two items), which
# newer dpkg-buildflags add themselves, wherever the compiler takes them on this target.
cxx_takes = $(shell echo 'int main(){}' | $${CXX:-c++} -x c++ $(1) -o /dev/null - 2>/dev/null && \
  echo $(1))
HARDENING := $(if $(BUILDFLAGS),$(call cxx_takes,-fstack-clash-protection) \
  $(call cxx_takes,-fcf-protection))
buildflag = $(if $(BUILDFLAGS),$(shell $(BUILDFLAGS) --get $(1)))
DEBIAN_PACKAGE ?= OFF
release:
	$(call configure,$(RELEASE_BUILD),-DCMAKE_BUILD_TYPE=Release -DHARKOPIX_TESTS=OFF \
	  -DCMAKE_INSTALL_PREFIX=$(PREFIX) -DHARKOPIX_DEBIAN_PACKAGE=$(DEBIAN_PACKAGE) \
	  -DCMAKE_C_FLAGS="$(call buildflag,CPPFLAGS) $(call buildflag,CFLAGS) $(HARDENING)" \
	  -DCMAKE_CXX_FLAGS="$(call buildflag,CPPFLAGS) $(call buildflag,CXXFLAGS) $(HARDENING)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$(call buildflag,LDFLAGS)" \
	  -DCMAKE_SHARED_LINKER_FLAGS="$(call buildflag,LDFLAGS)")
	cmake --build $(RELEASE_BUILD) -j $(JOBS)

# harkopix and harkopix-scope stripped, both man pages, the example configuration in
# $(PREFIX)/share/doc/harkopix/; under $(DESTDIR) when it is given (staged installs).
install: release
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE_BUILD) --strip

# The Debian package in $(RELEASE_BUILD) (dpkg-shlibdeps from dpkg-dev computes its Depends),
# with the files only the package holds (its changelog).
deb: DEBIAN_PACKAGE = ON
deb: release
	cd $(RELEASE_BUILD) && cpack -G DEB
	@ls $(RELEASE_BUILD)/*.deb

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(RELEASE_BUILD)

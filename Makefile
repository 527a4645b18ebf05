# make run   install what is missing, build, and start Havrelin with its own
#            tape tools first on the search path
# make test  install what is missing, build, and run every test, then build
#            again with AddressSanitizer and UndefinedBehaviorSanitizer into
#            build-asan and run every test there too; warnings are errors
#            and last cross-build the tools and their tests for Windows into
#            build-windows and run those under wine (see make windows)
# make package  install what is missing, build, and make the Debian package
#            build/havrelin_VERSION_ARCH.deb, checked with lintian
# make windows  install what is missing, cross-build the window and the three tools for
#            64-bit Windows into build-windows (with the emulated Spectrum,
#            its Z80 core built from Debian's z80ex source package, which
#            apt-get source fetches into build-windows/z80ex), and pack them
#            with their manual pages, Debian's opense-basic ROM and its
#            licence, a read-me for Windows, the README and the licence into
#            build-windows/havrelin-VERSION-win64.zip
BUILD ?= build
SANITIZED_BUILD ?= build-asan
WINDOWS_BUILD ?= build-windows
JOBS ?= $(shell nproc)
TESTS ?= ON

.PHONY: run test build install package windows windows-build windows-test clean

run:
	./scripts/install-deps.sh run
	$(MAKE) build TESTS=OFF
	PATH="$(CURDIR)/$(BUILD)/bin:$$PATH" "$(BUILD)/bin/havrelin"

# Leaks are looked for in our code only: the suppressions name the audio
# libraries, which keep allocations for the life of the process.
SANITIZER_OPTIONS = ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/.ci/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

test:
	./scripts/install-deps.sh test
	$(MAKE) build TESTS=ON WERROR=ON
	cd "$(BUILD)" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)
	$(MAKE) build BUILD="$(SANITIZED_BUILD)" TESTS=ON WERROR=ON SANITIZE=ON
	cd "$(SANITIZED_BUILD)" && $(SANITIZER_OPTIONS) QT_QPA_PLATFORM=offscreen \
		ctest --output-on-failure -j $(JOBS)
	$(MAKE) windows-test

# Programs of the Windows build run under wine in the build folder's own
# prefix, with one wine server kept up for a whole step and ended after it.
# wineboot makes the prefix and starts wine's services first, away from the
# step's output: a service started by a test would keep the output open, and
# whoever reads it would wait for ever.
WINE_ENVIRONMENT = WINEPREFIX="$(CURDIR)/$(WINDOWS_BUILD)/wine" WINEDEBUG=-all
WINE_START = mkdir -p "$(WINDOWS_BUILD)/wine" && $(WINE_ENVIRONMENT) wineserver -p && \
	$(WINE_ENVIRONMENT) wine wineboot </dev/null >/dev/null 2>&1
WINE_STOP = $(WINE_ENVIRONMENT) wineserver -k 2>/dev/null || true

# The Windows tests under wine, each run a second time where the first
# failed: on a loaded machine wine now and then fails to start a test's
# program at all (no output, a hundredth of a second), which says nothing of
# our code; a test that fails twice fails the step. Then the Windows tzxplay played live into a
# PulseAudio null sink, by the Linux live test; then both builds on the same
# tapes, which must give the same bytes; then havrelin.exe driven on an Xvfb
# display against the Linux window's phases.
windows-test:
	$(MAKE) windows-build TESTS=ON WERROR=ON
	$(WINE_START)
	{ (cd "$(WINDOWS_BUILD)" && $(WINE_ENVIRONMENT) ctest --output-on-failure -j $(JOBS) \
	    --repeat until-pass:2) && \
	  HAVRELIN_WINDOWS_TZXPLAY="$(CURDIR)/$(WINDOWS_BUILD)/bin/tzxplay.exe" $(WINE_ENVIRONMENT) \
	    "$(BUILD)/tape/tests/tzxplay_live_test" \
	    --gtest_filter='*UnderWine*:*WinesConsole*:*WindowsTzxplay*' && \
	  $(WINE_ENVIRONMENT) python3 scripts/compare_windows.py --quiet "$(BUILD)/bin" \
	    "$(WINDOWS_BUILD)/bin" examples tape/fuzz/corpus/reader && \
	  $(WINE_ENVIRONMENT) python3 tests/app/windows/window_under_wine.py "$(BUILD)" "$(WINDOWS_BUILD)"; }; \
	status=$$?; $(WINE_STOP); exit $$status

# WERROR and SANITIZE are left to the build folder's cache unless given.
build:
	cmake -S . -B "$(BUILD)" -DHAVRELIN_BUILD_TESTS=$(TESTS) \
		$(if $(WERROR),-DHAVRELIN_WERROR=$(WERROR)) $(if $(SANITIZE),-DHAVRELIN_SANITIZE=$(SANITIZE))
	cmake --build "$(BUILD)" -j $(JOBS)

windows:
	./scripts/install-deps.sh windows
	$(MAKE) windows-build TESTS=OFF
	cd "$(WINDOWS_BUILD)" && cpack

# The toolchain file is read when the folder is first configured. The build
# runs programs under wine: the tests' listing, the manual pages.
windows-build:
	cmake -S . -B "$(WINDOWS_BUILD)" -DCMAKE_TOOLCHAIN_FILE="$(CURDIR)/cmake/mingw-w64.cmake" \
		-DHAVRELIN_BUILD_TESTS=$(TESTS) $(if $(WERROR),-DHAVRELIN_WERROR=$(WERROR))
	$(WINE_START)
	$(WINE_ENVIRONMENT) cmake --build "$(WINDOWS_BUILD)" -j $(JOBS); \
	status=$$?; $(WINE_STOP); exit $$status

install:
	$(MAKE) build TESTS=OFF
	cmake --install "$(BUILD)"

package:
	./scripts/install-deps.sh package
	$(MAKE) build TESTS=OFF
	cd "$(BUILD)" && cpack -G DEB
	lintian --fail-on error "$(BUILD)"/havrelin_*.deb

clean:
	rm -rf "$(BUILD)" "$(SANITIZED_BUILD)" "$(WINDOWS_BUILD)"

# make run   install what is missing, build, and start Havrelin with its own
#            tape tools first on the search path
# make test  install what is missing, build, and run every test, then build
#            again with AddressSanitizer and UndefinedBehaviorSanitizer into
#            build-asan and run every test there too; warnings are errors
# make package  install what is missing, build, and make the Debian package
#            build/havrelin_VERSION_ARCH.deb, checked with lintian
BUILD ?= build
SANITIZED_BUILD ?= build-asan
JOBS ?= $(shell nproc)
TESTS ?= ON

.PHONY: run test build install package clean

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

# WERROR and SANITIZE are left to the build folder's cache unless given.
build:
	cmake -S . -B "$(BUILD)" -DHAVRELIN_BUILD_TESTS=$(TESTS) \
		$(if $(WERROR),-DHAVRELIN_WERROR=$(WERROR)) $(if $(SANITIZE),-DHAVRELIN_SANITIZE=$(SANITIZE))
	cmake --build "$(BUILD)" -j $(JOBS)

install:
	$(MAKE) build TESTS=OFF
	cmake --install "$(BUILD)"

package:
	./scripts/install-deps.sh package
	$(MAKE) build TESTS=OFF
	cd "$(BUILD)" && cpack -G DEB
	lintian --fail-on error "$(BUILD)"/havrelin_*.deb

clean:
	rm -rf "$(BUILD)" "$(SANITIZED_BUILD)"

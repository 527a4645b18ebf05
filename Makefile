# make run   install what is missing, build, and start Havrelin with its own
#            tape tools first on the search path
# make test  install what is missing, build, and run every test
# make package  install what is missing, build, and make the Debian package
#            build/havrelin_VERSION_ARCH.deb, checked with lintian
BUILD ?= build
JOBS ?= $(shell nproc)
TESTS ?= ON

.PHONY: run test build install package clean

run:
	./scripts/install-deps.sh run
	$(MAKE) build TESTS=OFF
	PATH="$(CURDIR)/$(BUILD)/bin:$$PATH" "$(BUILD)/bin/havrelin"

test:
	./scripts/install-deps.sh test
	$(MAKE) build TESTS=ON
	cd "$(BUILD)" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

build:
	cmake -S . -B "$(BUILD)" -DHAVRELIN_BUILD_TESTS=$(TESTS)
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
	rm -rf "$(BUILD)"

# make run   install what is missing, build, and start Havrelin with its own
#            tape tools first on the search path
# make test  install what is missing, build, and run every test
BUILD ?= build
JOBS ?= $(shell nproc)
TESTS ?= ON

.PHONY: run test build install clean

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

clean:
	rm -rf "$(BUILD)"

# make run   install what is missing, build, start geoquill
# make test  install what is missing, build, run every test (unit, store, service, views, window, fuzz)
BUILD      ?= build
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc)
# Warnings fail the build in CI; a local build only shows them.
WERROR     ?= $(if $(CI),ON,OFF)

.PHONY: all deps build fuzz-build run test bench format-check clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DGEOQUILL_WERROR=$(WERROR) -DGEOQUILL_FUZZ_BIN_DIR=$(if $(wildcard $(FUZZ_BUILD)/fuzz/fuzz_config),$(abspath $(FUZZ_BUILD))/fuzz,) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

fuzz-build: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DGEOQUILL_FUZZ_ONLY=ON -DGEOQUILL_WERROR=$(WERROR) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

run: build
	./$(BUILD)/src/app/geoquill

test: fuzz-build
	$(MAKE) --no-print-directory build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: build
	bench/run-all $(BUILD)

# Every C++ file as .clang-format lays it out.
format-check: deps
	git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run --Werror

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD)

# The two commands of the README: `make run` and `make test`. Every target first runs
# scripts/setup, which installs only what is missing.
.PHONY: setup build run test bench demo asan fuzz clean

JOBS ?= $(shell nproc)
# A Node.js that scripts/setup fetched (when the machine's own is missing or too old) comes first.
export PATH := $(CURDIR)/.tools/bin:$(PATH)

setup:
	@scripts/setup

build: setup
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)

run: build
	scripts/run-program build/dev

test: build
	scripts/run-tests build/dev

demo: build
	scripts/run-program build/dev

bench: setup
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	scripts/run-bench build/bench

asan: setup
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan

fuzz: setup
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	scripts/run-fuzz build/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build

# The two commands of the project. Each prepares the machine itself.
.PHONY: demo test bench tsan fuzz setup

setup:
	bash scripts/setup

demo: setup
	bash scripts/demo

test: setup
	bash scripts/test

# Not part of the tests: optimised build of bench/ and a run of it.
bench: setup
	cmake --preset bench && cmake --build --preset bench -j $$(nproc) && ./build/bench/bench/zv_bench && ./build/bench/bench/zv_tx_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true

# The native half again under ThreadSanitizer (`make test` runs it too).
tsan: setup
	cmake --preset tsan && cmake --build --preset tsan -j $$(nproc) && ctest --preset tsan -j $$(nproc)

# Not part of `make test`: every libFuzzer target for ZV_FUZZ_SECONDS (600 by
# default) each, one after the other over all cores (see scripts/fuzz);
# prints executions, speed, coverage and crashes per target.
fuzz: setup
	bash scripts/fuzz

#!/bin/sh
# Builds the parser's libFuzzer target with clang and runs it for a bounded
# number of inputs, seeded with our own frames. Exit 77 (skipped) without clang.
set -eu
src=$1
out=$2
runs=${3:-30000}
command -v clang++ >/dev/null 2>&1 || { echo "clang++ not found: parser fuzzing skipped"; exit 77; }
mkdir -p "$out/corpus"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I "$src/wps/protocol" -I "$src/outside/encrypt/include" \
  "$src/wps/protocol/tests/fuzz_parser.cpp" \
  "$src/wps/protocol/wsc/parser.cpp" "$src/wps/protocol/wsc/keys.cpp" "$src/wps/protocol/wsc/trace.cpp" \
  "$src/outside/encrypt/src/sha256.cpp" "$src/outside/encrypt/src/aes.cpp" \
  "$src/outside/encrypt/src/dh.cpp" "$src/outside/encrypt/src/random.cpp" \
  -o "$out/fuzz_parser"
cp "$src"/wps/protocol/tests/data/fuzz-seeds/* "$out/corpus/" 2>/dev/null || true
"$out/fuzz_parser" -runs="$runs" -max_len=2048 -seed=1 "$out/corpus"

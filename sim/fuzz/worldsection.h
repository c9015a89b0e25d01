// Included first in every source of the fuzz build: the program's own
// writable globals live in sections of their own, apart from libFuzzer's and
// the sanitizers', so that a saved world (worldimage.h) can put them back.
#pragma once
#pragma clang section bss = ".zvworld.bss" data = ".zvworld.data"

// Saved worlds for the driver's fuzz targets. Bringing an adapter up (and,
// for some targets, joining a network) costs far more than the input that
// follows, so a target prepares each kind of world once and every input
// starts from a copy of it.
//
// A world is everything the simulation and the driver keep: the program's
// own globals (the fuzz build puts them in sections of their own, see
// worldsection.h) and every C++ or pool allocation made while world memory
// is in use (the fuzz thread's allocations go to an arena). An image copies
// both, together with the sanitizer's view of the arena, so that restoring
// one gives back the same bytes at the same addresses: an input that runs on
// a restored world does exactly what it would do on a freshly built one.
//
// Arena memory is never handed out twice between restores, and everything
// freed stays poisoned until then, so a use after free is always caught.
// A function-local static first made after an image was taken keeps its
// value across restores, as it would across fresh worlds; one that would
// then point into the arena stops the program, as its memory is reused.
//
// With ZV_FUZZ_FRESH set in the environment no image is kept: each input
// builds its world afresh (the replay test compares the two).
#pragma once

#include <cstddef>

namespace zvfuzz {

// While one is alive, the calling thread's allocations come from world
// memory.
class WorldMemory {
public:
    WorldMemory();
    ~WorldMemory();
    WorldMemory(const WorldMemory&) = delete;
    WorldMemory& operator=(const WorldMemory&) = delete;

private:
    bool was_;
};

// True when worlds are built afresh for each input (ZV_FUZZ_FRESH).
bool FreshWorlds();

// The world `key` names, as `make(key)` left it on a freshly loaded driver
// (what `base` makes, once). The first call for a key builds it from the
// restored base and keeps an image; later calls restore that image. Returns
// what `make` returned, which lives in the world. Under FreshWorlds() every
// call runs `base` and `make`.
void* PreparedWorld(int key, void (*base)(), void* (*make)(int key));

} // namespace zvfuzz

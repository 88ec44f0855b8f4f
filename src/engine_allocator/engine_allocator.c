// The engine's allocations in this process come from the C library's heap, as in the engine's
// own processes (engine_environment.cpp says why). The engine reads its choice from `Malloc`
// once, in its libraries' initialisers, before main. This is a library of its own, listed after
// the engine's in the executable, so the loader runs its initialiser ahead of theirs: the
// executable's own initialisers run after every library's, and what its pre-initialisation
// sets in the environment the C library's initialiser puts back. Plain C, nothing but the C
// library.
#include "engine_allocator/engine_allocator.h"

#include <stdlib.h>

static int chosen;

__attribute__((constructor)) static void choose_allocator(void) {
    if (getenv("Malloc") == NULL && setenv("Malloc", "1", 0) == 0) chosen = 1;
}

__attribute__((visibility("default"))) int velmorian_allocator_chosen(void) { return chosen; }

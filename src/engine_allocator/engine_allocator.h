#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Whether this process's start set `Malloc` (engine_allocator.c): nonzero when it did, zero when
// the user had set it.
int velmorian_allocator_chosen(void);

#ifdef __cplusplus
}
#endif

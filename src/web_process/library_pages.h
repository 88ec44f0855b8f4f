#pragma once
// Letting go of the pages of the loaded libraries' code and read-only data. Plain C, no engine,
// so the program's tests can run it in a process of their own.

#ifdef __cplusplus
extern "C" {
#endif

// Unmaps from this process the pages of every loaded object's (the executable's and each
// library's) segments that are never written: their code and read-only data. The mappings stay,
// and a later touch reads a page back from the page cache or the file. What the loader wrote
// (relocated data made read-only after loading, and all of an object with relocations in its
// code) is left alone: those pages exist nowhere else. Returns the number of segments let go of.
int velmorian_let_go_of_library_pages(void);

#ifdef __cplusplus
}
#endif

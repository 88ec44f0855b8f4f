#define _GNU_SOURCE
#include "web_process/library_pages.h"

#include <elf.h>
#include <link.h>
#include <stdint.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <unistd.h>

// Whether the object's code has relocations, which the loader writes into it.
static int writes_into_its_code(const struct dl_phdr_info* object) {
    for (ElfW(Half) i = 0; i < object->dlpi_phnum; ++i) {
        const ElfW(Phdr)* header = &object->dlpi_phdr[i];
        if (header->p_type != PT_DYNAMIC) continue;
        for (const ElfW(Dyn)* entry = (const ElfW(Dyn)*)(object->dlpi_addr + header->p_vaddr);
             entry->d_tag != DT_NULL; ++entry) {
            if (entry->d_tag == DT_TEXTREL) return 1;
            if (entry->d_tag == DT_FLAGS && (entry->d_un.d_val & DF_TEXTREL)) return 1;
        }
    }
    return 0;
}

// Lets go of the whole pages inside [begin, end).
static int let_go(uintptr_t begin, uintptr_t end) {
    const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    const uintptr_t first = (begin + page - 1) & ~(page - 1);
    const uintptr_t last = end & ~(page - 1);
    return first < last && madvise((void*)first, last - first, MADV_DONTNEED) == 0;
}

static int on_object(struct dl_phdr_info* object, size_t size, void* data) {
    (void)size;
    int* count = data;
    // The vDSO is the kernel's, with no file to read its pages back from.
    const uintptr_t vdso = (uintptr_t)getauxval(AT_SYSINFO_EHDR);
    const uintptr_t headers = (uintptr_t)object->dlpi_phdr;
    if (vdso && headers >= vdso && headers - vdso < (uintptr_t)sysconf(_SC_PAGESIZE)) return 0;
    if (writes_into_its_code(object)) return 0;
    // The loader writes only into the writable segments (relocated data that it makes read-only
    // afterwards lies at the start of one); the others hold the file's bytes as they are.
    for (ElfW(Half) i = 0; i < object->dlpi_phnum; ++i) {
        const ElfW(Phdr)* header = &object->dlpi_phdr[i];
        if (header->p_type != PT_LOAD || (header->p_flags & PF_W)) continue;
        const uintptr_t begin = object->dlpi_addr + header->p_vaddr;
        *count += let_go(begin, begin + header->p_filesz);
    }
    return 0;
}

int velmorian_let_go_of_library_pages(void) {
    int count = 0;
    dl_iterate_phdr(on_object, &count);
    return count;
}

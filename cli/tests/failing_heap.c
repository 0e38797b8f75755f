/* Preloaded into the program by the tests (LD_PRELOAD): refuses one allocation of the C heap, the
 * one numbered VELTRANE_FAIL_ALLOCATION (1 for the first), so that a test can run the program out
 * of memory at any point of its run, in its own code and in the libraries'. With
 * VELTRANE_COUNT_ALLOCATIONS set to a file name, the number of allocations made is written there
 * when the program ends, so that a test knows how many points there are. */
#include <errno.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>

void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);

static atomic_long made;
static long refused = -1;

__attribute__((constructor)) static void read_settings(void) {
    const char* text = getenv("VELTRANE_FAIL_ALLOCATION");
    if (text != NULL) {
        refused = strtol(text, NULL, 10);
    }
}

__attribute__((destructor)) static void write_count(void) {
    const char* name = getenv("VELTRANE_COUNT_ALLOCATIONS");
    if (name != NULL) {
        FILE* file = fopen(name, "w");
        if (file != NULL) {
            fprintf(file, "%ld\n", atomic_load(&made));
            fclose(file);
        }
    }
}

/* Whether the allocation being made is the refused one. */
static int refuse(void) {
    const long number = atomic_fetch_add(&made, 1) + 1;
    if (number == refused) {
        errno = ENOMEM;
        return 1;
    }
    return 0;
}

void* malloc(size_t size) {
    return refuse() ? NULL : __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    return refuse() ? NULL : __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) {
    return refuse() ? NULL : __libc_realloc(block, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    return refuse() ? NULL : __libc_memalign(alignment, size);
}

void* memalign(size_t alignment, size_t size) {
    return refuse() ? NULL : __libc_memalign(alignment, size);
}

int posix_memalign(void** block, size_t alignment, size_t size) {
    if (refuse()) {
        return ENOMEM;
    }
    void* made_block = __libc_memalign(alignment, size);
    if (made_block == NULL) {
        return ENOMEM;
    }
    *block = made_block;
    return 0;
}

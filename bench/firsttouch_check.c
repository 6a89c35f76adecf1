/* Run under the first-touch tool (bench/CMakeLists.txt): a page counts as
 * touched first when nothing touched it since what is mapped there was
 * mapped, whatever lay at its address before. Prints each case that counts
 * wrong and exits 1 if any did. */
#define _GNU_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>
#include <valgrind/valgrind.h>

#include "firsttouch.h"

#define PAGE 4096

/* The pages counted while one byte at `at` is written. */
static __attribute__((noinline)) long Count(volatile char* at) {
    VALGRIND_DO_CLIENT_REQUEST_STMT(QZX_FIRSTTOUCH_START, 0, 0, 0, 0, 0);
    *at = 1;
    return (long)VALGRIND_DO_CLIENT_REQUEST_EXPR(-1, QZX_FIRSTTOUCH_STOP, 0, 0, 0, 0, 0);
}

static char* Map(void* at, size_t pages) {
    void* got = mmap(at, pages * PAGE, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | (at != NULL ? MAP_FIXED_NOREPLACE : 0), -1, 0);
    return got == MAP_FAILED ? NULL : (char*)got;
}

/* Each case touches a page, does something to it and answers the page the
 * counted write goes to. */
static char* StillMapped(void) {
    char* page = Map(NULL, 1);
    if (page != NULL) page[0] = 1;
    return page;
}

static char* MappedAgainAtItsAddress(void) {
    char* page = StillMapped();
    if (page == NULL || munmap(page, PAGE) != 0) return NULL;
    return Map(page, 1);
}

static char* MappedOver(void) {
    char* page = StillMapped();
    if (page == NULL) return NULL;
    void* got =
        mmap(page, PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    return got == MAP_FAILED ? NULL : page;
}

static char* GivenBack(void) {
    char* page = StillMapped();
    return page != NULL && madvise(page, PAGE, MADV_DONTNEED) == 0 ? page : NULL;
}

/* The data segment shrunk below a page and grown again. */
static char* DataSegmentGrownAgain(void) {
    char* base = sbrk(0);
    if (sbrk(3 * PAGE) == (void*)-1) return NULL;
    char* page = (char*)(((uintptr_t)base + PAGE - 1) & ~(uintptr_t)(PAGE - 1));
    page[0] = 1;
    if (sbrk(-3 * PAGE) == (void*)-1 || sbrk(3 * PAGE) == (void*)-1) return NULL;
    return page;
}

/* mremap moves the pages, and what was touched stays touched. */
static char* Moved(void) {
    char* from = StillMapped();
    char* room = Map(NULL, 2);
    if (from == NULL || room == NULL || munmap(room, 2 * PAGE) != 0) return NULL;
    void* to = mremap(from, PAGE, PAGE, MREMAP_MAYMOVE | MREMAP_FIXED, room + PAGE);
    return to == MAP_FAILED ? NULL : (char*)to;
}

int main(void) {
    static const struct {
        const char* name;
        char* (*make)(void);
        long pages;
    } cases[] = {
        {"a page touched before and still mapped", StillMapped, 0},
        {"a page unmapped and mapped again at its address", MappedAgainAtItsAddress, 1},
        {"a page mapped over", MappedOver, 1},
        {"a page given back by MADV_DONTNEED", GivenBack, 1},
        {"a page of the data segment shrunk and grown again", DataSegmentGrownAgain, 1},
        {"a page moved by mremap", Moved, 0},
    };
    if (!RUNNING_ON_VALGRIND) {
        fprintf(stderr, "run this under valgrind --tool=firsttouch\n");
        return 1;
    }
    /* Count's own code and stack, touched once before any case counts. */
    char* warm = StillMapped();
    if (warm == NULL) return 1;
    (void)Count(warm);
    int failed = 0;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        char* page = cases[i].make();
        const long pages = page != NULL ? Count(page) : -2;
        if (pages != cases[i].pages) {
            printf("%s: %ld pages counted, %ld expected\n", cases[i].name, pages, cases[i].pages);
            failed = 1;
        }
    }
    return failed;
}

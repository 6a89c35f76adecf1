/* A valgrind tool that counts the 4 KiB pages a stretch of a program touches
 * first (code run and data read or written), for bench_firstload's page
 * count. A page counts as touched before only when it was touched while what
 * is mapped there now was already mapped: every unmap, every new mapping over
 * an address, a shrinking or growing data segment and an madvise that gives
 * the pages back (MADV_DONTNEED and its kin) forget their pages, as the
 * kernel does, and a mremap moves what the old pages knew with them. (A
 * cache simulator keeps a line by its address alone: a file mapped where the
 * loader's cache file lay before was taken as touched.) What the kernel
 * writes for a system call is not counted; the program's first read of it is.
 *
 * The program asks for the count by client requests (bench/firsttouch.h):
 * START forgets the count and counts from there, STOP answers it.
 *
 * Built by bench/CMakeLists.txt against the tool libraries of Debian's
 * valgrind package; run as `VALGRIND_LIB=<its folder> valgrind
 * --tool=firsttouch PROGRAM...` (the folder also holds links to valgrind's
 * own preloaded core). */
#include "pub_tool_basics.h"
#include "pub_tool_clreq.h"
#include "pub_tool_libcassert.h"
#include "pub_tool_libcbase.h"
#include "pub_tool_machine.h"
#include "pub_tool_mallocfree.h"
#include "pub_tool_tooliface.h"
#include "pub_tool_vkiscnums.h"

#include "firsttouch.h"

#define PAGE_SHIFT 12
/* The pages a program touched, one bit a page, in chunks of 2^18 pages
 * (1 GiB of addresses, 32 KiB of bits) made on first use; 2^18 chunks cover
 * a 48-bit address space. Addresses above it (the vsyscall page) are not
 * counted. */
#define CHUNK_SHIFT 18
#define CHUNK_PAGES ((UWord)1 << CHUNK_SHIFT)
#define CHUNKS ((UWord)1 << 18)
#define PAGES_END (CHUNKS * CHUNK_PAGES)

/* madvise's advice that drops a range's pages (Linux, every architecture). */
#define ADVICE_DONTNEED 4
#define ADVICE_REMOVE 9
#define ADVICE_DONTNEED_LOCKED 24

static UChar* chunks[CHUNKS];
static Bool collecting = False;
static ULong counted = 0;

static Bool IsTouched(UWord page) {
    const UChar* chunk = chunks[page >> CHUNK_SHIFT];
    const UWord bit = page & (CHUNK_PAGES - 1);
    return chunk != NULL && (chunk[bit >> 3] & (1u << (bit & 7))) != 0;
}

static void Mark(UWord page) {
    UChar** chunk = &chunks[page >> CHUNK_SHIFT];
    if (*chunk == NULL) *chunk = VG_(calloc)("firsttouch.chunk", 1, CHUNK_PAGES / 8);
    const UWord bit = page & (CHUNK_PAGES - 1);
    (*chunk)[bit >> 3] |= (UChar)(1u << (bit & 7));
}

static void Clear(UWord page) {
    UChar* chunk = chunks[page >> CHUNK_SHIFT];
    const UWord bit = page & (CHUNK_PAGES - 1);
    if (chunk != NULL) chunk[bit >> 3] &= (UChar) ~(1u << (bit & 7));
}

/* Run before every instruction on a page not yet seen in its block, and
 * before every data access. */
static VG_REGPARM(2) void Touch(Addr address, SizeT size) {
    UWord page = address >> PAGE_SHIFT;
    const UWord last = (address + size - 1) >> PAGE_SHIFT;
    for (; page <= last && page < PAGES_END; ++page) {
        if (IsTouched(page)) continue;
        Mark(page);
        if (collecting) ++counted;
    }
}

/* The pages that [address, address + length) unmaps or maps anew: those
 * that start inside it (a data segment ends anywhere in a page, and the page
 * of its end stays mapped). */
static void Forget(Addr address, SizeT length) {
    if (length == 0) return;
    UWord page = (address + (1u << PAGE_SHIFT) - 1) >> PAGE_SHIFT;
    UWord end = (address + length + (1u << PAGE_SHIFT) - 1) >> PAGE_SHIFT;
    if (end > PAGES_END || end < page) end = PAGES_END;
    while (page < end) {
        /* A chunk never made holds no pages to forget. */
        const UWord chunkEnd = ((page >> CHUNK_SHIFT) + 1) << CHUNK_SHIFT;
        const UWord stop = end < chunkEnd ? end : chunkEnd;
        if (chunks[page >> CHUNK_SHIFT] != NULL)
            for (UWord p = page; p < stop; ++p) Clear(p);
        page = stop;
    }
}

static void ForgetMapped(Addr address, SizeT length, Bool rr, Bool ww, Bool xx, ULong handle) {
    (void)rr;
    (void)ww;
    (void)xx;
    (void)handle;
    Forget(address, length);
}

static void ForgetGrown(Addr address, SizeT length, ThreadId tid) {
    (void)tid;
    Forget(address, length);
}

/* mremap moves the pages themselves: the new place knows what the old one
 * did (the old range is forgotten as it is unmapped). */
static void Moved(Addr from, Addr to, SizeT length) {
    const UWord pages = length >> PAGE_SHIFT;
    const UWord source = from >> PAGE_SHIFT;
    const UWord target = to >> PAGE_SHIFT;
    for (UWord i = 0; i < pages && source + i < PAGES_END && target + i < PAGES_END; ++i) {
        if (IsTouched(source + i))
            Mark(target + i);
        else
            Clear(target + i);
    }
}

static void BeforeSyscall(ThreadId tid, UInt number, UWord* args, UInt count) {
    (void)tid;
    (void)number;
    (void)args;
    (void)count;
}

static void AfterSyscall(ThreadId tid, UInt number, UWord* args, UInt count, SysRes result) {
    (void)tid;
    if (number != __NR_madvise || count < 3 || sr_isError(result)) return;
    if (args[2] == ADVICE_DONTNEED || args[2] == ADVICE_REMOVE || args[2] == ADVICE_DONTNEED_LOCKED)
        Forget(args[0], args[1]);
}

static Bool Request(ThreadId tid, UWord* args, UWord* answer) {
    (void)tid;
    if (args[0] == QZX_FIRSTTOUCH_START) {
        counted = 0;
        collecting = True;
        *answer = 0;
        return True;
    }
    if (args[0] == QZX_FIRSTTOUCH_STOP) {
        collecting = False;
        *answer = (UWord)counted;
        return True;
    }
    return False;
}

static void AddTouch(IRSB* out, IRExpr* address, Int size, IRExpr* guard) {
    IRDirty* call = unsafeIRDirty_0_N(2, "Touch", VG_(fnptr_to_fnentry)(Touch),
                                      mkIRExprVec_2(address, mkIRExpr_HWord((HWord)size)));
    if (guard != NULL) call->guard = guard;
    addStmtToIRSB(out, IRStmt_Dirty(call));
}

static IRSB* Instrument(VgCallbackClosure* closure, IRSB* in, const VexGuestLayout* layout,
                        const VexGuestExtents* extents, const VexArchInfo* archInfo,
                        IRType guestWord, IRType hostWord) {
    (void)closure;
    (void)layout;
    (void)extents;
    (void)archInfo;
    tl_assert(guestWord == hostWord);
    IRSB* out = deepCopyIRSBExceptStmts(in);
    IRTypeEnv* types = in->tyenv;
    /* The pages of the last instruction a call was placed for: within a
     * block, an instruction on the same pages needs none (that call ran). */
    UWord firstPage = 1, lastPage = 0;
    Int i = 0;
    for (; i < in->stmts_used && in->stmts[i]->tag != Ist_IMark; ++i)
        addStmtToIRSB(out, in->stmts[i]);
    for (; i < in->stmts_used; ++i) {
        IRStmt* st = in->stmts[i];
        if (st == NULL || st->tag == Ist_NoOp) continue;
        switch (st->tag) {
            case Ist_IMark: {
                const Addr at = (Addr)st->Ist.IMark.addr;
                const UWord first = at >> PAGE_SHIFT;
                const UWord last = (at + st->Ist.IMark.len - 1) >> PAGE_SHIFT;
                if (first != firstPage || last != lastPage) {
                    AddTouch(out, mkIRExpr_HWord((HWord)at), st->Ist.IMark.len, NULL);
                    firstPage = first;
                    lastPage = last;
                }
                break;
            }
            case Ist_WrTmp: {
                const IRExpr* data = st->Ist.WrTmp.data;
                if (data->tag == Iex_Load)
                    AddTouch(out, data->Iex.Load.addr, sizeofIRType(data->Iex.Load.ty), NULL);
                break;
            }
            case Ist_Store:
                AddTouch(out, st->Ist.Store.addr,
                         sizeofIRType(typeOfIRExpr(types, st->Ist.Store.data)), NULL);
                break;
            case Ist_StoreG: {
                const IRStoreG* store = st->Ist.StoreG.details;
                AddTouch(out, store->addr, sizeofIRType(typeOfIRExpr(types, store->data)),
                         store->guard);
                break;
            }
            case Ist_LoadG: {
                const IRLoadG* load = st->Ist.LoadG.details;
                IRType loaded = Ity_INVALID, widened = Ity_INVALID;
                typeOfIRLoadGOp(load->cvt, &widened, &loaded);
                AddTouch(out, load->addr, sizeofIRType(loaded), load->guard);
                break;
            }
            case Ist_Dirty: {
                const IRDirty* dirty = st->Ist.Dirty.details;
                if (dirty->mFx != Ifx_None) AddTouch(out, dirty->mAddr, dirty->mSize, NULL);
                break;
            }
            case Ist_CAS: {
                const IRCAS* cas = st->Ist.CAS.details;
                Int size = sizeofIRType(typeOfIRExpr(types, cas->dataLo));
                if (cas->dataHi != NULL) size *= 2;
                AddTouch(out, cas->addr, size, NULL);
                break;
            }
            case Ist_LLSC: {
                const IRType type = st->Ist.LLSC.storedata == NULL
                                        ? typeOfIRTemp(types, st->Ist.LLSC.result)
                                        : typeOfIRExpr(types, st->Ist.LLSC.storedata);
                AddTouch(out, st->Ist.LLSC.addr, sizeofIRType(type), NULL);
                break;
            }
            default:
                break;
        }
        addStmtToIRSB(out, st);
    }
    return out;
}

static void AfterOptions(void) {}

static void Finish(Int exitCode) {
    (void)exitCode;
}

static void Start(void) {
    VG_(details_name)("firsttouch");
    VG_(details_version)(NULL);
    VG_(details_description)("the pages a stretch of a program touches first");
    VG_(details_copyright_author)("");
    VG_(details_bug_reports_to)("");
    VG_(details_avg_translation_sizeB)(275);
    VG_(basic_tool_funcs)(AfterOptions, Instrument, Finish);
    VG_(needs_client_requests)(Request);
    VG_(needs_syscall_wrapper)(BeforeSyscall, AfterSyscall);
    VG_(track_new_mem_startup)(ForgetMapped);
    VG_(track_new_mem_mmap)(ForgetMapped);
    VG_(track_new_mem_brk)(ForgetGrown);
    VG_(track_die_mem_brk)(Forget);
    VG_(track_die_mem_munmap)(Forget);
    VG_(track_copy_mem_remap)(Moved);
}

VG_DETERMINE_INTERFACE_VERSION(Start)

// Saved worlds: the arena world memory comes from, the program's world
// sections found in its own ELF file, and images of both. See worldimage.h.
//
// This file's own state must survive restores: it stays out of the world
// sections.
#pragma clang section bss = "" data = ""

#include "worldimage.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <linux/userfaultfd.h>
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <tuple>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

[[noreturn]] void Fatal(const char* what, const char* detail = "")
{
    std::fprintf(stderr, "world image: %s%s%s\n", what, *detail ? ": " : "", detail);
    __sanitizer_print_stack_trace();
    std::abort();
}

// --- copying past the sanitizer ---------------------------------------------
// Globals carry poisoned redzones and the arena poisoned gaps; images copy
// them whole, and the shadow itself, so these copies are not instrumented
// and may not become library calls (the library's copy is checked).

__attribute__((no_sanitize("address", "undefined"), no_builtin("memcpy", "memmove", "memset"))) void
RawCopy(void* to, const void* from, size_t n)
{
    auto* d = static_cast<uint8_t*>(to);
    const auto* s = static_cast<const uint8_t*>(from);
    size_t i = 0;
    if (((reinterpret_cast<uintptr_t>(d) | reinterpret_cast<uintptr_t>(s)) & 7) == 0) {
        for (; i + 8 <= n; i += 8) *reinterpret_cast<uint64_t*>(d + i) = *reinterpret_cast<const uint64_t*>(s + i);
    }
    for (; i < n; ++i) d[i] = s[i];
}

__attribute__((no_sanitize("address"))) uint64_t RawLoad(const void* at)
{
    return *static_cast<const volatile uint64_t*>(at);
}

__attribute__((no_sanitize("address"))) void RawStore(void* at, uint64_t v)
{
    *static_cast<volatile uint64_t*>(at) = v;
}

uint8_t* ShadowOf(const void* p)
{
    static const auto mapping = [] {
        size_t scale = 0, offset = 0;
        __asan_get_shadow_mapping(&scale, &offset);
        return std::make_pair(scale, offset);
    }();
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) >> mapping.first) + mapping.second);
}

size_t ShadowBytes(size_t n)
{
    return n / 8; // ranges here are 16-byte aligned at both ends
}

// --- the arena ----------------------------------------------------------------
// One slot per world, each a gigabyte of reserved address space: a world
// lives in its own slot, so restoring one touches only pages that changed.
// A slot has two areas, for small chunks and the rest: the list nodes a
// pool links its buffers with then share pages with each other, not with
// the buffers, and taking a pool apart (which writes every node) leaves the
// buffers' pages clean.

constexpr size_t kSlots = 16;
constexpr size_t kSlotBytes = size_t(1) << 30;
constexpr size_t kAreas = 2 * kSlots;
constexpr size_t kAreaBytes = kSlotBytes / 2;
constexpr size_t kSmallChunk = 128; // at most, in the small area
// A slot's shadow starts on a page of its own.
constexpr size_t kSlotAlign = size_t(8) * 4096;
constexpr size_t kPoisonStep = size_t(16) << 20;
constexpr size_t kRedzone = 16;
constexpr uint64_t kLive = 0x4556494C444C524Full; // "ORLDLIVE"
// What the heap's allocator leaves in fresh memory (its first 4 KiB), so that
// code reading memory it never wrote behaves the same here.
constexpr uint8_t kFreshByte = 0xBE;
constexpr size_t kFreshFill = 4096;

struct ChunkHeader {
    uint64_t size;
    uint64_t magic;
};
static_assert(sizeof(ChunkHeader) == 16);

// An area of a slot (Area(slot, large)).
struct Slot {
    uint8_t* base = nullptr;
    uint8_t* top = nullptr;
    uint8_t* poisonedTo = nullptr;
    uint8_t* end = nullptr;
};

struct Arena {
    uint8_t* base = nullptr;
    uint8_t* end = nullptr;
    Slot slots[kAreas];
    size_t current = 0; // the slot in use

    bool Holds(const void* p) const
    {
        const auto* b = static_cast<const uint8_t*>(p);
        return b >= base && b < end;
    }
};
Arena g_arena;
thread_local bool t_world = false;

uint8_t* AlignUp(uint8_t* p, size_t a)
{
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + a - 1) & ~(uintptr_t(a) - 1));
}

void ReserveArena()
{
    if (g_arena.base) return;
    const size_t bytes = kSlots * kSlotBytes + kSlotAlign;
    void* m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) Fatal("cannot reserve the world arena");
    // Huge pages would make a one-byte change a two-megabyte restore.
    madvise(m, bytes, MADV_NOHUGEPAGE);
    g_arena.base = AlignUp(static_cast<uint8_t*>(m), kSlotAlign);
    g_arena.end = g_arena.base + kSlots * kSlotBytes;
    for (size_t i = 0; i < kAreas; ++i) {
        Slot& s = g_arena.slots[i];
        s.base = s.top = s.poisonedTo = g_arena.base + i * kAreaBytes;
        s.end = s.base + kAreaBytes;
    }
}

void* ArenaAlloc(size_t n, size_t align)
{
    if (align < 16) align = 16;
    const size_t size = n ? n : 1;
    Slot& a = g_arena.slots[2 * g_arena.current + (size > kSmallChunk ? 1 : 0)];
    uint8_t* user = AlignUp(a.top + sizeof(ChunkHeader), align);
    if (size > kAreaBytes || user + size + kRedzone + 16 > a.end) Fatal("a world's arena slot is exhausted");
    uint8_t* next = AlignUp(user + size, 16) + kRedzone;
    while (a.poisonedTo < next) {
        __asan_poison_memory_region(a.poisonedTo, kPoisonStep);
        a.poisonedTo += kPoisonStep;
    }
    auto* h = reinterpret_cast<ChunkHeader*>(user) - 1;
    RawStore(&h->size, size);
    RawStore(&h->magic, kLive);
    __asan_unpoison_memory_region(user, size);
    std::memset(user, kFreshByte, size < kFreshFill ? size : kFreshFill);
    a.top = next;
    return user;
}

// A freed chunk is told by its poisoned first byte (every chunk has one):
// freeing writes nothing into the chunk's page, which a restore would have
// to copy back.
void ArenaFree(void* p)
{
    auto* h = static_cast<ChunkHeader*>(p) - 1;
    if (RawLoad(&h->magic) != kLive) Fatal("free of a pointer world memory never handed out");
    if (__asan_address_is_poisoned(p)) Fatal("double free of world memory");
    const size_t n = RawLoad(&h->size);
    auto* user = static_cast<uint8_t*>(p);
    __asan_poison_memory_region(user, static_cast<size_t>(AlignUp(user + n, 16) - user));
}

// --- which pages changed ------------------------------------------------------
// The kernel write-protects a slot's used pages and its shadow (userfaultfd
// in asynchronous mode: a write only marks the page) and reports the pages
// written since (the pagemap scan). Without it every restore copies whole
// images.

struct PageRegion {
    uint64_t start, end, categories;
};
struct PageScan {
    uint64_t size, flags, start, end, walkEnd, vec, vecLength, maxPages, categoryInverted, categoryMask,
        categoryAnyofMask, returnMask;
};
constexpr unsigned long kPagemapScan = _IOWR('f', 16, PageScan);
constexpr uint64_t kPageIsWritten = 1u << 1;
constexpr uint64_t kFeatureWpUnpopulated = 1u << 13;
constexpr uint64_t kFeatureWpAsync = 1u << 15;

struct Tracker {
    int uffd = -1;
    int pagemap = -1;
    bool on = false;

    void Start()
    {
        const Arena& a = g_arena;
        uffd = static_cast<int>(syscall(SYS_userfaultfd, O_CLOEXEC | O_NONBLOCK));
        if (uffd < 0) return;
        uffdio_api api{};
        api.api = UFFD_API;
        api.features = kFeatureWpAsync | kFeatureWpUnpopulated;
        pagemap = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
        if (ioctl(uffd, UFFDIO_API, &api) != 0 || pagemap < 0 || !Register(a.base, a.end) ||
            !Register(ShadowOf(a.base), ShadowOf(a.end)) || !Probe(a.base))
            return;
        on = true;
    }
    // Older kernels take the registration but know no scan.
    bool Probe(uint8_t* page)
    {
        uffdio_writeprotect w{};
        w.range.start = reinterpret_cast<uintptr_t>(page);
        w.range.len = 4096;
        w.mode = UFFDIO_WRITEPROTECT_MODE_WP;
        if (ioctl(uffd, UFFDIO_WRITEPROTECT, &w) != 0) return false;
        PageRegion region{};
        PageScan scan{};
        scan.size = sizeof scan;
        scan.start = reinterpret_cast<uintptr_t>(page);
        scan.end = scan.start + 4096;
        scan.vec = reinterpret_cast<uintptr_t>(&region);
        scan.vecLength = 1;
        scan.categoryMask = kPageIsWritten;
        scan.returnMask = kPageIsWritten;
        return ioctl(pagemap, kPagemapScan, &scan) >= 0;
    }
    bool Register(uint8_t* from, uint8_t* to)
    {
        uffdio_register r{};
        r.range.start = reinterpret_cast<uintptr_t>(from);
        r.range.len = static_cast<uint64_t>(to - from);
        r.mode = UFFDIO_REGISTER_MODE_WP;
        return ioctl(uffd, UFFDIO_REGISTER, &r) == 0;
    }
    void Protect(const uint8_t* from, const uint8_t* to)
    {
        if (from >= to) return;
        uffdio_writeprotect w{};
        w.range.start = reinterpret_cast<uintptr_t>(from);
        w.range.len = static_cast<uint64_t>(to - from);
        w.mode = UFFDIO_WRITEPROTECT_MODE_WP;
        if (ioctl(uffd, UFFDIO_WRITEPROTECT, &w) != 0) Fatal("cannot write-protect world pages");
    }
    // Calls back with each run of pages in [from, to) written since it was
    // last protected.
    template <class F>
    void Written(uint8_t* from, uint8_t* to, F&& each)
    {
        PageRegion regions[256];
        while (from < to) {
            PageScan scan{};
            scan.size = sizeof scan;
            scan.start = reinterpret_cast<uintptr_t>(from);
            scan.end = reinterpret_cast<uintptr_t>(to);
            scan.vec = reinterpret_cast<uintptr_t>(regions);
            scan.vecLength = 256;
            scan.categoryMask = kPageIsWritten;
            scan.returnMask = kPageIsWritten;
            const long n = ioctl(pagemap, kPagemapScan, &scan);
            if (n < 0) Fatal("cannot scan the world's pages");
            for (long i = 0; i < n; ++i)
                each(reinterpret_cast<uint8_t*>(regions[i].start), reinterpret_cast<uint8_t*>(regions[i].end));
            from = reinterpret_cast<uint8_t*>(scan.walkEnd);
        }
    }
};
Tracker g_tracker;

// --- the program's world sections and its function-local statics -----------

struct Range {
    uint8_t* at;
    size_t size;
};

// A function-local static (or other object with a guard): the guard itself
// lies outside the world sections.
struct Guarded {
    const uint8_t* guard;
    uint8_t* object;
    size_t size;
    std::string name;
};

struct Layout {
    std::vector<Range> sections;
    size_t bytes = 0;
    std::vector<Guarded> guarded;
};

int FirstObject(struct dl_phdr_info* info, size_t, void* out)
{
    *static_cast<uintptr_t*>(out) = info->dlpi_addr;
    return 1; // the program itself comes first
}

bool ReadAt(int fd, void* to, size_t n, off_t at)
{
    auto* p = static_cast<uint8_t*>(to);
    while (n > 0) {
        const ssize_t got = pread(fd, p, n, at);
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
        at += got;
    }
    return true;
}

Layout LoadLayout()
{
    Layout l;
    uintptr_t bias = 0;
    dl_iterate_phdr(FirstObject, &bias);
    const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fatal("cannot read the program's own file");
    Elf64_Ehdr eh{};
    if (!ReadAt(fd, &eh, sizeof eh, 0) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_shentsize != sizeof(Elf64_Shdr))
        Fatal("the program's own file is not the ELF it should be");
    std::vector<Elf64_Shdr> sh(eh.e_shnum);
    if (!ReadAt(fd, sh.data(), sh.size() * sizeof(Elf64_Shdr), static_cast<off_t>(eh.e_shoff)))
        Fatal("cannot read the program's section headers");
    auto readSection = [&](const Elf64_Shdr& s) {
        std::vector<char> b(s.sh_size);
        if (!ReadAt(fd, b.data(), b.size(), static_cast<off_t>(s.sh_offset))) Fatal("cannot read a section");
        return b;
    };
    const std::vector<char> names = readSection(sh[eh.e_shstrndx]);
    std::vector<size_t> worldIndex;
    size_t symtab = 0;
    for (size_t i = 0; i < sh.size(); ++i) {
        const char* name = &names[sh[i].sh_name];
        if (std::strcmp(name, ".zvworld.data") == 0 || std::strcmp(name, ".zvworld.bss") == 0) {
            l.sections.push_back({reinterpret_cast<uint8_t*>(bias + sh[i].sh_addr), sh[i].sh_size});
            l.bytes += sh[i].sh_size;
            worldIndex.push_back(i);
        }
        if (sh[i].sh_type == SHT_SYMTAB) symtab = i;
    }
    if (l.sections.empty()) Fatal("the program has no world sections (built without worldsection.h?)");
    if (!symtab) Fatal("the program has no symbol table");
    const std::vector<char> symbols = readSection(sh[symtab]);
    const std::vector<char> strings = readSection(sh[sh[symtab].sh_link]);
    close(fd);
    const auto* syms = reinterpret_cast<const Elf64_Sym*>(symbols.data());
    const size_t count = symbols.size() / sizeof(Elf64_Sym);
    auto inWorld = [&](const Elf64_Sym& s) {
        for (size_t i : worldIndex)
            if (s.st_shndx == i) return true;
        return false;
    };
    std::unordered_map<std::string, const Elf64_Sym*> objects;
    for (size_t i = 0; i < count; ++i)
        if (ELF64_ST_TYPE(syms[i].st_info) == STT_OBJECT && inWorld(syms[i])) objects[&strings[syms[i].st_name]] = &syms[i];
    for (size_t i = 0; i < count; ++i) {
        const char* name = &strings[syms[i].st_name];
        if (std::strncmp(name, "_ZGV", 4) != 0) continue;
        auto it = objects.find(std::string("_Z") + (name + 4));
        if (it == objects.end()) continue;
        l.guarded.push_back({reinterpret_cast<const uint8_t*>(bias + syms[i].st_value),
                             reinterpret_cast<uint8_t*>(bias + it->second->st_value), it->second->st_size, it->first});
    }
    return l;
}

Layout& TheLayout()
{
    static Layout l = LoadLayout();
    return l;
}

// --- images ---------------------------------------------------------------------
// Slot 0 holds the freshly loaded driver (the base); each world is built from
// a restored base in a slot of its own. A world keeps using storage of the
// base (a container a driver reload clears keeps its buffer), so an image
// holds its copy of the base slot as well as its own.

// An area of a slot as an image holds it: its bytes up to its top, and
// their shadow.
struct SlotCopy {
    size_t slot = 0; // the area, in fact
    uint8_t* top = nullptr;
    std::vector<uint8_t> data;
    std::vector<uint8_t> shadow;
};

struct Image {
    size_t id = 0; // its place in g_images
    std::vector<uint8_t> sections;
    std::vector<SlotCopy> slots;
    std::vector<bool> guardSet;
    void* world = nullptr;
};

// Image work allocates; none of it may land in world memory.
class OutsideWorld {
public:
    OutsideWorld() : was_(t_world) { t_world = false; }
    ~OutsideWorld() { t_world = was_; }

private:
    bool was_;
};

// Kept to the end: the leak check at exit comes after static destructors.
std::vector<Image*>& g_images = *new std::vector<Image*>; // [0] is the base
std::map<int, size_t> g_worlds;          // key -> image
size_t g_owner[kAreas];                  // whose copy each slot holds, but for pages written since
// Pages in which two images' copies of a slot differ: (from, to, slot) ->
// page numbers of the data and of the shadow.
std::map<std::tuple<size_t, size_t, size_t>, std::pair<std::vector<size_t>, std::vector<size_t>>> g_diffs;

std::vector<size_t> PagesThatDiffer(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    std::vector<size_t> pages;
    const size_t longer = a.size() > b.size() ? a.size() : b.size();
    for (size_t at = 0; at < longer; at += 4096) {
        const size_t n = longer - at < 4096 ? longer - at : 4096;
        const bool same = at + n <= a.size() && at + n <= b.size() && std::memcmp(&a[at], &b[at], n) == 0;
        if (!same) pages.push_back(at / 4096);
    }
    return pages;
}

SlotCopy CopySlot(size_t j)
{
    const Slot& a = g_arena.slots[j];
    SlotCopy c;
    c.slot = j;
    c.top = a.top;
    const size_t used = static_cast<size_t>(a.top - a.base);
    c.data.resize(used);
    RawCopy(c.data.data(), a.base, used);
    c.shadow.resize(ShadowBytes(used));
    RawCopy(c.shadow.data(), ShadowOf(a.base), c.shadow.size());
    if (g_tracker.on) {
        g_tracker.Protect(a.base, AlignUp(a.top, 4096));
        g_tracker.Protect(ShadowOf(a.base), AlignUp(ShadowOf(a.top), 4096));
    }
    return c;
}

Image* Take(void* world)
{
    OutsideWorld outside;
    Layout& l = TheLayout();
    auto* img = new Image;
    img->id = g_images.size();
    img->sections.resize(l.bytes);
    size_t at = 0;
    for (const Range& r : l.sections) {
        RawCopy(&img->sections[at], r.at, r.size);
        at += r.size;
    }
    img->slots.push_back(CopySlot(0));
    img->slots.push_back(CopySlot(1));
    if (g_arena.current != 0) {
        img->slots.push_back(CopySlot(2 * g_arena.current));
        img->slots.push_back(CopySlot(2 * g_arena.current + 1));
    }
    for (const SlotCopy& c : img->slots) g_owner[c.slot] = img->id;
    for (const Guarded& g : l.guarded) img->guardSet.push_back(*g.guard != 0);
    img->world = world;
    g_images.push_back(img);
    return img;
}

// Pages written again and again (the clock's queue, the adapter's state) are
// left unprotected and copied back every time: a copy costs less than the
// fault that would mark them written. The count per page of restores that
// found it written:
std::unordered_map<const uint8_t*, uint8_t> g_writes;
constexpr uint8_t kHot = 4;

// Makes [from, from + saved.size()) hold `saved` again: the pages written
// since they were last protected and the pages listed in `differ`, or
// everything without the tracker.
void PutBack(uint8_t* from, const std::vector<uint8_t>& saved, const std::vector<size_t>& differ)
{
    uint8_t* const to = from + saved.size();
    if (!g_tracker.on) {
        RawCopy(from, saved.data(), saved.size());
        return;
    }
    std::vector<std::pair<uint8_t*, uint8_t*>> runs;
    auto add = [&](uint8_t* a, uint8_t* b) {
        if (!runs.empty() && runs.back().second == a)
            runs.back().second = b;
        else
            runs.emplace_back(a, b);
    };
    g_tracker.Written(from, AlignUp(to, 4096), add);
    for (size_t page : differ) add(from + page * 4096, from + (page + 1) * 4096);
    uint8_t* cold = nullptr; // start of a run of pages to protect again
    auto protect = [&](uint8_t* upTo) {
        if (cold) g_tracker.Protect(cold, upTo);
        cold = nullptr;
    };
    for (auto [a, b] : runs) {
        uint8_t* const end = b < to ? b : to;
        if (a < end) RawCopy(a, saved.data() + (a - from), static_cast<size_t>(end - a));
        for (uint8_t* page = a; page < b; page += 4096) {
            uint8_t& n = g_writes[page];
            if (n < kHot) ++n;
            if (n >= kHot) {
                protect(page);
            } else if (!cold) {
                cold = page;
            }
        }
        protect(b);
    }
}

void Restore(const Image& img)
{
    OutsideWorld outside;
    Layout& l = TheLayout();
    // Statics first made since the image keep their value.
    std::vector<std::pair<const Guarded*, std::vector<uint8_t>>> late;
    for (size_t i = 0; i < l.guarded.size(); ++i) {
        const Guarded& g = l.guarded[i];
        if (img.guardSet[i] || *g.guard == 0) continue;
        for (size_t w = 0; w + 8 <= g.size; w += 8) {
            const auto* v = reinterpret_cast<const uint8_t*>(RawLoad(g.object + w));
            if (g_arena.Holds(v))
                Fatal("a static first made during an input holds world memory; make it before the image",
                      g.name.c_str());
        }
        std::vector<uint8_t> keep(g.size);
        RawCopy(keep.data(), g.object, g.size);
        late.emplace_back(&g, std::move(keep));
    }
    size_t at = 0;
    for (const Range& r : l.sections) {
        RawCopy(r.at, &img.sections[at], r.size);
        at += r.size;
    }
    for (auto& [g, keep] : late) RawCopy(g->object, keep.data(), g->size);
    for (const SlotCopy& c : img.slots) {
        const size_t j = c.slot;
        Slot& a = g_arena.slots[j];
        static const std::pair<std::vector<size_t>, std::vector<size_t>> kSame;
        const auto* differ = &kSame;
        if (g_owner[j] != img.id) {
            const auto key = std::make_tuple(g_owner[j], img.id, j);
            auto it = g_diffs.find(key);
            if (it == g_diffs.end()) {
                const SlotCopy* o = nullptr;
                for (const SlotCopy& each : g_images[g_owner[j]]->slots)
                    if (each.slot == j) o = &each;
                it = g_diffs.emplace(key, std::make_pair(PagesThatDiffer(o->data, c.data), PagesThatDiffer(o->shadow, c.shadow)))
                         .first;
            }
            differ = &it->second;
        }
        PutBack(a.base, c.data, differ->first);
        PutBack(ShadowOf(a.base), c.shadow, differ->second);
        if (a.top > c.top) __asan_poison_memory_region(c.top, static_cast<size_t>(a.top - c.top));
        a.top = c.top;
        g_owner[j] = img.id;
    }
    g_arena.current = img.slots.back().slot / 2;
}

bool FreshFromEnvironment()
{
    static const bool fresh = std::getenv("ZV_FUZZ_FRESH") != nullptr;
    return fresh;
}

} // namespace

namespace zvfuzz {

WorldMemory::WorldMemory() : was_(t_world)
{
    if (FreshFromEnvironment()) return;
    if (!g_arena.base) {
        TheLayout(); // read before any world exists
        ReserveArena();
        // ZV_FUZZ_NO_PAGE_TRACKER: restore whole images, as where the kernel
        // cannot report written pages (the tests run both ways).
        if (!std::getenv("ZV_FUZZ_NO_PAGE_TRACKER")) g_tracker.Start();
        if (!g_tracker.on && !std::getenv("ZV_FUZZ_NO_PAGE_TRACKER"))
            std::fprintf(stderr, "world image: the kernel does not report written pages; restores copy whole images\n");
    }
    t_world = true;
}

WorldMemory::~WorldMemory()
{
    t_world = was_;
}

bool FreshWorlds()
{
    return FreshFromEnvironment();
}

void* PreparedWorld(int key, void (*base)(), void* (*make)(int key))
{
    if (FreshWorlds()) {
        base();
        return make(key);
    }
    if (!t_world) Fatal("worlds are prepared inside WorldMemory");
    auto it = g_worlds.find(key);
    if (it != g_worlds.end()) {
        Restore(*g_images[it->second]);
        return g_images[it->second]->world;
    }
    if (g_images.empty()) {
        g_arena.current = 0;
        base();
        Take(nullptr);
    } else {
        Restore(*g_images[0]);
    }
    if (g_worlds.size() + 1 >= kSlots) Fatal("more worlds than slots");
    g_arena.current = g_worlds.size() + 1;
    void* world = make(key);
    Image* img = Take(world);
    {
        OutsideWorld outside;
        g_worlds[key] = img->id;
    }
    if (std::getenv("ZV_FUZZ_IMAGE_SIZES"))
        std::fprintf(stderr, "world image %d: %zu bytes of globals, %zu of the base's arena, %zu of its own\n", key,
                     img->sections.size(), img->slots[0].data.size() + img->slots[1].data.size(),
                     img->slots[2].data.size() + img->slots[3].data.size());
    return world;
}

} // namespace zvfuzz

// Large shadow ranges made addressable again would otherwise be handed back
// to the kernel and mapped anew, out of the page tracker's sight.
extern "C" const char* __asan_default_options()
{
    // The worlds' arena is no heap LeakSanitizer scans: what only world
    // memory refers to would look lost. The harness checks the driver's
    // pool and requests itself when each world is taken down.
    return "clear_shadow_mmap_threshold=1099511627776:detect_leaks=0";
}

// --- allocation -------------------------------------------------------------------
// Every C++ allocation of the program comes here: the fuzz thread's go to the
// arena while world memory is in use. A block from before world memory that
// world code frees is left alone: the images still refer to it.

namespace {

void* Allocate(size_t n, size_t align, bool nothrow)
{
    if (t_world) return ArenaAlloc(n, align);
    void* p = nullptr;
    if (align <= alignof(std::max_align_t)) {
        p = std::malloc(n ? n : 1);
    } else if (posix_memalign(&p, align, n ? n : 1) != 0) {
        p = nullptr;
    }
    if (!p && !nothrow) throw std::bad_alloc();
    return p;
}

void Release(void* p)
{
    if (!p) return;
    if (g_arena.Holds(p)) {
        ArenaFree(p);
        return;
    }
    if (t_world) return;
    std::free(p);
}

} // namespace

void* operator new(size_t n) { return Allocate(n, 0, false); }
void* operator new[](size_t n) { return Allocate(n, 0, false); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return Allocate(n, 0, true); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return Allocate(n, 0, true); }
void* operator new(size_t n, std::align_val_t a) { return Allocate(n, static_cast<size_t>(a), false); }
void* operator new[](size_t n, std::align_val_t a) { return Allocate(n, static_cast<size_t>(a), false); }
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return Allocate(n, static_cast<size_t>(a), true);
}
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return Allocate(n, static_cast<size_t>(a), true);
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }

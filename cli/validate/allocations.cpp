// The bundle's allocator calls, counted: its relocations of the allocator's
// names (JUMP_SLOT and GLOB_DAT, which is how a shared module reaches a
// function it does not define) are rewritten to the wrappers here.
#include "allocations.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

namespace velto::cli::validate {

namespace {

enum Family { kMalloc, kNew, kNewArray, kFamilies };
const char* const kFamilyNames[kFamilies] = {"malloc", "operator new", "operator new[]"};

struct Block {
    std::size_t size;
    Family family;
};

// Blocks the bundle allocated and has not freed, since the window began.
// Only the bundle's calls come here, so the map's own allocations are not
// counted (the validator's calls go to the allocator directly).
std::mutex g_mutex;
std::unordered_map<std::uintptr_t, Block> g_blocks;
bool g_watching = false;

std::uintptr_t key(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

void noted(void* p, std::size_t size, Family family)
{
    if (!p) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_watching) g_blocks[key(p)] = Block{size, family};
}

void forgotten(std::uintptr_t k)
{
    if (!k) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_blocks.erase(k);
}

extern "C" {
void* counted_malloc(std::size_t n)
{
    void* p = std::malloc(n);
    noted(p, n, kMalloc);
    return p;
}
void* counted_calloc(std::size_t count, std::size_t n)
{
    void* p = std::calloc(count, n);
    noted(p, count * n, kMalloc);
    return p;
}
void* counted_realloc(void* old, std::size_t n)
{
    // Forgotten first: once realloc has run, the old address means nothing.
    // (A realloc that fails keeps the old block, which then goes unseen.)
    forgotten(key(old));
    void* p = std::realloc(old, n);
    noted(p, n, kMalloc);
    return p;
}
void counted_free(void* p)
{
    forgotten(key(p));
    std::free(p);
}
}

void* counted_new(std::size_t n)
{
    void* p = ::operator new(n);
    noted(p, n, kNew);
    return p;
}
void* counted_new_array(std::size_t n)
{
    void* p = ::operator new[](n);
    noted(p, n, kNewArray);
    return p;
}
void* counted_new_nothrow(std::size_t n, const std::nothrow_t& t) noexcept
{
    void* p = ::operator new(n, t);
    noted(p, n, kNew);
    return p;
}
void* counted_new_array_nothrow(std::size_t n, const std::nothrow_t& t) noexcept
{
    void* p = ::operator new[](n, t);
    noted(p, n, kNewArray);
    return p;
}
void counted_delete(void* p) noexcept
{
    forgotten(key(p));
    ::operator delete(p);
}
void counted_delete_array(void* p) noexcept
{
    forgotten(key(p));
    ::operator delete[](p);
}
void counted_delete_sized(void* p, std::size_t) noexcept { counted_delete(p); }
void counted_delete_array_sized(void* p, std::size_t) noexcept { counted_delete_array(p); }

struct Wrapper {
    const char* name;
    void* to;
};
const Wrapper kWrappers[] = {
    {"malloc", reinterpret_cast<void*>(&counted_malloc)},
    {"calloc", reinterpret_cast<void*>(&counted_calloc)},
    {"realloc", reinterpret_cast<void*>(&counted_realloc)},
    {"free", reinterpret_cast<void*>(&counted_free)},
    {"_Znwm", reinterpret_cast<void*>(&counted_new)},
    {"_Znam", reinterpret_cast<void*>(&counted_new_array)},
    {"_ZnwmRKSt9nothrow_t", reinterpret_cast<void*>(&counted_new_nothrow)},
    {"_ZnamRKSt9nothrow_t", reinterpret_cast<void*>(&counted_new_array_nothrow)},
    {"_ZdlPv", reinterpret_cast<void*>(&counted_delete)},
    {"_ZdaPv", reinterpret_cast<void*>(&counted_delete_array)},
    {"_ZdlPvm", reinterpret_cast<void*>(&counted_delete_sized)},
    {"_ZdaPvm", reinterpret_cast<void*>(&counted_delete_array_sized)},
};

#if defined(__x86_64__)
constexpr std::uint32_t kJumpSlot = R_X86_64_JUMP_SLOT, kGlobDat = R_X86_64_GLOB_DAT;
#elif defined(__aarch64__)
constexpr std::uint32_t kJumpSlot = R_AARCH64_JUMP_SLOT, kGlobDat = R_AARCH64_GLOB_DAT;
#endif

#if defined(__x86_64__) || defined(__aarch64__)
// The loader leaves most of a module's dynamic addresses relocated in place;
// one it did not is still an offset from the module's base.
std::uintptr_t address(const link_map* lm, ElfW(Addr) a) { return a < lm->l_addr ? lm->l_addr + a : a; }

void point(std::uintptr_t slot, void* to)
{
    const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    void* start = reinterpret_cast<void*>(slot & ~(page - 1));
    // The table may be read-only once relocated (RELRO); this child is the
    // case's alone, so it stays writable.
    if (::mprotect(start, page, PROT_READ | PROT_WRITE) != 0) return;
    std::memcpy(reinterpret_cast<void*>(slot), &to, sizeof to);
}

// Rewrites the module's relocations of the allocator; the number rewritten.
int redirect(const link_map* lm)
{
    const ElfW(Sym)* symbols = nullptr;
    const char* strings = nullptr;
    const ElfW(Rela)* tables[2] = {nullptr, nullptr};
    std::size_t sizes[2] = {0, 0};
    for (const ElfW(Dyn)* d = lm->l_ld; d->d_tag != DT_NULL; ++d) {
        switch (d->d_tag) {
        case DT_SYMTAB: symbols = reinterpret_cast<const ElfW(Sym)*>(address(lm, d->d_un.d_ptr)); break;
        case DT_STRTAB: strings = reinterpret_cast<const char*>(address(lm, d->d_un.d_ptr)); break;
        case DT_JMPREL: tables[0] = reinterpret_cast<const ElfW(Rela)*>(address(lm, d->d_un.d_ptr)); break;
        case DT_PLTRELSZ: sizes[0] = d->d_un.d_val; break;
        case DT_RELA: tables[1] = reinterpret_cast<const ElfW(Rela)*>(address(lm, d->d_un.d_ptr)); break;
        case DT_RELASZ: sizes[1] = d->d_un.d_val; break;
        default: break;
        }
    }
    if (!symbols || !strings) return 0;
    int rewritten = 0;
    for (int t = 0; t < 2; ++t) {
        if (!tables[t]) continue;
        for (std::size_t i = 0; i < sizes[t] / sizeof(ElfW(Rela)); ++i) {
            const ElfW(Rela)& r = tables[t][i];
            const std::uint32_t type = ELF64_R_TYPE(r.r_info);
            if (type != kJumpSlot && type != kGlobDat) continue;
            const char* name = strings + symbols[ELF64_R_SYM(r.r_info)].st_name;
            for (const Wrapper& w : kWrappers)
                if (std::strcmp(name, w.name) == 0) {
                    point(lm->l_addr + r.r_offset, w.to);
                    ++rewritten;
                }
        }
    }
    return rewritten;
}
#endif

}  // namespace

AllocationWatch::AllocationWatch(const std::string& path)
{
#if defined(__x86_64__) || defined(__aarch64__)
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) {
        why_ = "the bundle is not loaded";
        return;
    }
    link_map* lm = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &lm) != 0 || !lm) {
        why_ = "the bundle's link map cannot be read";
    } else {
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_watching = true;
        }
        // A bundle that never calls the allocator has nothing to rewrite,
        // and nothing to leak through it.
        redirect(lm);
    }
    ::dlclose(handle);
#else
    (void)path;
    why_ = "the allocator's calls cannot be followed on this processor";
#endif
}

// The wrappers stay in place for the child's life (the bundle may still
// free a block); the blocks they note are kept until the next begin().
AllocationWatch::~AllocationWatch() = default;

void AllocationWatch::begin()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_blocks.clear();
}

std::vector<std::string> AllocationWatch::outstanding() const
{
    std::size_t count[kFamilies] = {}, bytes[kFamilies] = {};
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (const auto& [p, b] : g_blocks) {
            ++count[b.family];
            bytes[b.family] += b.size;
        }
    }
    std::vector<std::string> texts;
    for (int f = 0; f < kFamilies; ++f)
        if (count[f])
            texts.push_back(std::to_string(count[f]) + (count[f] == 1 ? " block of " : " blocks of ") +
                            std::to_string(bytes[f]) + " bytes allocated through " + kFamilyNames[f]);
    return texts;
}

}  // namespace velto::cli::validate

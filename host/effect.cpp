// The reference host's loading: a bundle opened with dlopen, or an entry
// point linked into the program.
#include <dlfcn.h>

#include <stdexcept>
#include <utility>

#include "velto_host.h"

namespace velto::host {

Effect Effect::load(const std::string& path, int dlopen_flags)
{
    int flags = dlopen_flags ? dlopen_flags : (RTLD_NOW | RTLD_LOCAL);
    dlerror();
    void* handle = dlopen(path.c_str(), flags);
    if (!handle) {
        const char* why = dlerror();
        throw std::runtime_error("cannot load plug-in '" + path + "': " + (why ? why : "unknown error"));
    }
    Effect e;
    e.library_ = std::shared_ptr<void>(handle, [](void* h) { dlclose(h); });
    e.path_ = path;
    dlerror();
    void* entry = dlsym(handle, "EntryPointFunc");
    if (!entry) {
        const char* why = dlerror();
        throw std::runtime_error("plug-in '" + path + "' has no EntryPointFunc: " +
                                 (why ? why : "the symbol is null"));
    }
    e.entry_ = reinterpret_cast<PF_EntryPointFunc>(entry);
    return e;
}

Effect Effect::linked(PF_EntryPointFunc entry, std::string name)
{
    if (!entry) throw std::invalid_argument("linked effect '" + name + "' has a null entry point");
    Effect e;
    e.entry_ = entry;
    e.path_ = std::move(name);
    return e;
}

void* Effect::symbol(const char* name) const
{
    if (!library_ || !name) return nullptr;
    return dlsym(library_.get(), name);
}

}  // namespace velto::host

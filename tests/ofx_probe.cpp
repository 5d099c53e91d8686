// Opens an OpenFX binary as a host does and prints what it offers, one line
// a plug-in after the count: its API and version, identifier, version, and
// whether it gives both of its functions. Nothing is called but the two
// exported functions.
// usage: ofx_probe BINARY
#include <dlfcn.h>

#include <cstdio>

#include "ofx_api.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: ofx_probe BINARY\n");
        return 2;
    }
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "ofx_probe: %s\n", dlerror());
        return 1;
    }
    auto count = reinterpret_cast<OfxGetNumberOfPluginsFunc>(dlsym(lib, kOfxGetNumberOfPluginsName));
    auto get = reinterpret_cast<OfxGetPluginFunc>(dlsym(lib, kOfxGetPluginName));
    if (!count || !get) {
        std::fprintf(stderr, "ofx_probe: %s lacks %s\n", argv[1], !count ? kOfxGetNumberOfPluginsName : kOfxGetPluginName);
        return 1;
    }
    const int n = count();
    std::printf("%d\n", n);
    for (int i = 0; i < n; ++i) {
        const OfxPlugin* p = get(i);
        if (!p) {
            std::printf("(none)\n");
            continue;
        }
        std::printf("%s %d %s %u.%u %s\n", p->pluginApi ? p->pluginApi : "(null)", p->apiVersion,
                    p->pluginIdentifier ? p->pluginIdentifier : "(null)", p->pluginVersionMajor,
                    p->pluginVersionMinor, p->setHost && p->mainEntry ? "entry" : "no-entry");
    }
    // One past the last is no plug-in.
    if (get(n)) std::printf("plug-in %d exists\n", n);
    return 0;
}

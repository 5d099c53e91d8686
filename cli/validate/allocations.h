// What a bundle allocates itself, through malloc, calloc, realloc and
// operator new, and does not free, inside a case's child. The bundle's own
// calls to the allocator (its entries in the global offset table) are
// pointed at counting wrappers, which then call the allocator the bundle
// would have called; nothing else in the process is touched, so a sanitizer's
// allocator still sees every block.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace velto::cli::validate {

class AllocationWatch {
public:
    // Watches the bundle at PATH, which this process has loaded. Without a
    // way to (an unknown target, a bundle not loaded) it watches nothing,
    // and why() says so.
    explicit AllocationWatch(const std::string& path);
    ~AllocationWatch();
    AllocationWatch(const AllocationWatch&) = delete;
    AllocationWatch& operator=(const AllocationWatch&) = delete;

    bool watching() const { return why_.empty(); }
    const std::string& why() const { return why_; }
    // Forgets the blocks seen so far: a window starts.
    void begin();
    // What the bundle allocated since begin() and has not freed, one text
    // for each allocator ("2 blocks of 96 bytes allocated through malloc"),
    // empty when everything was freed.
    std::vector<std::string> outstanding() const;

private:
    std::string why_;
};

}  // namespace velto::cli::validate

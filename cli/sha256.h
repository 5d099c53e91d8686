// SHA-256 (FIPS 180-4), for the checksums a manifest records: of texts, and
// of whole files read in blocks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velto::cli {

class Sha256 {
public:
    Sha256();
    void add(const void* data, std::size_t size);
    void add(std::string_view text) { add(text.data(), text.size()); }
    // The digest as 64 lower-case hex digits; the object is spent then.
    std::string hex();

private:
    void block(const unsigned char* p);
    std::uint32_t h_[8];
    unsigned char buffer_[64];
    std::size_t used_ = 0;
    std::uint64_t length_ = 0;  // bytes added
};

std::string sha256_hex(std::string_view text);

struct FileSum {
    std::uint64_t bytes = 0;
    std::string sha256;
};
// The size and SHA-256 of the regular file at PATH; throws RunError
// "cannot read 'PATH': WHY" when it cannot be read or is not a regular file.
FileSum sum_file(const std::string& path);

}  // namespace velto::cli

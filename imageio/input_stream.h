// Inputs that can be read only once, front to back: standard input, a FIFO,
// a character device. Their first bytes are read ahead to choose the reader
// (see sniff.h) and then given again: PNG is decoded straight from the
// stream; every other format is first copied into a private temporary file
// (OpenImageIO's readers seek), which is unlinked as soon as it is made, so
// no name of it is ever left behind, even by a killed process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace velto::imageio {

struct CloseFile {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

class StreamInput {
public:
    // Reads the first bytes of FD (owned, closed with this object, when
    // OWNED). NAME is the input as the user gave it, for messages ("-").
    // Throws FileError when FD cannot be read.
    StreamInput(int fd, bool owned, std::string name);
    ~StreamInput();
    StreamInput(const StreamInput&) = delete;
    StreamInput& operator=(const StreamInput&) = delete;

    // The bytes read ahead: kSniffBytes, or all of a shorter stream.
    const std::string& head() const { return head_; }
    // A stream giving head() and then the rest of the input; once only.
    std::unique_ptr<std::FILE, CloseFile> replay();
    // Copies head() and the rest of the input into a private temporary
    // file (in $TMPDIR, else /tmp) and returns a name that opens it
    // (/proc/self/fd/N), valid while this object lives. An input of more
    // than LIMIT bytes is refused with LIMIT_REASON. Once only.
    std::string spool(std::uint64_t limit, const std::string& limit_reason);

private:
    int fd_;
    bool owned_;
    std::string name_;
    std::string head_;
    bool used_ = false;
    int spool_fd_ = -1;
};

}  // namespace velto::imageio

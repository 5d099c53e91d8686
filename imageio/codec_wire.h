// What velto-host and its codec helper (velto-codec) say to each other over
// their socket: messages of a kind letter and a body of fields, each
// preceded by its length, with at most one descriptor passed alongside.
// Pixels never travel here: they lie in a shared memory file (memfd) whose
// descriptor is passed once and mapped by both sides.
//
// Every read is bounded: a message longer than kMaxMessage, a field that
// runs past its message's end or a short read is an error, never an
// allocation on a length the peer chose.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "convert.h"
#include "image_metadata.h"

namespace velto::imageio::wire {

// ICC profiles and texts are the largest things sent; 64 MB holds any a
// file can reasonably carry.
constexpr std::uint32_t kMaxMessage = 64u << 20;

// The codec helper's descriptor for its end of the socket.
constexpr int kSocketFd = 3;

struct WireError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The peer closed its end (a crash or an exit shows as this).
struct PeerGone : WireError {
    using WireError::WireError;
};

class Writer {
public:
    explicit Writer(char kind) { bytes_.push_back(kind); }
    Writer& u64(std::uint64_t v);
    Writer& str(const std::string& s);
    Writer& bytes(const void* data, std::size_t size);
    Writer& meta(const ImageMetadata& m);
    // What a file's values are and what reading them lost (convert.h), and
    // --colorspace's choice.
    Writer& encoding(const Encoding& e);
    Writer& colour(const ColourChoice& c);
    const std::vector<char>& data() const { return bytes_; }

private:
    std::vector<char> bytes_;
};

class Reader {
public:
    explicit Reader(std::vector<char> bytes) : bytes_(std::move(bytes)) {}
    char kind() const { return bytes_.empty() ? '\0' : bytes_[0]; }
    std::uint64_t u64();
    std::string str();
    ImageMetadata meta();
    Encoding encoding();
    ColourChoice colour();

private:
    const char* take(std::size_t n);
    std::vector<char> bytes_;
    std::size_t at_ = 1;
};

// No whole message came before the deadline.
struct TimedOut : WireError {
    using WireError::WireError;
};

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

struct Message {
    Reader body;
    int fd = -1;  // a descriptor that came with it, owned by the receiver; -1: none
};

// Sends MESSAGE on SOCKET, with FD alongside when it is not -1. Throws
// PeerGone when the peer has closed, WireError on other failures.
void send(int socket, const Writer& message, int fd = -1);
// Receives one message, waiting until DEADLINE at most (forever when it is
// empty). Throws PeerGone at the end of the stream, TimedOut, or WireError
// on a malformed one.
Message receive(int socket, const Deadline& deadline = {});

}  // namespace velto::imageio::wire

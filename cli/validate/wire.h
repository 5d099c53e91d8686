// The case child's messages to the validator: what is sent and how it is
// read, in one place.
//
// The channel is a socket pair of packets, one message a packet: the case's
// key, a tab, a tag, a tab, the text (its own line breaks and tabs turned
// into spaces). The key is drawn afresh for every case and lives only in
// the memory of the validator and of the case's child, so a bundle that
// writes to the descriptors it was given cannot make a message the
// validator takes. The child's end is closed on exec and, in every process
// forked from the child, at once after the fork, so nothing the bundle
// starts keeps it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace velto::cli::wire {

// The tags a case sends.
constexpr char kStep = 'S';  // what the case does now
constexpr char kFail = 'F';  // something went wrong
constexpr char kNote = 'N';  // a note for the pass line
constexpr char kLeft = 'L';  // something the case left behind
constexpr char kDone = 'D';  // the case ran to its end
constexpr char kWatch = 'W';  // the watch of files written (writes.h), or why there is none

// The longest text a message carries; longer ones are cut with "...".
constexpr std::size_t kMaxText = 16384;

// A new key for one case.
std::string new_key();

// One message as it travels.
std::string encode(const std::string& key, char tag, const std::string& text);

struct Message {
    char tag;
    std::string text;
};

// The message in PACKET, or nothing when it does not carry KEY.
std::optional<Message> decode(const std::string& key, const char* packet, std::size_t size);

// The child's end of the channel. There is one a process.
class Sender {
public:
    Sender(int fd, std::string key);
    void send(char tag, const std::string& text) const;
    // A message that carries a descriptor of the child's along.
    void send_descriptor(char tag, const std::string& text, int fd) const;

private:
    std::string key_;
};

}  // namespace velto::cli::wire

// The case child's messages to the validator: what is sent and how it is
// read, in one place. A message is one line: a tag, a tab, the text, with
// the text's own line breaks and tabs turned into spaces.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace velto::cli::wire {

// The tags a case sends.
constexpr char kStep = 'S';  // what the case does now
constexpr char kFail = 'F';  // something went wrong
constexpr char kNote = 'N';  // a note for the pass line
constexpr char kDone = 'D';  // the case ran to its end

// One message as it travels.
std::string encode(char tag, const std::string& text);

struct Message {
    char tag;  // '?' for a line without one
    std::string text;
};

// Reads messages out of the bytes of the channel as they come.
class Reader {
public:
    // Appends the messages completed by DATA to OUT.
    void feed(const char* data, std::size_t size, std::vector<Message>& out);

private:
    std::string pending_;
};

}  // namespace velto::cli::wire

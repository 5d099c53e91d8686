// The case child's messages to the validator: the Probe writes them, the
// Reader reads them.
#include "wire.h"

#include <unistd.h>

#include <cerrno>

#include "case.h"

namespace velto::cli {

namespace wire {

std::string encode(char tag, const std::string& text)
{
    std::string line;
    line.reserve(text.size() + 3);
    line += tag;
    line += '\t';
    for (char c : text) line += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
    line += '\n';
    return line;
}

void Reader::feed(const char* data, std::size_t size, std::vector<Message>& out)
{
    pending_.append(data, size);
    for (std::size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        const char tag = line.empty() ? '?' : line[0];
        out.push_back(Message{tag, line.size() > 2 ? line.substr(2) : std::string()});
    }
}

}  // namespace wire

void Probe::send(char tag, const std::string& text)
{
    const std::string line = wire::encode(tag, text);
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // the parent is gone: nobody to tell
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void Probe::step(const std::string& what)
{
    step_ = what;
    send(wire::kStep, what);
}

void Probe::fail(const std::string& what, bool add_step)
{
    ++failures_;
    send(wire::kFail, step_.empty() || !add_step ? what : what + " [" + step_ + "]");
}

void Probe::note(const std::string& what)
{
    send(wire::kNote, what);
}

void Probe::done()
{
    send(wire::kDone, "");
}

}  // namespace velto::cli

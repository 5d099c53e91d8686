// The case child's messages to the validator: the Probe sends them through
// the Sender, the child runner decodes them.
#include "wire.h"

#include <pthread.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "case.h"

namespace velto::cli {

namespace wire {

namespace {

// The child's end; -1 in a process forked from the child, which must not
// speak for the case.
int g_channel = -1;

extern "C" void close_in_forked_child()
{
    if (g_channel >= 0) ::close(g_channel);
    g_channel = -1;
}

}  // namespace

std::string new_key()
{
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error(std::string("cannot draw a key for a case: ") + std::strerror(errno));
        got += static_cast<std::size_t>(n);
    }
    std::string key;
    for (unsigned char b : bytes) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", b);
        key += hex;
    }
    return key;
}

std::string encode(const std::string& key, char tag, const std::string& text)
{
    std::string packet;
    packet.reserve(key.size() + std::min(text.size(), kMaxText) + 6);
    packet += key;
    packet += '\t';
    packet += tag;
    packet += '\t';
    const std::size_t keep = text.size() > kMaxText ? kMaxText : text.size();
    for (std::size_t i = 0; i < keep; ++i) {
        const char c = text[i];
        packet += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
    }
    if (keep < text.size()) packet += "...";
    return packet;
}

std::optional<Message> decode(const std::string& key, const char* packet, std::size_t size)
{
    const std::size_t head = key.size() + 3;
    if (size < head || std::memcmp(packet, key.data(), key.size()) != 0 || packet[key.size()] != '\t' ||
        packet[key.size() + 2] != '\t')
        return std::nullopt;
    return Message{packet[key.size() + 1], std::string(packet + head, size - head)};
}

Sender::Sender(int fd, std::string key) : key_(std::move(key))
{
    g_channel = fd;
    ::pthread_atfork(nullptr, nullptr, close_in_forked_child);
}

void Sender::send(char tag, const std::string& text) const
{
    if (g_channel < 0) return;
    const std::string packet = encode(key_, tag, text);
    // One packet a message: it arrives whole or not at all.
    while (::send(g_channel, packet.data(), packet.size(), MSG_NOSIGNAL) < 0)
        if (errno != EINTR) return;  // the parent is gone: nobody to tell
}

void Sender::send_descriptor(char tag, const std::string& text, int fd) const
{
    if (g_channel < 0) return;
    std::string packet = encode(key_, tag, text);
    iovec data{packet.data(), packet.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &data;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    while (::sendmsg(g_channel, &msg, MSG_NOSIGNAL) < 0)
        if (errno != EINTR) return;
}

}  // namespace wire

void Probe::step(const std::string& what)
{
    step_ = what;
    sender_.send(wire::kStep, what);
}

void Probe::fail(const std::string& what, bool add_step)
{
    ++failures_;
    sender_.send(wire::kFail, step_.empty() || !add_step ? what : what + " [" + step_ + "]");
}

void Probe::note(const std::string& what)
{
    sender_.send(wire::kNote, what);
}

void Probe::left(const std::string& what)
{
    sender_.send(wire::kLeft, what);
}

void Probe::done()
{
    sender_.send(wire::kDone, "");
}

}  // namespace velto::cli

#include "codec_wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velto::imageio::wire {

Writer& Writer::u64(std::uint64_t v)
{
    for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return *this;
}

Writer& Writer::bytes(const void* data, std::size_t size)
{
    u64(size);
    const char* p = static_cast<const char*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
    return *this;
}

Writer& Writer::str(const std::string& s) { return bytes(s.data(), s.size()); }

// Each optional field: a presence flag, then its value.
Writer& Writer::meta(const ImageMetadata& m)
{
    u64(m.gamma ? 1 : 0);
    if (m.gamma) bytes(&*m.gamma, sizeof(double));
    u64(m.chromaticities ? 1 : 0);
    if (m.chromaticities) bytes(m.chromaticities->data(), sizeof(double) * 8);
    u64(m.srgb_intent ? 1 : 0);
    if (m.srgb_intent) u64(static_cast<std::uint64_t>(*m.srgb_intent));
    str(m.icc_name);
    bytes(m.icc.data(), m.icc.size());
    u64(m.resolution ? 1 : 0);
    if (m.resolution) {
        bytes(&m.resolution->x, sizeof(double));
        bytes(&m.resolution->y, sizeof(double));
        u64(m.resolution->per_metre ? 1 : 0);
    }
    u64(m.texts.size());
    for (const auto& [keyword, text] : m.texts) str(keyword).str(text);
    return *this;
}

const char* Reader::take(std::size_t n)
{
    if (n > bytes_.size() - at_) throw WireError("a message from the codec helper ends early");
    const char* p = bytes_.data() + at_;
    at_ += n;
    return p;
}

std::uint64_t Reader::u64()
{
    const char* p = take(8);
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    return v;
}

std::string Reader::str()
{
    const std::uint64_t n = u64();
    if (n > bytes_.size()) throw WireError("a message from the codec helper ends early");
    const char* p = take(static_cast<std::size_t>(n));
    return std::string(p, static_cast<std::size_t>(n));
}

namespace {

double read_double(Reader& r)
{
    const std::string s = r.str();
    if (s.size() != sizeof(double)) throw WireError("a malformed number from the codec helper");
    double d = 0;
    std::memcpy(&d, s.data(), sizeof d);
    return d;
}

}  // namespace

Writer& Writer::encoding(const Encoding& e)
{
    u64(static_cast<std::uint64_t>(e.depth)).str(e.space);
    u64((e.linear ? 1u : 0u) | (e.converted ? 2u : 0u) | (e.managed ? 4u : 0u));
    return u64(e.clamped);
}

Writer& Writer::colour(const ColourChoice& c) { return u64(static_cast<std::uint64_t>(c.mode)).str(c.name); }

Encoding Reader::encoding()
{
    Encoding e;
    const std::uint64_t depth = u64();
    if (depth > static_cast<std::uint64_t>(Depth::f32)) throw WireError("a depth from the codec helper is not one");
    e.depth = static_cast<Depth>(depth);
    e.space = str();
    const std::uint64_t flags = u64();
    e.linear = (flags & 1) != 0;
    e.converted = (flags & 2) != 0;
    e.managed = (flags & 4) != 0;
    e.clamped = u64();
    return e;
}

ColourChoice Reader::colour()
{
    ColourChoice c;
    const std::uint64_t mode = u64();
    if (mode > static_cast<std::uint64_t>(ColourChoice::Mode::named))
        throw WireError("a colour choice from velto-host is not one");
    c.mode = static_cast<ColourChoice::Mode>(mode);
    c.name = str();
    return c;
}

ImageMetadata Reader::meta()
{
    ImageMetadata m;
    if (u64()) m.gamma = read_double(*this);
    if (u64()) {
        const std::string s = str();
        if (s.size() != sizeof(double) * 8) throw WireError("malformed chromaticities from the codec helper");
        std::array<double, 8> c{};
        std::memcpy(c.data(), s.data(), s.size());
        m.chromaticities = c;
    }
    if (u64()) m.srgb_intent = static_cast<int>(u64() & 3);
    m.icc_name = str();
    const std::string icc = str();
    m.icc.assign(icc.begin(), icc.end());
    if (u64()) {
        ImageMetadata::Resolution r;
        r.x = read_double(*this);
        r.y = read_double(*this);
        r.per_metre = u64() != 0;
        m.resolution = r;
    }
    const std::uint64_t texts = u64();
    for (std::uint64_t i = 0; i < texts; ++i) {
        std::string keyword = str();
        std::string text = str();
        m.texts.emplace_back(std::move(keyword), std::move(text));
    }
    return m;
}

void send(int socket, const Writer& message, int fd)
{
    const std::vector<char>& body = message.data();
    if (body.size() > kMaxMessage) throw WireError("a message for the codec helper is too long");
    char head[4];
    const auto n = static_cast<std::uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) head[i] = static_cast<char>((n >> (8 * i)) & 0xff);

    // The descriptor rides with the length, so the receiver has it as soon
    // as it knows a message is there.
    iovec iov{head, sizeof head};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    auto fail = [](int e) {
        if (e == EPIPE || e == ECONNRESET) throw PeerGone("the codec helper closed its socket");
        throw WireError(std::string("cannot talk to the codec helper: ") + std::strerror(e));
    };
    ssize_t sent = 0;
    do sent = sendmsg(socket, &msg, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent < 0) fail(errno);
    std::size_t done_head = static_cast<std::size_t>(sent);
    while (done_head < sizeof head) {
        const ssize_t w = ::send(socket, head + done_head, sizeof head - done_head, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) fail(errno);
        done_head += static_cast<std::size_t>(w);
    }
    std::size_t done = 0;
    while (done < body.size()) {
        const ssize_t w = ::send(socket, body.data() + done, body.size() - done, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) fail(errno);
        done += static_cast<std::size_t>(w);
    }
}

namespace {

// Waits until SOCKET is readable or DEADLINE passes.
void wait_readable(int socket, const Deadline& deadline)
{
    for (;;) {
        int ms = -1;
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) throw TimedOut("the codec helper did not answer in time");
            ms = static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30));
        }
        pollfd p{socket, POLLIN, 0};
        const int r = poll(&p, 1, ms);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) throw WireError(std::string("cannot wait for the codec helper: ") + std::strerror(errno));
        if (r > 0) return;
    }
}

// Reads exactly SIZE bytes, taking a descriptor that comes along into FD.
void read_exactly(int socket, char* data, std::size_t size, const Deadline& deadline, int* fd)
{
    std::size_t done = 0;
    while (done < size) {
        wait_readable(socket, deadline);
        iovec iov{data + done, size - done};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t r = recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (r < 0) {
            if (errno == ECONNRESET) throw PeerGone("the codec helper closed its socket");
            throw WireError(std::string("cannot hear the codec helper: ") + std::strerror(errno));
        }
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int got = -1;
                std::memcpy(&got, CMSG_DATA(c) + i * sizeof(int), sizeof got);
                // One descriptor a message; any more are closed, not leaked.
                if (fd && *fd < 0)
                    *fd = got;
                else
                    close(got);
            }
        }
        if (r == 0) {
            if (fd && *fd >= 0) close(*fd);
            if (fd) *fd = -1;
            throw PeerGone("the codec helper closed its socket");
        }
        done += static_cast<std::size_t>(r);
    }
}

}  // namespace

Message receive(int socket, const Deadline& deadline)
{
    char head[4];
    int fd = -1;
    read_exactly(socket, head, sizeof head, deadline, &fd);
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(head[i])) << (8 * i);
    if (n == 0 || n > kMaxMessage) {
        if (fd >= 0) close(fd);
        throw WireError("a malformed message from the codec helper");
    }
    std::vector<char> body(n);
    try {
        read_exactly(socket, body.data(), n, deadline, nullptr);
    } catch (...) {
        if (fd >= 0) close(fd);
        throw;
    }
    return Message{Reader(std::move(body)), fd};
}

}  // namespace velto::imageio::wire

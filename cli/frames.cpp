#include "frames.h"

#include <cctype>
#include <charconv>
#include <cstdlib>

#include "errors.h"

namespace velto::cli {

namespace {

constexpr long long kFrameLimit = 999999999;  // nine digits either side of zero
constexpr std::size_t kMaxFrames = 10000000;

[[noreturn]] void bad_frames(const std::string& list, const std::string& why)
{
    throw UsageError("--frames '" + list + "': " + why +
                     "; expected frames as 5, 1-10, 1-10x2, -5--1 or a list 1,3,5-9 (frames from " +
                     std::to_string(-kFrameLimit) + " to " + std::to_string(kFrameLimit) + ")");
}

// A signed whole number at the start of TEXT; advances POS.
bool number(const std::string& text, std::size_t& pos, long long& out)
{
    const char* begin = text.data() + pos;
    const char* end = text.data() + text.size();
    std::size_t digits_at = pos + (pos < text.size() && text[pos] == '-');
    if (digits_at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[digits_at]))) return false;
    auto [stop, ec] = std::from_chars(begin, end, out);
    if (ec != std::errc()) return false;
    pos = static_cast<std::size_t>(stop - text.data());
    return true;
}

}  // namespace

std::vector<long long> parse_frames(const std::string& list)
{
    std::vector<long long> frames;
    if (list.empty()) bad_frames(list, "no frames given");
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = list.find(',', start);
        const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        std::size_t pos = 0;
        long long first = 0, last = 0, step = 1;
        if (!number(item, pos, first)) bad_frames(list, "'" + item + "' is not a frame or a range");
        last = first;
        if (pos < item.size() && item[pos] == '-') {
            ++pos;
            if (!number(item, pos, last)) bad_frames(list, "'" + item + "' has no last frame");
            if (pos < item.size() && item[pos] == 'x') {
                ++pos;
                if (!number(item, pos, step) || step < 1 || step > kFrameLimit)
                    bad_frames(list, "'" + item + "' needs a step of 1 or more after x");
            }
        }
        if (pos != item.size()) bad_frames(list, "'" + item + "' is not a frame or a range");
        if (first < -kFrameLimit || first > kFrameLimit || last < -kFrameLimit || last > kFrameLimit)
            bad_frames(list, "'" + item + "' is out of range");
        if (last < first) bad_frames(list, "'" + item + "' ends before it starts");
        if ((last - first) / step + 1 > static_cast<long long>(kMaxFrames - frames.size()))
            bad_frames(list, "more than " + std::to_string(kMaxFrames) + " frames");
        for (long long f = first; f <= last; f += step) frames.push_back(f);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return frames;
}

FramePattern FramePattern::parse(const std::string& text, const char* what, bool hashes)
{
    FramePattern p;
    std::string* part = &p.before_;
    auto second = [&](const std::string& why) {
        throw UsageError(std::string(what) + " '" + text + "': " + why +
                         "; a frame number is one %d, %Nd or %0Nd (N up to 99), # (four digits) or @@@ (one "
                         "digit per @); write %%, %# or %@ for a plain %, # or @");
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (hashes && (c == '#' || c == '@')) {
            if (p.has_number_) second("more than one frame number");
            int width = 0;
            while (i < text.size() && (text[i] == '#' || text[i] == '@')) width += text[i++] == '#' ? 4 : 1;
            --i;
            if (width > 99) second("more than 99 digits");
            p.has_number_ = true;
            p.zero_ = true;
            p.width_ = width;
            part = &p.after_;
            continue;
        }
        if (c != '%') {
            *part += c;
            continue;
        }
        // % escapes the characters that would start a frame number.
        if (i + 1 < text.size() && (text[i + 1] == '%' || text[i + 1] == '#' || text[i + 1] == '@')) {
            *part += text[++i];
            continue;
        }
        std::size_t j = i + 1;
        const bool zero = j < text.size() && text[j] == '0';
        if (zero) ++j;
        const std::size_t digits = j;
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
        if (j >= text.size() || text[j] != 'd' || j - digits > 2) second("'%' starts no frame number");
        if (p.has_number_) second("more than one frame number");
        p.has_number_ = true;
        p.zero_ = zero;
        p.width_ = j > digits ? std::atoi(text.substr(digits, j - digits).c_str()) : 0;
        part = &p.after_;
        i = j;
    }
    return p;
}

std::string FramePattern::name(long long frame) const
{
    if (!has_number_) return before_;
    // printf's %0Nd: the sign first, then zeros up to the width.
    const bool negative = frame < 0;
    std::string digits = std::to_string(negative ? -frame : frame);
    const std::size_t width = static_cast<std::size_t>(width_);
    if (zero_) {
        const std::size_t room = width > (negative ? 1u : 0u) ? width - (negative ? 1u : 0u) : 0u;
        if (digits.size() < room) digits.insert(0, room - digits.size(), '0');
        if (negative) digits.insert(0, 1, '-');
    } else {
        if (negative) digits.insert(0, 1, '-');
        if (digits.size() < width) digits.insert(0, width - digits.size(), ' ');
    }
    return before_ + digits + after_;
}

}  // namespace velto::cli

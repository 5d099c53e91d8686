#include "frames.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>

#include "errors.h"

namespace velto::cli {

namespace {

constexpr long long kFrameLimit = 999999999;  // nine digits either side of zero
constexpr std::size_t kMaxFrames = 10000000;

[[noreturn]] void bad_frames(const char* what, const std::string& list, const std::string& why)
{
    throw UsageError(std::string(what) + " '" + list + "': " + why +
                     "; expected frames as 5, 1-10, 1-10x2 or 1-10:2 (a step), -5--1, or a list of them, as 1,3,5-9 "
                     "or '3, 5-10' (frames from " +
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

// TEXT without the spaces and tabs either side: farm managers write lists
// as '3, 5-10'.
std::string trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The frames FIRST to LAST by STEP as one item of a list.
std::string range_text(long long first, long long last, long long step)
{
    if (first == last) return std::to_string(first);
    std::string text = std::to_string(first) + "-" + std::to_string(last);
    if (step != 1) text += "x" + std::to_string(step);
    return text;
}

}  // namespace

const char* const kFrameListTable =
    "  5            one frame (-3: a negative one)\n"
    "  1-10         a range, both ends included (-5--1, -2-3)\n"
    "  1-10x2       a range with a step: 1, 3, 5, 7, 9\n"
    "  1-10:2       the same, as Open Job Description writes it\n"
    "  1,3,5-9x2    a list of any of these, in the order given\n"
    "  3, 5-10      spaces around the commas are ignored\n";

std::vector<long long> parse_frames(const std::string& list, const char* what)
{
    std::vector<long long> frames;
    if (list.empty()) bad_frames(what, list, "no frames given");
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = list.find(',', start);
        const std::string item =
            trimmed(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        std::size_t pos = 0;
        long long first = 0, last = 0, step = 1;
        if (item.empty())
            bad_frames(what, list, comma == std::string::npos && start > 0 ? "a comma ends the list" : "an empty item");
        if (!number(item, pos, first)) bad_frames(what, list, "'" + item + "' is not a frame or a range");
        last = first;
        if (pos < item.size() && item[pos] == '-') {
            ++pos;
            if (!number(item, pos, last)) bad_frames(what, list, "'" + item + "' has no last frame");
            if (pos < item.size() && (item[pos] == 'x' || item[pos] == ':')) {
                const char by = item[pos++];
                if (!number(item, pos, step) || step < 1 || step > kFrameLimit)
                    bad_frames(what, list, "'" + item + "' needs a step of 1 or more after " + std::string(1, by));
            }
        }
        if (pos != item.size()) bad_frames(what, list, "'" + item + "' is not a frame or a range");
        if (first < -kFrameLimit || first > kFrameLimit || last < -kFrameLimit || last > kFrameLimit)
            bad_frames(what, list, "'" + item + "' is out of range");
        if (last < first) bad_frames(what, list, "'" + item + "' ends before it starts");
        if ((last - first) / step + 1 > static_cast<long long>(kMaxFrames - frames.size()))
            bad_frames(what, list, "more than " + std::to_string(kMaxFrames) + " frames");
        for (long long f = first; f <= last; f += step) frames.push_back(f);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return frames;
}

std::string frames_text(const std::vector<long long>& frames)
{
    // Greedy: each item takes as many frames as keep its first step, so a
    // part of a range or of a stepped range comes back as one item.
    std::string text;
    for (std::size_t i = 0; i < frames.size();) {
        std::size_t end = i + 1;
        long long step = 1;
        if (end < frames.size() && frames[end] > frames[i]) {
            step = frames[end] - frames[i];
            while (end < frames.size() && frames[end] - frames[end - 1] == step) ++end;
            // Two frames a step apart read better as a list.
            if (end - i == 2 && step != 1) end = i + 1;
        }
        if (!text.empty()) text += ",";
        text += range_text(frames[i], frames[end - 1], step);
        i = end;
    }
    return text;
}

Chunk parse_chunk(const std::string& text)
{
    const std::size_t slash = text.find('/');
    long long index = 0, count = 0;
    std::size_t pos = 0;
    const std::string i_text = text.substr(0, slash == std::string::npos ? 0 : slash);
    const std::string n_text = slash == std::string::npos ? std::string() : text.substr(slash + 1);
    const bool ok = slash != std::string::npos && !i_text.empty() && i_text[0] != '-' && number(i_text, pos, index) &&
                    pos == i_text.size() && !n_text.empty() && n_text[0] != '-' &&
                    (pos = 0, number(n_text, pos, count)) && pos == n_text.size();
    const std::string forms =
        "; expected I/N, the I-th of N parts of --frames, with 1 <= I <= N <= " + std::to_string(kMaxFrames) +
        ", as 3/4";
    if (!ok) throw UsageError("--chunk '" + text + "': not two whole numbers I/N" + forms);
    if (count < 1 || count > static_cast<long long>(kMaxFrames))
        throw UsageError("--chunk '" + text + "': " + std::to_string(count) + " parts" + forms);
    if (index < 1 || index > count)
        throw UsageError("--chunk '" + text + "': there is no part " + std::to_string(index) + " of " +
                         std::to_string(count) + forms);
    return Chunk{static_cast<std::size_t>(index), static_cast<std::size_t>(count)};
}

std::vector<long long> frames_chunk(const std::vector<long long>& frames, Chunk chunk)
{
    const std::size_t k = chunk.index - 1;
    const std::size_t base = frames.size() / chunk.count, more = frames.size() % chunk.count;
    const std::size_t first = k * base + std::min(k, more);
    const std::size_t size = base + (k < more ? 1 : 0);
    return std::vector<long long>(frames.begin() + static_cast<std::ptrdiff_t>(first),
                                  frames.begin() + static_cast<std::ptrdiff_t>(first + size));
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

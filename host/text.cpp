#include "text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace velto::host {

std::string trim(const std::string& s)
{
    std::size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    std::size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

bool parse_integer(std::string_view text, long long& out)
{
    if (!text.empty() && text[0] == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text[0] == '-') return false;
    }
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

bool parse_size(std::string_view text, int& width, int& height, int largest)
{
    const std::size_t x = text.find('x');
    if (x == std::string_view::npos) return false;
    long long w = 0, h = 0;
    if (!parse_integer(text.substr(0, x), w) || !parse_integer(text.substr(x + 1), h)) return false;
    if (w < 1 || h < 1 || w > largest || h > largest) return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

namespace {

// Edits between A and B, case ignored: insertions, deletions, changes and
// swaps of two neighbours ("lsit" is one swap from "list").
std::size_t distance(const std::string& a, const std::string& b)
{
    auto same = [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    };
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (same(a[i - 1], b[j - 1]) ? 0 : 1)});
            if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// HEX (6 or 8 hex digits) into RGBA.
bool parse_hex_colour(std::string_view hex, std::uint8_t rgba[4])
{
    if (hex.size() != 6 && hex.size() != 8) return false;
    std::uint8_t c[4] = {0, 0, 0, 255};
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned v = 0;
        auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, v, 16);
        if (ec != std::errc() || end != hex.data() + i + 2) return false;
        c[i / 2] = static_cast<std::uint8_t>(v);
    }
    std::copy(c, c + 4, rgba);
    return true;
}

}  // namespace

std::string closest(const std::string& word, const std::vector<std::string>& candidates)
{
    std::string best;
    std::size_t best_d = std::max<std::size_t>(1, word.size() / 3) + 1;
    for (const std::string& c : candidates) {
        const std::size_t d = distance(word, c);
        if (d < best_d && d < std::max<std::size_t>(c.size(), 1)) {
            best_d = d;
            best = c;
        }
    }
    return best;
}

bool parse_colour(std::string_view text, std::uint8_t rgba[4])
{
    if (text.starts_with("#")) return parse_hex_colour(text.substr(1), rgba);
    if (text.starts_with("0x") || text.starts_with("0X")) return parse_hex_colour(text.substr(2), rgba);
    if (text.find(',') == std::string_view::npos) {
        const long rgb = colour_by_name(text);
        if (rgb < 0) return false;
        rgba[0] = static_cast<std::uint8_t>(rgb >> 16);
        rgba[1] = static_cast<std::uint8_t>(rgb >> 8);
        rgba[2] = static_cast<std::uint8_t>(rgb);
        rgba[3] = 255;
        return true;
    }
    std::uint8_t c[4] = {0, 0, 0, 255};
    std::size_t count = 0, start = 0;
    for (;;) {
        const std::size_t at = text.find(',', start);
        if (count == 4) return false;
        long long v = 0;
        const std::string part = trim(std::string(text.substr(start, at == std::string_view::npos ? at : at - start)));
        if (!parse_integer(part, v) || v < 0 || v > 255) return false;
        c[count++] = static_cast<std::uint8_t>(v);
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    if (count < 3) return false;
    std::copy(c, c + 4, rgba);
    return true;
}

std::string real_text(double v)
{
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    if (v == 0) return "0";  // no "-0"
    // The shortest of 6 to 17 significant digits that reads back the same.
    char buf[64];
    for (int digits = 6; digits <= 17; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, v);
        if (std::strtod(buf, nullptr) == v) break;
    }
    return buf;
}

std::string json_string(const std::string& s)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else if (c < 0x80) {
                out += static_cast<char>(c);
            } else {
                // UTF-8 passes as it is; a byte that starts no valid
                // sequence becomes U+FFFD, so the object stays valid JSON
                // whatever the plug-in's text holds.
                const std::size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
                bool valid = n != 0 && i + n <= s.size();
                for (std::size_t k = 1; valid && k < n; ++k)
                    valid = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
                if (valid && n == 3) {
                    const unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
                    valid = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);  // overlong, surrogates
                }
                if (valid && n == 4) {
                    const unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
                    valid = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);  // overlong, past U+10FFFF
                }
                if (valid) {
                    out.append(s, i, n);
                    i += n - 1;
                } else {
                    out += "\\ufffd";
                }
            }
        }
    }
    return out + "\"";
}

std::string json_real(double v)
{
    std::string t = real_text(v);
    return (t == "nan" || t == "inf" || t == "-inf") ? "null" : t;
}

}  // namespace velto::host

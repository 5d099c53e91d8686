#include "json_value.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <stdexcept>

#include "text.h"

namespace velto::cli {

namespace {

// Nesting deeper than this is refused: a manifest line has two levels.
constexpr int kMostDepth = 32;

struct Parser {
    const std::string& s;
    std::size_t at = 0;

    [[noreturn]] void fail(const std::string& what) const
    {
        throw std::runtime_error(what + " at byte " + std::to_string(at + 1));
    }
    void space()
    {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r')) ++at;
    }
    bool take(char c)
    {
        space();
        if (at < s.size() && s[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    void expect(char c)
    {
        if (!take(c)) fail(at < s.size() ? std::string("expected '") + c + "'" : std::string("the text ends early"));
    }

    static void put_utf8(std::string& out, unsigned cp)
    {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xc0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xe0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        }
    }
    unsigned hex4()
    {
        if (s.size() - at < 4) fail("a cut \\u escape");
        unsigned v = 0;
        const auto r = std::from_chars(s.data() + at, s.data() + at + 4, v, 16);
        if (r.ptr != s.data() + at + 4) fail("a bad \\u escape");
        at += 4;
        return v;
    }
    std::string string()
    {
        expect('"');
        std::string out;
        for (;;) {
            if (at >= s.size()) fail("a string that does not end");
            const char c = s[at++];
            if (c == '"') return out;
            if (static_cast<unsigned char>(c) < 0x20) fail("a control byte in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at >= s.size()) fail("a string that does not end");
            const char e = s[at++];
            switch (e) {
            case '"':
            case '\\':
            case '/': out += e; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned cp = hex4();
                if (cp >= 0xd800 && cp < 0xdc00 && s.compare(at, 2, "\\u") == 0) {
                    at += 2;
                    const unsigned low = hex4();
                    if (low < 0xdc00 || low >= 0xe000) fail("a lone surrogate");
                    cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
                } else if (cp >= 0xd800 && cp < 0xe000) {
                    fail("a lone surrogate");
                }
                put_utf8(out, cp);
                break;
            }
            default: fail(std::string("a bad escape \\") + e);
            }
        }
    }
    std::string number()
    {
        const std::size_t start = at;
        if (at < s.size() && s[at] == '-') ++at;
        const auto digits = [&] {
            const std::size_t from = at;
            while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
            return at - from;
        };
        const std::size_t whole = at;
        if (digits() == 0) fail("a number without digits");
        if (s[whole] == '0' && at - whole > 1) fail("a number with a leading zero");
        if (at < s.size() && s[at] == '.') {
            ++at;
            if (digits() == 0) fail("a number without digits after its point");
        }
        if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) {
            ++at;
            if (at < s.size() && (s[at] == '+' || s[at] == '-')) ++at;
            if (digits() == 0) fail("a number without digits in its exponent");
        }
        return s.substr(start, at - start);
    }
    bool word(const char* w)
    {
        const std::size_t n = std::char_traits<char>::length(w);
        if (s.compare(at, n, w) != 0) return false;
        at += n;
        return true;
    }
    JsonValue value(int depth)
    {
        if (depth > kMostDepth) fail("nesting too deep");
        space();
        if (at >= s.size()) fail("the text ends early");
        JsonValue v;
        const char c = s[at];
        if (c == '{') {
            ++at;
            v.kind = JsonValue::Kind::object;
            if (take('}')) return v;
            do {
                space();
                std::string key = string();
                expect(':');
                v.members.push_back(JsonMember{std::move(key), value(depth + 1)});
            } while (take(','));
            expect('}');
        } else if (c == '[') {
            ++at;
            v.kind = JsonValue::Kind::array;
            if (take(']')) return v;
            do v.items.push_back(value(depth + 1));
            while (take(','));
            expect(']');
        } else if (c == '"') {
            v.kind = JsonValue::Kind::string;
            v.text = string();
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            v.kind = JsonValue::Kind::number;
            v.text = number();
        } else if (word("true") || word("false")) {
            v.kind = JsonValue::Kind::boolean;
            v.boolean = s[at - 1] == 'e' && s[at - 2] == 'u';
        } else if (!word("null")) {
            fail(std::string("unexpected '") + c + "'");
        }
        return v;
    }
};

}  // namespace

const JsonValue* JsonValue::find(const std::string& key) const
{
    for (const auto& [k, v] : members)
        if (k == key) return &v;
    return nullptr;
}

std::optional<long long> JsonValue::integer() const
{
    if (kind != Kind::number) return std::nullopt;
    long long v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
    return v;
}

std::optional<double> JsonValue::real() const
{
    if (kind != Kind::number) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) return std::nullopt;
    return v;
}

std::optional<JsonValue> parse_json(const std::string& text, std::string& why)
{
    Parser p{text};
    try {
        JsonValue v = p.value(0);
        p.space();
        if (p.at != text.size()) p.fail("more text after the value");
        return v;
    } catch (const std::runtime_error& e) {
        why = e.what();
        return std::nullopt;
    }
}

std::string json_text(const JsonValue& v)
{
    switch (v.kind) {
    case JsonValue::Kind::null: return "null";
    case JsonValue::Kind::boolean: return v.boolean ? "true" : "false";
    case JsonValue::Kind::number: return v.text;
    case JsonValue::Kind::string: return host::json_string(v.text);
    case JsonValue::Kind::array: {
        std::string o = "[";
        for (std::size_t i = 0; i < v.items.size(); ++i) o += (i ? ", " : "") + json_text(v.items[i]);
        return o + "]";
    }
    case JsonValue::Kind::object: break;
    }
    std::string o = "{";
    for (std::size_t i = 0; i < v.members.size(); ++i)
        o += (i ? ", " : "") + host::json_string(v.members[i].key) + ": " + json_text(v.members[i].value);
    return o + "}";
}

}  // namespace velto::cli

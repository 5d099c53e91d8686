// Text helpers every reader of names and numbers shares: one integer parser
// and one size parser, so every option takes the same text for a number
// (an optional sign, digits, nothing else: "+3" and "-12", never " 3"),
// and the plain and JSON forms of texts and real numbers.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velto::host {

// S without leading and trailing spaces and tabs.
std::string trim(const std::string& s);
// A whole decimal number, optionally signed ("+3", "-12"), and nothing else.
bool parse_integer(std::string_view text, long long& out);
// "WxH" with W and H whole numbers from 1 to LARGEST, and nothing else.
bool parse_size(std::string_view text, int& width, int& height, int largest = 32767);

// A colour: #rrggbb, #rrggbbaa, 0xrrggbb, 0xrrggbbaa (hex digits of either
// case), r,g,b or r,g,b,a (each 0 to 255), or a CSS colour name (red,
// cornflowerblue, grey or gray; case ignored); alpha is 255 unless given.
// RGBA receives red, green, blue and alpha. False for anything else.
bool parse_colour(std::string_view text, std::uint8_t rgba[4]);
// The colour named NAME (case ignored) as 0xRRGGBB, or -1.
long colour_by_name(std::string_view name);
// Every colour name parse_colour knows, in lower case and sorted.
const std::vector<std::string>& colour_names();

// The candidate closest to WORD by edit distance (case ignored; a swap of
// two neighbours is one edit), when it is close enough to be a slip: at most
// a third of its letters off. Empty otherwise.
std::string closest(const std::string& word, const std::vector<std::string>& candidates);

// A real number in its shortest plain form ("0.5", "100", "-1.25").
std::string real_text(double v);
// S as a JSON string: UTF-8 passed through, control characters escaped, and
// a byte that starts no valid UTF-8 sequence written as U+FFFD.
std::string json_string(const std::string& s);
// A real number for JSON: null for NaN and infinities.
std::string json_real(double v);
// TEXT with its ASCII letters in lower case (names, choices, extensions).
inline std::string ascii_lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace velto::host

// A small JSON reader, for lines of a manifest: one value parsed whole, or
// an error saying where it stops being JSON. Numbers keep their text, so a
// frame number reads back exactly; objects keep their keys' order.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velto::cli {

struct JsonMember;

struct JsonValue {
    enum class Kind { null, boolean, number, string, array, object };
    Kind kind = Kind::null;
    bool boolean = false;
    std::string text;  // a string's value, or a number as written
    std::vector<JsonValue> items;
    std::vector<JsonMember> members;  // an object's, in their order

    // The member KEY of an object, or null (also when this is no object).
    const JsonValue* find(const std::string& key) const;
    bool is_string() const { return kind == Kind::string; }
    // A number that is a whole number of long long's range, or nullopt.
    std::optional<long long> integer() const;
    // A number, or nullopt.
    std::optional<double> real() const;
};

struct JsonMember {
    std::string key;
    JsonValue value;
};

// TEXT parsed as one JSON value with nothing but white space around it;
// nullopt, with WHY saying what is wrong and at which byte, when it is not.
std::optional<JsonValue> parse_json(const std::string& text, std::string& why);

// VALUE written back as compact JSON, members in their order.
std::string json_text(const JsonValue& value);

}  // namespace velto::cli

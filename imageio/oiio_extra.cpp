#include "oiio_extra.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "image_error.h"

namespace velto::imageio {

namespace {

void put_u64(std::string& out, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void put_str(std::string& out, const std::string& s)
{
    put_u64(out, s.size());
    out += s;
}

struct Cursor {
    const std::string& bytes;
    std::size_t at = 0;
    [[noreturn]] static void bad() { throw FileError("the image's attributes were passed on malformed"); }
    std::uint64_t u64()
    {
        if (bytes.size() - at < 8) bad();
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
        at += 8;
        return v;
    }
    std::string str()
    {
        const std::uint64_t n = u64();
        if (n > bytes.size() - at) bad();
        std::string s = bytes.substr(at, static_cast<std::size_t>(n));
        at += static_cast<std::size_t>(n);
        return s;
    }
};

std::size_t strings_in(const OIIO::TypeDesc& type, int nvalues)
{
    return static_cast<std::size_t>(nvalues) * type.numelements() * type.aggregate;
}

}  // namespace

std::string save_attributes(const OIIO::ParamValueList& list)
{
    std::string out;
    put_u64(out, list.size());
    for (const OIIO::ParamValue& p : list) {
        put_str(out, p.name().string());
        put_str(out, p.type().c_str());
        put_u64(out, static_cast<std::uint64_t>(p.nvalues()));
        put_u64(out, static_cast<std::uint64_t>(p.interp()));
        if (p.type().basetype == OIIO::TypeDesc::STRING) {
            const auto* s = static_cast<const OIIO::ustring*>(p.data());
            for (std::size_t i = 0; i < strings_in(p.type(), p.nvalues()); ++i) put_str(out, s[i].string());
        } else {
            put_str(out, std::string(static_cast<const char*>(p.data()), p.datasize()));
        }
    }
    return out;
}

OIIO::ParamValueList load_attributes(const std::string& bytes)
{
    OIIO::ParamValueList list;
    if (bytes.empty()) return list;
    Cursor c{bytes};
    const std::uint64_t count = c.u64();
    if (count > bytes.size()) Cursor::bad();
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::string name = c.str();
        const OIIO::TypeDesc type(c.str());
        const std::uint64_t nvalues = c.u64();
        const std::uint64_t interp = c.u64();
        if (type.basetype == OIIO::TypeDesc::UNKNOWN || nvalues < 1 || nvalues > bytes.size() || interp > 3)
            Cursor::bad();
        const auto n = static_cast<int>(nvalues);
        const auto how = static_cast<OIIO::ParamValue::Interp>(interp);
        if (type.basetype == OIIO::TypeDesc::STRING) {
            const std::size_t strings = strings_in(type, n);
            if (strings > bytes.size()) Cursor::bad();
            std::vector<std::string> texts;
            for (std::size_t k = 0; k < strings; ++k) texts.push_back(c.str());
            std::vector<const char*> pointers;
            for (const std::string& t : texts) pointers.push_back(t.c_str());
            list.emplace_back(name, type, n, how, pointers.data());
        } else {
            const std::string data = c.str();
            if (data.size() != static_cast<std::size_t>(n) * type.size()) Cursor::bad();
            list.emplace_back(name, type, n, how, data.data());
        }
    }
    return list;
}

}  // namespace velto::imageio

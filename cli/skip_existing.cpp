// --skip-existing: an output is left only when it is plainly the finished
// render of its input, since a file of that name may be the remains of a
// run that was killed, a disk that filled, or something else entirely.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "image_header.h"
#include "image_io.h"
#include "progress.h"
#include "render_parts.h"

namespace velto::cli {

namespace {

// WHY of a FileError "cannot read 'PATH': WHY".
std::string reason(const std::exception& e, const std::string& path)
{
    const std::string text = e.what(), head = "cannot read '" + path + "': ";
    return text.rfind(head, 0) == 0 ? text.substr(head.size()) : text;
}

std::string size_text(const imageio::ImageHeader& h) { return std::to_string(h.width) + "x" + std::to_string(h.height); }

// Why the regular file OUT is not the whole render of IN; "" when it is.
std::string not_whole(const std::string& in, const std::string& out, const std::string& format)
{
    imageio::ImageHeader made;
    try {
        made = imageio::read_header(out, format.empty() ? out : "output." + format);
    } catch (const std::exception& e) {
        return reason(e, out);
    }
    if (!made.format_named)
        return "it holds " + made.format + ", not the format " +
               (format.empty() ? std::string("its name asks for") : "--format " + format + " asks for");
    if (made.channels != 3 && made.channels != 4)
        return "it has " + std::to_string(made.channels) + " channels, where a render writes 3 or 4";
    struct stat st {};
    if (in == "-" || ::stat(in.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return "the input's size is not known before it is read";
    imageio::ImageHeader source;
    try {
        source = imageio::read_header(in);
    } catch (const std::exception& e) {
        return "the input's header does not read: " + reason(e, in);
    }
    if (made.width != source.width || made.height != source.height)
        return "it is " + size_text(made) + ", the input " + size_text(source);
    if (made.format == "png") return "";  // its chunks were all there
    // Other formats' headers say nothing of the rest of the file: it must
    // read back whole.
    std::string warned;
    imageio::ReadOptions whole;
    whole.max_pixels = std::uint64_t(made.width) * std::uint64_t(made.height);
    whole.strict = true;  // a partial read is an error, not a warning
    whole.warn = [&warned](const std::string&, const std::string& w) {
        if (warned.empty()) warned = w;
    };
    try {
        imageio::read_image(out, whole);
    } catch (const std::exception& e) {
        return reason(e, out);
    }
    return warned.empty() ? "" : "it reads back with a warning: " + warned;
}

}  // namespace

bool skip_existing_output(const std::string& in, const std::string& out, const std::string& format, bool quiet)
{
    struct stat st {};
    if (out == "-" || ::stat(out.c_str(), &st) != 0) return false;  // nothing there, or nothing to look at
    // A directory, a FIFO or a device is written to as without
    // --skip-existing: the directory refused, the others written through.
    if (!S_ISREG(st.st_mode)) return false;
    const std::string why = not_whole(in, out, format);
    if (why.empty()) return true;
    if (!quiet) {
        break_progress_line();
        std::cerr << ("velto-host: '" + out + "' is rendered again: " + why + "\n") << std::flush;
    }
    return false;
}

}  // namespace velto::cli

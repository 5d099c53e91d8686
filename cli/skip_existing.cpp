// --skip-existing: an output is left only when it is plainly the finished
// render of its input, since a file of that name may be the remains of a
// run that was killed, a disk that filled, or something else entirely.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <thread>

#include "image_header.h"
#include "image_io.h"
#include "manifest.h"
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

// Why the output OUT is rendered again ("" when it is not: skipped), or
// nullopt when there is nothing to say (nothing there, or a directory, a
// FIFO or a device, which are written to as without --skip-existing: the
// directory refused, the others written through).
std::optional<std::string> rendered_again(const std::string& in, const std::string& out, const std::string& format)
{
    struct stat st {};
    if (out == "-" || ::stat(out.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    try {
        return not_whole(in, out, format);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

// With a manifest: why OUT is rendered again ("" when it is skipped, with
// SUM its recorded size and checksum), or nullopt when nothing is there and
// nothing recorded. LAST: the manifest's last records.
std::optional<std::string> not_recorded(const std::map<std::string, ManifestRecord>& last, const std::string& out,
                                        const ManifestLog& manifest, FileSum& sum)
{
    const auto it = last.find(out);
    if (it == last.end()) {
        struct stat st {};
        if (out == "-" || ::stat(out.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
        return "the manifest '" + manifest.path() + "' has no record of it";
    }
    const ManifestRecord& r = it->second;
    if (r.status == "failed") return "its last record in the manifest says it failed";
    if (r.fingerprint != manifest.made().fingerprint) {
        std::string ignored;
        const std::optional<JsonValue> now = parse_json(manifest.made().json, ignored);
        const std::string change = now ? made_by_change(r.made_by, *now) : "";
        return "it was made with other settings" + (change.empty() ? std::string() : ": " + change);
    }
    if (r.sha256.empty()) return "its record has no checksum (it was written to a FIFO, a device or -)";
    const std::string differs = file_differs(r);
    if (!differs.empty()) return differs;
    sum = FileSum{*r.bytes, r.sha256};
    return "";
}

void record_skipped(ManifestLog& manifest, std::optional<long long> frame, const std::string& out, const FileSum& sum)
{
    FrameOutcome o;
    o.frame = frame;
    o.output = out;
    o.status = "skipped";
    o.sum = sum;
    manifest.add(o);
}

void note(const std::string& out, const std::string& why, bool quiet)
{
    if (quiet) return;
    break_progress_line();
    std::cerr << ("velto-host: '" + out + "' is rendered again: " + why + "\n") << std::flush;
}

}  // namespace

bool skip_existing_output(const std::string& in, const std::string& out, const std::string& format, bool quiet)
{
    const std::optional<std::string> why = rendered_again(in, out, format);
    if (why && why->empty()) return true;
    if (why) note(out, *why, quiet);
    return false;
}

bool skip_recorded_output(ManifestLog& manifest, const std::string& out, std::optional<long long> frame, bool quiet)
{
    FileSum sum;
    const std::optional<std::string> why = not_recorded(manifest.last_records(), out, manifest, sum);
    if (why && why->empty()) {
        record_skipped(manifest, frame, out, sum);
        return true;
    }
    if (why) note(out, *why, quiet);
    return false;
}

std::vector<long long> frames_to_render(const RenderPlan& plan, const RenderArgs& a)
{
    if (!a.skip_existing) return plan.frames;
    // Other formats than PNG are read back in full, and outputs in a
    // manifest are checksummed, so the frames are looked at on several
    // threads; the notes keep the frames' order.
    const std::vector<long long>& frames = plan.frames;
    std::vector<std::optional<std::string>> why(frames.size());
    std::vector<FileSum> sums(plan.manifest ? frames.size() : 0);
    const std::map<std::string, ManifestRecord> last =
        plan.manifest ? plan.manifest->last_records() : std::map<std::string, ManifestRecord>{};
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i; (i = next++) < frames.size();)
            why[i] = plan.manifest ? not_recorded(last, plan.out.name(frames[i]), *plan.manifest, sums[i])
                                   : rendered_again(plan.in.name(frames[i]), plan.out.name(frames[i]), a.format);
    };
    {
        // At most 8: each holds a frame being read back.
        const std::size_t count = std::min<std::size_t>(frames.size(), std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
        std::vector<std::jthread> threads;
        for (std::size_t t = 1; t < count; ++t) threads.emplace_back(work);
        work();
    }
    std::vector<long long> todo;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (why[i] && why[i]->empty()) {
            if (plan.manifest) record_skipped(*plan.manifest, frames[i], plan.out.name(frames[i]), sums[i]);
            continue;
        }
        if (why[i]) note(plan.out.name(frames[i]), *why[i], a.quiet);
        todo.push_back(frames[i]);
    }
    return todo;
}

}  // namespace velto::cli

#include "manifest.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>

#include "errors.h"
#include "image_io.h"
#include "param_kinds.h"
#include "progress.h"
#include "text.h"

namespace velto::cli {

using host::json_string;

namespace {

// A descriptor closed on every way out.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
};

// Holds flock(FD, HOW) while it lives. A file system without locks (some
// network ones say ENOLCK) is written unlocked: a single O_APPEND write is
// still whole on a local disk.
class FileLock {
public:
    FileLock(int fd, int how) : fd_(fd)
    {
        int r;
        while ((r = ::flock(fd, how)) != 0 && errno == EINTR) {}
        held_ = r == 0;
    }
    ~FileLock()
    {
        if (held_) ::flock(fd_, LOCK_UN);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
    bool held_ = false;
};

std::string kind_of(mode_t mode)
{
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

std::string utc_now()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return buf;
}

std::string host_name()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

std::string ms_text(double ms)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", ms);
    return buf;
}

bool is_hex64(const std::string& s)
{
    return s.size() == 64 &&
           std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// RECORD from the JSON of LINE; "" when it is whole, else what is wrong.
std::string record_of(const std::string& line, ManifestRecord& r)
{
    std::string why;
    const std::optional<JsonValue> v = parse_json(line, why);
    if (!v) return "not JSON: " + why;
    if (v->kind != JsonValue::Kind::object) return "not a JSON object";
    const JsonValue* version = v->find("manifest");
    if (!version || version->integer() != 1) return "no \"manifest\": 1";
    const JsonValue* frame = v->find("frame");
    if (!frame || (frame->kind != JsonValue::Kind::null && !frame->integer())) return "no whole \"frame\"";
    if (frame->kind != JsonValue::Kind::null) r.frame = frame->integer();
    const auto text = [&](const char* key, std::string& out) {
        const JsonValue* f = v->find(key);
        if (!f || !f->is_string()) return false;
        out = f->text;
        return true;
    };
    if (!text("output", r.output) || r.output.empty()) return "no \"output\"";
    if (!text("status", r.status) || (r.status != "rendered" && r.status != "skipped" && r.status != "failed"))
        return "no \"status\" of rendered, skipped or failed";
    if (!text("time", r.time)) return "no \"time\"";
    if (!text("fingerprint", r.fingerprint) || !is_hex64(r.fingerprint)) return "no \"fingerprint\"";
    const JsonValue* made = v->find("made_by");
    if (!made || made->kind != JsonValue::Kind::object) return "no \"made_by\" object";
    r.made_by = *made;
    if (r.status == "failed") {
        if (!text("reason", r.reason)) return "a failed frame without its \"reason\"";
        return "";
    }
    const JsonValue* bytes = v->find("bytes");
    const JsonValue* sha = v->find("sha256");
    if (!bytes || !sha) return "no \"bytes\" and \"sha256\"";
    if (bytes->kind == JsonValue::Kind::null && sha->kind == JsonValue::Kind::null) return "";
    if (!bytes->integer() || *bytes->integer() < 0) return "no whole \"bytes\"";
    if (!sha->is_string() || !is_hex64(sha->text)) return "no \"sha256\" of 64 hex digits";
    r.bytes = static_cast<std::uint64_t>(*bytes->integer());
    r.sha256 = sha->text;
    return "";
}

// A made_by's values, flat: "settings" members under their names, the
// others under their keys.
std::vector<std::pair<std::string, std::string>> flat(const JsonValue& made)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [key, value] : made.members) {
        if (key == "settings" && value.kind == JsonValue::Kind::object) {
            for (const auto& [name, setting] : value.members)
                out.emplace_back(name, setting.is_string() ? setting.text : json_text(setting));
        } else {
            out.emplace_back(key, value.is_string() ? value.text : json_text(value));
        }
    }
    return out;
}

}  // namespace

MadeBy made_by(host::Host& h, const std::string& plugin_path, const RenderArgs& a, const imageio::WriteOptions& w,
               const std::string& output)
{
    std::string settings;
    for (std::size_t i = 1; i < h.params().size(); ++i) {
        const host::Param& p = h.params()[i];
        const std::string shown = host::kind_facts(p.def.param_type).shown(p);
        if (shown.empty()) continue;
        settings += (settings.empty() ? "" : ", ") + json_string(p.name) + ": " + json_string(shown);
    }
    std::string format = w.format;
    if (format.empty()) {
        const std::string ext = std::filesystem::path(output).extension().string();
        format = host::ascii_lower(ext.empty() ? "png" : ext.substr(1));
    }
    MadeBy m;
    m.json = "{\"plugin\": " + json_string(std::filesystem::path(plugin_path).stem().string()) +
             ", \"plugin_version\": " + std::to_string(h.out().my_version) +
             ", \"velto\": " + json_string(VELTO_VERSION) + ", \"settings\": {" + settings +
             "}, \"quality\": " + json_string(a.quality) + ", \"downsample\": " + json_string(a.downsample) +
             ", \"format\": " + json_string(format) +
             ", \"depth\": " + json_string(a.depth.empty() ? "input" : a.depth) +
             ", \"colorspace\": " + json_string(a.colorspace);
    // The zlib level changes a PNG's bytes, and no other format's.
    if (format == "png")
        m.json +=
            ", \"compression\": " + json_string(w.png_compression < 0 ? "default" : std::to_string(w.png_compression));
    m.json += "}";
    m.fingerprint = sha256_hex(m.json);
    return m;
}

std::string manifest_line(const FrameOutcome& o, const MadeBy& made, const std::string& host, const std::string& time)
{
    std::string line = "{\"manifest\": 1, \"frame\": " + (o.frame ? std::to_string(*o.frame) : std::string("null")) +
                       ", \"output\": " + json_string(o.output) + ", \"status\": " + json_string(o.status);
    if (o.status == "failed") line += ", \"reason\": " + json_string(o.reason);
    if (o.status != "failed")
        line += o.sum ? ", \"bytes\": " + std::to_string(o.sum->bytes) + ", \"sha256\": " + json_string(o.sum->sha256)
                      : std::string(", \"bytes\": null, \"sha256\": null");
    if (o.status == "rendered")
        line += ", \"read_ms\": " + ms_text(o.read_ms) + ", \"render_ms\": " + ms_text(o.render_ms) +
                ", \"write_ms\": " + ms_text(o.write_ms);
    line += ", \"time\": " + json_string(time) + ", \"host\": " + json_string(host) +
            ", \"pid\": " + std::to_string(::getpid()) + ", \"fingerprint\": " + json_string(made.fingerprint) +
            ", \"made_by\": " + made.json + "}";
    return line;
}

std::vector<ManifestRecord> read_manifest(const std::string& path, const ManifestWarn& warn, std::size_t file_index)
{
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (f.fd < 0) fail_file("read", path, std::strerror(errno));
    struct stat st {};
    if (fstat(f.fd, &st) != 0) fail_file("read", path, std::strerror(errno));
    if (!S_ISREG(st.st_mode)) fail_file("read", path, "it is " + kind_of(st.st_mode));
    std::string text;
    {
        const FileLock lock(f.fd, LOCK_SH);
        char buf[1 << 16];
        for (;;) {
            const ssize_t n = ::read(f.fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) fail_file("read", path, std::strerror(errno));
            if (n == 0) break;
            text.append(buf, static_cast<std::size_t>(n));
        }
    }
    std::vector<ManifestRecord> records;
    std::size_t number = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        const bool ended = end != std::string::npos;
        if (!ended) end = text.size();
        ++number;
        ManifestRecord r;
        r.line = text.substr(at, end - at);
        at = end + 1;
        if (host::trim(r.line).empty()) continue;
        std::string why = record_of(r.line, r);
        if (!why.empty() && !ended) why += " (the last line, cut short)";
        if (!why.empty()) {
            if (warn) warn("'" + path + "' line " + std::to_string(number) + ": " + why + ", skipped");
            continue;
        }
        r.file_index = file_index;
        r.line_number = number;
        records.push_back(std::move(r));
    }
    return records;
}

std::map<std::string, ManifestRecord> last_records(std::vector<ManifestRecord> records)
{
    std::map<std::string, ManifestRecord> last;
    for (ManifestRecord& r : records) {
        auto it = last.find(r.output);
        if (it == last.end()) {
            last.emplace(r.output, std::move(r));
            continue;
        }
        const ManifestRecord& had = it->second;
        // Within a file the later line; across files the later time, then
        // the later file.
        const bool later = r.file_index == had.file_index
                               ? r.line_number > had.line_number
                               : (r.time != had.time ? r.time > had.time : r.file_index > had.file_index);
        if (later) it->second = std::move(r);
    }
    return last;
}

ManifestLog::ManifestLog(const std::string& path, MadeBy made) : path_(path), made_(std::move(made)), host_(host_name())
{
    const auto refuse = [&](const std::string& why) { throw UsageError("--manifest '" + path + "': " + why); };
    if (path.empty()) refuse("an empty name");
    struct stat st {};
    // Anything but a regular file is refused before it is opened, so a
    // device or a FIFO there is never opened at all.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        refuse("it is " + kind_of(st.st_mode) + "; a manifest is a regular file");
    // Read as well as appended to: the last byte tells whether a line was
    // left unended.
    fd_ = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd_ < 0) refuse(std::strerror(errno));
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        const std::string kind = kind_of(st.st_mode);
        ::close(fd_);
        fd_ = -1;
        refuse("it is " + kind + "; a manifest is a regular file");
    }
}

ManifestLog::~ManifestLog()
{
    if (fd_ >= 0) ::close(fd_);
}

std::map<std::string, ManifestRecord> ManifestLog::last_records() const
{
    return cli::last_records(read_manifest(path_, [](const std::string& w) {
        break_progress_line();
        std::cerr << ("velto-host: warning: " + w + "\n") << std::flush;
    }));
}

std::string ManifestLog::error() const
{
    std::lock_guard lock(mutex_);
    return error_;
}

void ManifestLog::add(const FrameOutcome& outcome)
{
    std::lock_guard guard(mutex_);
    if (!error_.empty()) return;
    std::string line = manifest_line(outcome, made_, host_, utc_now()) + "\n";
    const FileLock lock(fd_, LOCK_EX);
    struct stat st {};
    std::string why;
    if (fstat(fd_, &st) != 0) why = std::strerror(errno);
    // A line another writer left unended (killed, or its disk full) is
    // ended first, so this one stays whole.
    char last = '\n';
    if (why.empty() && st.st_size > 0 && ::pread(fd_, &last, 1, st.st_size - 1) == 1 && last != '\n')
        line.insert(line.begin(), '\n');
    // One write, and under the lock the rest of a short one: no reader that
    // locks sees part of it, and a failure takes the part back.
    std::size_t done = 0;
    while (why.empty() && done < line.size()) {
        const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            why = n < 0 ? std::strerror(errno) : "nothing was written";
            if (done > 0 && ::ftruncate(fd_, st.st_size) != 0) why += " (and part of a line is left)";
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // Not synced: a record lost with the machine only renders its frame
    // again, and a network file system sends the line before the lock goes.
    if (why.empty()) return;
    error_ = "cannot write '" + path_ + "': " + why;
    break_progress_line();
    std::cerr << ("velto-host: " + error_ + "; the frames after it are not recorded\n") << std::flush;
}

std::string file_differs(const ManifestRecord& r)
{
    if (r.sha256.empty() || !r.bytes) return "";
    struct stat st {};
    if (::stat(r.output.c_str(), &st) != 0) return errno == ENOENT ? "it is gone" : std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return "it is " + kind_of(st.st_mode) + " now";
    if (static_cast<std::uint64_t>(st.st_size) != *r.bytes)
        return "it is " + std::to_string(st.st_size) + " bytes, the record says " + std::to_string(*r.bytes);
    FileSum sum;
    try {
        sum = sum_file(r.output);
    } catch (const std::exception& e) {
        return e.what();
    }
    if (sum.bytes != *r.bytes)
        return "it is " + std::to_string(sum.bytes) + " bytes, the record says " + std::to_string(*r.bytes);
    if (sum.sha256 != r.sha256)
        return "its SHA-256 " + sum.sha256.substr(0, 12) + "... differs from the record's " + r.sha256.substr(0, 12) +
               "...";
    return "";
}

std::string made_by_change(const JsonValue& before, const JsonValue& now)
{
    const auto was = flat(before), is = flat(now);
    std::string out;
    const auto add = [&out](const std::string& text) { out += (out.empty() ? "" : ", ") + text; };
    // Named pairs, not bindings: clang 14 cannot capture a binding.
    for (const auto& entry : is) {
        const std::string& key = entry.first;
        const std::string& value = entry.second;
        auto it = std::find_if(was.begin(), was.end(), [&key](const auto& p) { return p.first == key; });
        if (it == was.end())
            add(key + " " + value + " is new");
        else if (it->second != value)
            add(key + " was " + it->second + ", now " + value);
    }
    for (const auto& entry : was) {
        const std::string& key = entry.first;
        if (std::none_of(is.begin(), is.end(), [&key](const auto& p) { return p.first == key; }))
            add(key + " was " + entry.second + ", now none");
    }
    return out;
}

}  // namespace velto::cli

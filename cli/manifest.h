// A render's manifest: one JSON line per frame, appended as each frame ends,
// saying what became of it (rendered, skipped, failed and why), the size and
// SHA-256 of the file written, how long it took, and what made it: the
// plug-in's name and version word, every parameter's value as rendered, the
// options that change the file's bytes and velto's version, with a
// fingerprint (the SHA-256 of that description) to compare them by.
//
// Each line is appended with one write(2) to a descriptor opened O_APPEND,
// under an exclusive flock() of the file, so processes on one machine, or
// chunks on several sharing one file, never interleave their lines, and
// readers take a shared lock so they never see half a line. A line left
// without its newline (a writer killed mid-line, a full disk) is ended
// before the next one is appended, and is then one malformed line:
// readers report it with its line number and skip it.
//
// A frame is known by its output file: the last record for an output (in
// line order within one file; across files, the latest time, then the
// later file) is what the manifest says of it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "json_value.h"
#include "render.h"
#include "sha256.h"
#include "velto_host.h"

namespace velto::imageio {
struct WriteOptions;
}

namespace velto::cli {

// What made a render, as the object each line holds under "made_by", and
// its fingerprint. OUTPUT names the output (its extension is the format
// unless WRITE names one).
struct MadeBy {
    std::string json;         // compact JSON object
    std::string fingerprint;  // SHA-256 of json, hex
};
MadeBy made_by(host::Host& host, const std::string& plugin_path, const RenderArgs& args,
               const imageio::WriteOptions& write, const std::string& output);

// One record as read back.
struct ManifestRecord {
    std::optional<long long> frame;  // none for a single image
    std::string output;
    std::string status;  // rendered, skipped or failed
    std::string reason;  // why it failed
    std::optional<std::uint64_t> bytes;
    std::string sha256;  // empty where the output was no regular file (a FIFO, -)
    std::string fingerprint;
    std::string time;  // UTC, as 2026-12-31T03:04:05.678Z
    JsonValue made_by;
    std::string line;  // the line as read, without its newline
    std::size_t file_index = 0, line_number = 0;
};

// A warning about a manifest's line: "'PATH' line N: WHY, skipped".
using ManifestWarn = std::function<void(const std::string&)>;

// The records of the manifest at PATH, in line order, read under a shared
// lock; a malformed line goes to WARN and is skipped. Throws RunError
// "cannot read 'PATH': WHY" (a missing file, a directory, a FIFO).
std::vector<ManifestRecord> read_manifest(const std::string& path, const ManifestWarn& warn,
                                          std::size_t file_index = 0);
// The last record of each output over RECORDS (read from one or several
// files; see above for which is last).
std::map<std::string, ManifestRecord> last_records(std::vector<ManifestRecord> records);

// A frame's outcome, to append.
struct FrameOutcome {
    std::optional<long long> frame;
    std::string output;
    std::string status;  // rendered, skipped or failed
    std::string reason;
    std::optional<FileSum> sum;  // the output's size and SHA-256, when a regular file
    double read_ms = 0, render_ms = 0, write_ms = 0;
};

// The manifest a render appends to. Thread-safe.
class ManifestLog {
public:
    // Opens PATH as given (a symbolic link is followed) to append to, making
    // a regular file with mode 0666 less the umask when there is none;
    // anything but a regular file is refused. Throws UsageError
    // "--manifest 'PATH': WHY".
    ManifestLog(const std::string& path, MadeBy made);
    ~ManifestLog();
    ManifestLog(const ManifestLog&) = delete;
    ManifestLog& operator=(const ManifestLog&) = delete;

    const std::string& path() const { return path_; }
    const MadeBy& made() const { return made_; }
    // The last record of each output as the file stands now; malformed
    // lines are warned about on stderr.
    std::map<std::string, ManifestRecord> last_records() const;
    // Appends OUTCOME's line. The first line that cannot be written is
    // warned about on stderr and kept in error(); later ones are not tried.
    void add(const FrameOutcome& outcome);
    // "cannot write 'PATH': WHY" after a failed append, else empty.
    std::string error() const;

private:
    std::string path_;
    MadeBy made_;
    std::string host_;
    int fd_ = -1;
    mutable std::mutex mutex_;
    std::string error_;
};

// The line OUTCOME is written as (no newline), made by MADE on HOST at TIME.
std::string manifest_line(const FrameOutcome& outcome, const MadeBy& made, const std::string& host,
                          const std::string& time);

// Why a file recorded by RECORD differs from it ("it is gone", "it is 10
// bytes, the record says 12", "its SHA-256 differs from the record's"), or
// "" when it has the recorded size and checksum. A record without a
// checksum cannot be checked: "".
std::string file_differs(const ManifestRecord& record);

// What differs between two made_by objects, as "color was #ff0000ff, now
// #00ff00ff, velto was 0.14, now 0.15"; "" when nothing does.
std::string made_by_change(const JsonValue& before, const JsonValue& now);

}  // namespace velto::cli

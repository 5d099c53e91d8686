// velto-host manifest merge|check: manifests of one render or of many
// chunks, combined (the last record of each frame wins) or checked against
// the files they name.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <limits>
#include <memory>
#include <set>
#include <thread>

#include "commands.h"
#include "errors.h"
#include "frames.h"
#include "manifest.h"
#include "output_file.h"

namespace velto::cli {

namespace {

struct ManifestArgs {
    std::vector<std::string> files;
    std::string out;  // merge -o
    std::string frames, pattern;
    bool frames_given = false;
};

// The last record of each output over FILES, in order of frame then output;
// lines that are not whole records are warned about.
std::vector<ManifestRecord> combined(const std::vector<std::string>& files)
{
    std::vector<ManifestRecord> all;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::vector<ManifestRecord> records;
        try {
            records = read_manifest(
                files[i], [](const std::string& w) { std::cerr << ("velto-host: warning: " + w + "\n") << std::flush; },
                i);
        } catch (const RunError& e) {
            throw UsageError(e.what());
        }
        std::move(records.begin(), records.end(), std::back_inserter(all));
    }
    std::vector<ManifestRecord> last;
    for (auto& [output, record] : last_records(std::move(all))) last.push_back(std::move(record));
    std::stable_sort(last.begin(), last.end(), [](const ManifestRecord& a, const ManifestRecord& b) {
        return a.frame != b.frame ? a.frame < b.frame : a.output < b.output;
    });
    return last;
}

int run_merge(const ManifestArgs& a)
{
    const std::vector<ManifestRecord> last = combined(a.files);
    std::string text;
    for (const ManifestRecord& r : last) text += r.line + "\n";
    if (a.out.empty() || a.out == "-") {
        std::cout << text;
        return 0;
    }
    try {
        imageio::write_output(a.out, text);
    } catch (const std::exception& e) {
        throw RunError(e.what());
    }
    std::cerr << "velto-host: '" << a.out << "': " << last.size() << " records from " << a.files.size()
              << (a.files.size() == 1 ? " manifest\n" : " manifests\n");
    return 0;
}

std::string named(const ManifestRecord& r)
{
    return r.frame ? "frame " + std::to_string(*r.frame) + " ('" + r.output + "')" : "'" + r.output + "'";
}

int run_check(const ManifestArgs& a)
{
    std::optional<FramePattern> pattern;
    if (!a.pattern.empty()) pattern = FramePattern::parse(a.pattern, "--pattern", true);
    if (pattern && !pattern->has_number())
        throw UsageError("--pattern '" + a.pattern + "' holds no frame number (%04d, # or @)");
    std::set<long long> wanted;
    if (a.frames_given) {
        const std::vector<long long> frames = parse_frames(a.frames);
        wanted.insert(frames.begin(), frames.end());
    }
    std::vector<ManifestRecord> records;
    for (ManifestRecord& r : combined(a.files)) {
        if (pattern && (!r.frame || r.output != pattern->name(*r.frame))) continue;
        if (a.frames_given && (!r.frame || !wanted.count(*r.frame))) continue;
        records.push_back(std::move(r));
    }
    // Each file is read back whole for its checksum: on several threads.
    std::vector<std::string> differs(records.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i; (i = next++) < records.size();)
            if (records[i].status != "failed") differs[i] = file_differs(records[i]);
    };
    {
        const std::size_t count = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
        std::vector<std::jthread> threads;
        for (std::size_t t = 1; t < std::min(count, records.size()); ++t) threads.emplace_back(work);
        work();
    }
    std::vector<std::pair<long long, std::string>> problems;  // by frame, for the order
    std::size_t failed = 0, mismatched = 0, missing = 0, unchecked = 0;
    std::set<long long> seen;
    std::set<std::string> fingerprints;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const ManifestRecord& r = records[i];
        if (r.frame) seen.insert(*r.frame);
        fingerprints.insert(r.fingerprint);
        const long long order = r.frame.value_or(std::numeric_limits<long long>::min());
        if (r.status == "failed") {
            ++failed;
            problems.emplace_back(order, named(r) + ": failed: " + r.reason);
        } else if (!differs[i].empty()) {
            ++mismatched;
            problems.emplace_back(order, named(r) + ": mismatched: " + differs[i]);
        } else if (r.sha256.empty()) {
            ++unchecked;
        }
    }
    for (long long f : wanted) {
        if (seen.count(f)) continue;
        ++missing;
        problems.emplace_back(f, "frame " + std::to_string(f) +
                                     (pattern ? " ('" + pattern->name(f) + "')" : std::string()) +
                                     ": missing: no record of it");
    }
    std::stable_sort(problems.begin(), problems.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const auto& p : problems) std::cout << p.second << "\n";
    const std::size_t total = records.size() + missing;
    std::cout << total << (total == 1 ? " frame" : " frames") << " checked: " << records.size() - failed - mismatched
              << " as recorded";
    if (unchecked) std::cout << " (" << unchecked << " without a checksum to compare)";
    std::cout << ", " << missing << " missing, " << failed << " failed, " << mismatched << " mismatched";
    if (fingerprints.size() > 1) std::cout << "; made with " << fingerprints.size() << " different settings";
    std::cout << "\n";
    return problems.empty() ? 0 : 1;
}

}  // namespace

Command manifest_command(CLI::App& app)
{
    auto args = std::make_shared<ManifestArgs>();
    CLI::App* manifest = app.add_subcommand("manifest", "Merge or check the manifests renders wrote (--manifest)");
    manifest->require_subcommand(1);
    CLI::App* merge = manifest->add_subcommand("merge", "Combine manifests: the last record of each frame wins");
    merge->add_option("FILE", args->files, "Manifests, as render --manifest writes them")->required();
    merge->add_option("-o,--output", args->out, "Write the result to OUT (safely: replaced whole), not stdout")
        ->type_name("OUT");
    CLI::App* check = manifest->add_subcommand("check", "Report missing, failed and mismatched frames");
    check->add_option("FILE", args->files, "Manifests, as render --manifest writes them")->required();
    check->add_option("--frames", args->frames, "The frames there should be, as render's --frames takes them")
        ->type_name("LIST")
        ->each([a = args.get()](const std::string&) { a->frames_given = true; });
    check
        ->add_option("--pattern", args->pattern,
                     "Only the sequence of these output names (render's OUTPUT, as out.%04d.png)")
        ->type_name("PATTERN");
    manifest->footer(
        "A frame is known by its output file. Its last record wins: within one file the later\n"
        "line; across files the later time (UTC), then the file named later. A line that is not\n"
        "a whole record (a torn write of a killed run) is reported on stderr with its line number\n"
        "and skipped. merge writes the winning lines as they were, by frame, to stdout or -o OUT\n"
        "(a temporary beside it renamed over it; run it while nothing appends to OUT).\n"
        "check reports, one line each on stdout, then a count: frames whose last record says\n"
        "failed (with the reason); rendered or skipped frames whose file is gone, is no longer\n"
        "a regular file, or differs from the record's size or SHA-256 (every file is read back\n"
        "whole); and with --frames, frames with no record (of --pattern's name, when given).\n"
        "--pattern and --frames also leave out the records of other outputs and frames. A\n"
        "record without a checksum (written to a FIFO, a device or -) counts as recorded.\n"
        "Exit status: 0 when all is clean; 1 when any frame is missing, failed or mismatched,\n"
        "or OUT cannot be written; 2 on a usage error or a manifest that cannot be read.");
    return {manifest, [args, merge] { return merge->parsed() ? run_merge(*args) : run_check(*args); }};
}

}  // namespace velto::cli

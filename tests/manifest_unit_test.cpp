// The manifest on its own: SHA-256, the record a line holds and every way a
// line can be cut short, which record of an output counts, and appends from
// many processes at once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "errors.h"
#include "manifest.h"
#include "velto_host_run.h"

using namespace velto::cli;
using velto::test::Scratch;

// The progress line lives in the program; these tests have none.
void velto::cli::break_progress_line() {}

namespace {

std::string slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream b;
    b << f.rdbuf();
    return b.str();
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

MadeBy made(const std::string& setting)
{
    MadeBy m;
    m.json = "{\"plugin\": \"fx\", \"settings\": {\"color\": \"" + setting + "\"}}";
    m.fingerprint = sha256_hex(m.json);
    return m;
}

FrameOutcome rendered(long long frame, const std::string& output)
{
    FrameOutcome o;
    o.frame = frame;
    o.output = output;
    o.status = "rendered";
    o.sum = FileSum{3, sha256_hex("abc")};
    o.render_ms = 1.5;
    return o;
}

std::vector<ManifestRecord> read_all(const std::string& path, std::vector<std::string>* warnings = nullptr)
{
    return read_manifest(path, [warnings](const std::string& w) {
        if (warnings) warnings->push_back(w);
    });
}

}  // namespace

TEST(ManifestSha256, StandardVectorsAndEverySplit)
{
    // FIPS 180-4's examples: one block, two blocks, a million bytes.
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(sha256_hex(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    // Fed in pieces at every split around the block and padding edges, the
    // digest is the one of the whole.
    std::string text;
    for (int i = 0; i < 130; ++i) text += static_cast<char>('a' + i % 26);
    for (std::size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 130u}) {
        const std::string whole = sha256_hex(text.substr(0, length));
        for (std::size_t split = 0; split <= length; ++split) {
            Sha256 s;
            s.add(text.substr(0, split));
            s.add(text.substr(split, length - split));
            ASSERT_EQ(s.hex(), whole) << "length " << length << " split at " << split;
        }
    }
}

TEST(ManifestSha256, FilesSummedAsTheirBytes)
{
    Scratch s;
    const std::string big(3 * (1 << 20) + 17, 'x');  // more than the reading block
    std::ofstream(s.file("big"), std::ios::binary) << big;
    const FileSum sum = sum_file(s.file("big"));
    EXPECT_EQ(sum.bytes, big.size());
    EXPECT_EQ(sum.sha256, sha256_hex(big));
    EXPECT_THROW(sum_file(s.file("none")), RunError);
    mkfifo(s.file("fifo").c_str(), 0600);
    EXPECT_THROW(sum_file(s.file("fifo")), RunError);  // refused, never waited on
}

TEST(ManifestRecords, EveryCutOfALineIsRefusedAndTheWholeLineRead)
{
    const FrameOutcome outcomes[] = {
        rendered(7, "out/0007.png"),
        [] {
            FrameOutcome o;
            o.frame = -3;
            o.output = "x \"quoted\"\n.png";
            o.status = "failed";
            o.reason = "render of frame -3 failed with error 1: \xe2\x80\x9cno\xe2\x80\x9d";
            return o;
        }(),
        [] {
            FrameOutcome o = rendered(0, "-");
            o.frame.reset();  // a single image written to standard output
            o.sum.reset();
            return o;
        }(),
    };
    Scratch s;
    for (const FrameOutcome& o : outcomes) {
        const std::string line = manifest_line(o, made("#ff0000ff"), "farm-07", "2026-12-31T03:00:00.000Z");
        std::ofstream(s.file("m"), std::ios::binary) << line << "\n";
        const auto records = read_all(s.file("m"));
        ASSERT_EQ(records.size(), 1u) << line;
        const ManifestRecord& r = records[0];
        EXPECT_EQ(r.frame, o.frame);
        EXPECT_EQ(r.output, o.output);
        EXPECT_EQ(r.status, o.status);
        EXPECT_EQ(r.reason, o.reason);
        EXPECT_EQ(r.sha256, o.sum ? o.sum->sha256 : "");
        EXPECT_EQ(r.bytes, o.sum ? std::optional<std::uint64_t>(o.sum->bytes) : std::nullopt);
        EXPECT_EQ(r.fingerprint, made("#ff0000ff").fingerprint);
        EXPECT_EQ(r.line, line);
        // A killed writer leaves any prefix: none of them is a record.
        for (std::size_t cut = 1; cut < line.size(); ++cut) {
            std::ofstream(s.file("m"), std::ios::binary) << line.substr(0, cut);
            std::vector<std::string> warnings;
            ASSERT_TRUE(read_all(s.file("m"), &warnings).empty()) << "cut at " << cut << ": " << line.substr(0, cut);
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_NE(warnings[0].find("line 1:"), std::string::npos) << warnings[0];
        }
    }
}

TEST(ManifestRecords, LinesThatAreNotRecordsAreNamedByNumber)
{
    Scratch s;
    const std::string good = manifest_line(rendered(1, "a.png"), made("x"), "h", "2026-01-01T00:00:00.000Z");
    const auto replaced = [&good](const std::string& from, const std::string& to) {
        std::string l = good;
        return l.replace(l.find(from), from.size(), to);
    };
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"not json at all", "not JSON"},
        {"[1, 2]", "not a JSON object"},
        {"{\"manifest\": 2}", "\"manifest\": 1"},
        {replaced("\"rendered\"", "\"done\""), "status"},
        {replaced(sha256_hex("abc"), "abc"), "sha256"},
        {replaced("\"frame\": 1", "\"frame\": 1.5"), "frame"},
    };
    std::string text = good + "\n\n";
    for (const auto& b : bad) text += b.first + "\n";
    text += good + "\n";
    std::ofstream(s.file("m"), std::ios::binary) << text;
    std::vector<std::string> warnings;
    const auto records = read_all(s.file("m"), &warnings);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].line_number, bad.size() + 3);
    ASSERT_EQ(warnings.size(), bad.size());
    for (std::size_t i = 0; i < bad.size(); ++i) {
        EXPECT_NE(warnings[i].find("line " + std::to_string(i + 3) + ": "), std::string::npos) << warnings[i];
        EXPECT_NE(warnings[i].find(bad[i].second), std::string::npos) << warnings[i];
    }
}

TEST(ManifestRecords, LastRecordByLineWithinAFileAndByTimeAcrossFiles)
{
    const auto record = [](const std::string& output, const std::string& status, const std::string& time,
                           std::size_t file, std::size_t line) {
        ManifestRecord r;
        r.output = output;
        r.status = status;
        r.time = time;
        r.file_index = file;
        r.line_number = line;
        return r;
    };
    struct Case {
        const char* what;
        std::vector<ManifestRecord> records;
        std::string winner;
    } cases[] = {
        {"one file: the later line, whatever its time",
         {record("a", "failed", "2026-01-01T00:00:09.000Z", 0, 1),
          record("a", "rendered", "2026-01-01T00:00:01.000Z", 0, 2)},
         "rendered"},
        {"two files: the later time, whichever file",
         {record("a", "rendered", "2026-01-01T00:00:09.000Z", 0, 1),
          record("a", "failed", "2026-01-01T00:00:01.000Z", 1, 1)},
         "rendered"},
        {"two files, one time: the file named later",
         {record("a", "rendered", "2026-01-01T00:00:01.000Z", 1, 1),
          record("a", "failed", "2026-01-01T00:00:01.000Z", 0, 5)},
         "rendered"},
    };
    for (const Case& c : cases) {
        auto last = last_records(c.records);
        ASSERT_EQ(last.size(), 1u) << c.what;
        EXPECT_EQ(last.at("a").status, c.winner) << c.what;
    }
}

TEST(ManifestLog, RefusesWhatIsNoRegularFileBeforeOpeningIt)
{
    Scratch s;
    mkdir(s.file("dir").c_str(), 0700);
    mkfifo(s.file("fifo").c_str(), 0600);  // no reader: opening it would wait
    for (const std::string& path : {s.file("dir"), s.file("fifo"), s.file("no/such/folder/m"), std::string()}) {
        try {
            ManifestLog log(path, made("x"));
            ADD_FAILURE() << path << " was opened";
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find("--manifest '" + path + "'"), std::string::npos) << e.what();
        }
    }
    // A new file gets 0666 less the umask.
    const mode_t old = umask(027);
    {
        ManifestLog log(s.file("new"), made("x"));
    }
    umask(old);
    struct stat st {};
    ASSERT_EQ(stat(s.file("new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(ManifestLog, AppendAfterATornLineStartsALineOfItsOwn)
{
    Scratch s;
    const std::string line = manifest_line(rendered(1, "a.png"), made("x"), "h", "t");
    std::ofstream(s.file("m"), std::ios::binary) << line << "\n" << line.substr(0, line.size() / 2);
    {
        ManifestLog log(s.file("m"), made("x"));
        log.add(rendered(2, "b.png"));
        EXPECT_EQ(log.error(), "");
    }
    std::vector<std::string> warnings;
    const auto records = read_all(s.file("m"), &warnings);
    ASSERT_EQ(records.size(), 2u) << slurp(s.file("m"));
    EXPECT_EQ(records[1].output, "b.png");
    EXPECT_EQ(records[1].line_number, 3u);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("line 2:"), std::string::npos) << warnings[0];
}

TEST(ManifestLog, ManyProcessesAppendingLeaveOnlyWholeLines)
{
    Scratch s;
    const std::string path = s.file("shared.jsonl");
    constexpr int kProcesses = 8, kLines = 150;
    // Long settings make each line a few kilobytes, past what a pipe writes
    // whole, so only the lock keeps lines apart.
    const MadeBy big = made(std::string(6000, 'c'));
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ManifestLog log(path, big);  // each opens the file itself, as separate runs do
            for (int i = 0; i < kLines; ++i) log.add(rendered(p * 1000 + i, "out." + std::to_string(p * 1000 + i)));
            _exit(log.error().empty() ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<std::string> warnings;
    const auto records = read_all(path, &warnings);
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    ASSERT_EQ(records.size(), std::size_t(kProcesses * kLines));
    EXPECT_EQ(lines_of(slurp(path)).size(), records.size());
    std::set<long long> frames;
    for (const auto& r : records) frames.insert(*r.frame);
    EXPECT_EQ(frames.size(), records.size());
}

TEST(ManifestMadeBy, ChangesNamedByKey)
{
    std::string why;
    const auto json = [&why](const std::string& text) { return *parse_json(text, why); };
    const JsonValue before =
        json(R"({"velto": "0.14", "settings": {"color": "#ff0000ff", "mode": "1"}, "depth": "16"})");
    EXPECT_EQ(made_by_change(before, before), "");
    const JsonValue now = json(R"({"velto": "0.15", "settings": {"color": "#00ff00ff", "mode": "1", "size": "3"}})");
    EXPECT_EQ(made_by_change(before, now),
              "velto was 0.14, now 0.15, color was #ff0000ff, now #00ff00ff, size 3 is new, depth was 16, now none");
}

// velto-host validate: runs each case in a child process of its own
// (child.cpp) and reports one line per case, then a summary.
#include "validate.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "case.h"
#include "child.h"
#include "errors.h"
#include "param_kinds.h"
#include "settings.h"
#include "text.h"

namespace velto::cli {

namespace {

namespace fs = std::filesystem;

using validate::Outcome;
using validate::Stopped;

std::string json_text(const std::string& s)
{
    return host::json_string(s);
}

constexpr long long kMaxSizePixels = 8192LL * 8192LL;

Size parse_size(const std::string& text)
{
    Size s;
    if (!host::parse_size(text, s.width, s.height))
        throw UsageError("--size '" + text + "': expected WxH with W and H from 1 to 32767, as 7x5");
    // A case holds several frames of a size at once.
    if (static_cast<long long>(s.width) * s.height > kMaxSizePixels)
        throw UsageError("--size '" + text + "': " + std::to_string(static_cast<long long>(s.width) * s.height) +
                         " pixels; at most " + std::to_string(kMaxSizePixels) + " (8192x8192)");
    return s;
}

// The frame most cases use: the largest of the sizes within 64x64 pixels,
// or the smallest when none is.
Size work_size(const std::vector<Size>& sizes)
{
    const Size* best = nullptr;
    for (const Size& s : sizes)
        if (static_cast<long long>(s.width) * s.height <= 4096 &&
            (!best || static_cast<long long>(s.width) * s.height > static_cast<long long>(best->width) * best->height))
            best = &s;
    if (best) return *best;
    best = &sizes.front();
    for (const Size& s : sizes)
        if (static_cast<long long>(s.width) * s.height < static_cast<long long>(best->width) * best->height) best = &s;
    return *best;
}

const char* const kDefaultSizes[] = {"1x1", "1x17", "17x1", "7x5", "31x29", "1920x1080"};

constexpr std::uint64_t kMiB = 1u << 20;

// Room for the frames a case holds at once at the largest size (a few
// worlds, copies and the bundle's own buffers), above what a process of
// the validator takes with a sanitizer's runtime.
std::uint64_t default_memory(const std::vector<Size>& sizes)
{
    std::uint64_t most = 0;
    for (const Size& s : sizes)
        most = std::max(most, static_cast<std::uint64_t>(s.width) * static_cast<std::uint64_t>(s.height));
    return 1024 * kMiB + 32 * most;
}

double parse_seconds(double value, const char* option)
{
    if (!(value > 0) || !std::isfinite(value) || value > 86400)
        throw UsageError(std::string(option) + ": expected seconds above 0, at most 86400");
    return value;
}

// The cases --case names, in the table's order, or those up to --level.
std::vector<const ValidateCase*> chosen_cases(const ValidateArgs& args)
{
    std::vector<const ValidateCase*> chosen;
    for (const std::string& name : args.cases) {
        bool known = false;
        for (const ValidateCase& c : validate_cases()) known = known || name == c.name;
        if (!known) {
            std::string all;
            for (const ValidateCase& c : validate_cases()) all += (all.empty() ? "" : ", ") + std::string(c.name);
            throw UsageError("--case '" + printable(name) + "': no such case; the cases are " + all);
        }
    }
    for (const ValidateCase& c : validate_cases())
        if (args.cases.empty() ? c.level <= args.level
                               : std::find(args.cases.begin(), args.cases.end(), c.name) != args.cases.end())
            chosen.push_back(&c);
    return chosen;
}

// The report: one line a case and a summary, or one JSON object at the end.
class Report {
public:
    Report(const ValidateArgs& args, const ValidateEnv& env, int level) : args_(args), level_(level)
    {
        std::string sizes;
        for (const Size& s : env.sizes)
            sizes += (sizes.empty() ? "" : " ") + std::to_string(s.width) + "x" + std::to_string(s.height);
        if (!args.json)
            std::cout << "validating " << env.path << " at level " << level
                      << (args.cases.empty() ? "" : ", chosen cases") << " (seed " << args.seed << ", sizes " << sizes
                      << ")\n";
        json_ << "{\"plugin\": " << json_text(env.path) << ", \"level\": " << level << ", \"seed\": " << args.seed
              << ", \"sizes\": [";
        for (std::size_t i = 0; i < env.sizes.size(); ++i)
            json_ << (i ? ", " : "")
                  << json_text(std::to_string(env.sizes[i].width) + "x" + std::to_string(env.sizes[i].height));
        json_ << "], \"cases\": [";
    }

    void add(const ValidateCase& c, const Outcome& o)
    {
        ++number_;
        (o.passed ? passed_ : failed_)++;
        if (!args_.json) {
            std::cout << (o.passed ? "pass" : "FAIL") << "  " << c.level << " " << c.group << ": " << c.name;
            if (!o.detail.empty()) std::cout << ": " << o.detail;
            std::cout << "\n" << std::flush;
        }
        json_ << (number_ > 1 ? "," : "") << "\n  {\"number\": " << number_ << ", \"level\": " << c.level
              << ", \"group\": " << json_text(c.group) << ", \"name\": " << json_text(c.name)
              << ", \"passed\": " << (o.passed ? "true" : "false") << ", \"detail\": " << json_text(o.detail)
              << ", \"failures\": [";
        for (std::size_t i = 0; i < o.failures.size(); ++i) json_ << (i ? ", " : "") << json_text(o.failures[i]);
        json_ << "]}";
    }

    int finish()
    {
        json_ << "\n ], \"passed\": " << passed_ << ", \"failed\": " << failed_ << "}\n";
        if (args_.json)
            std::cout << json_.str();
        else
            std::cout << number_ << (number_ == 1 ? " case" : " cases") << " at level " << level_
                      << (args_.cases.empty() ? "" : ", chosen") << ": " << passed_ << " passed, " << failed_
                      << " failed\n";
        return failed_ ? 1 : 0;
    }

    int cases() const { return number_; }

private:
    const ValidateArgs& args_;
    int level_;
    std::ostringstream json_;
    int passed_ = 0, failed_ = 0, number_ = 0;
};

// What the cases leave behind is hygiene, level 4's: a case of a lower level
// hands it on to the case that gathers it; a fault case (level 5, after
// it) fails with it itself.
class Leftovers {
public:
    void settle(const ValidateCase& c, Outcome& o)
    {
        if (c.gathers_leftovers) {
            for (const std::string& l : o.leftovers) earlier_.push_back("the '" + std::string(c.name) + "' case " + l);
            o.failures.insert(o.failures.end(), earlier_.begin(), earlier_.end());
            earlier_.clear();
        } else if (c.level > 4) {
            o.failures.insert(o.failures.end(), o.leftovers.begin(), o.leftovers.end());
        } else {
            for (const std::string& l : o.leftovers) earlier_.push_back("the '" + std::string(c.name) + "' case " + l);
            return;
        }
        validate::summarise(o);
        if (c.gathers_leftovers && o.passed && !o.unwatched.empty())
            o.detail += "; files written were not watched: " + o.unwatched;
    }

private:
    std::vector<std::string> earlier_;
};

}  // namespace

int list_validate_cases(std::ostream& out)
{
    for (const ValidateCase& c : validate_cases())
        out << c.level << " " << c.group << ": " << c.name << ": " << c.what << "\n";
    return 0;
}

std::string validate_help()
{
    std::ostringstream o;
    o << "Runs a battery of cases against any bundle of this host API, each in a child\n"
         "process of its own: a crash, an abort or a hang (no progress within --timeout\n"
         "seconds, or a child stopped by a signal) fails that case, names the signal and\n"
         "the settings, and the run goes on. Prints one line per case, then a summary.\n"
         "Each level adds stricter cases to those of the levels below it:\n";
    int level = 0;
    for (const ValidateCase& c : validate_cases()) {
        if (c.level != level) {
            level = c.level;
            o << "\n  level " << level << ", " << c.group << ":\n";
        }
        o << "    " << c.name << ": " << c.what << "\n";
    }
    o << "\nLevels 1 to 3 judge what the bundle answers and renders; what the host's\n"
         "bookkeeping finds (a suite not released, a handle not disposed of, a checkout\n"
         "not checked in, a text run past return_msg or a name) is level 4's. Under a\n"
         "fault the bundle must answer with an error or render as it does without the\n"
         "fault; it must never crash, write outside its worlds or leak; where it sets\n"
         "the display-error flag (0x100) it must say why in return_msg; and a suite it\n"
         "asked for and did not get must not end in a silent success. The render-time\n"
         "stamp (\"stamp time\"), which draws the wall clock, stays off in the\n"
         "determinism cases.\n"
         "\nNothing a bundle does stops the run. Each case runs in a session and process\n"
         "group of its own, so signals the bundle sends its group never reach the\n"
         "validator, and one it sends the validator is ignored and fails the case. The\n"
         "processes of a case may hold --max-memory together, each may use --cpu-limit\n"
         "seconds of processor time and the case may take --time-limit seconds; past a\n"
         "limit the case fails, naming it (\"exceeded the memory limit of 256 MB\"). The\n"
         "case's result travels on a channel that no process the bundle starts keeps,\n"
         "each message with a key drawn for the case, so nothing the bundle writes to\n"
         "its descriptors passes for a result. When a case ends, every process it\n"
         "started is killed. What a case leaves behind (a process still running, a\n"
         "descriptor left open, a file written outside the run's scratch folder, which\n"
         "is also the cases' TMPDIR) is level 4's: \"nothing left behind\" fails with\n"
         "what it and every case before it left, naming the case; a level-5 case fails\n"
         "with what it left itself. Files written are seen through the kernel (seccomp\n"
         "notifications, which let every call go on); where the kernel offers none,\n"
         "that case's line says so. --case NAME runs only the cases named, whatever\n"
         "their level.\n"
         "\nEvery case loads the bundle afresh. The rendering cases use every --size\n"
         "(default: 1x1 1x17 17x1 7x5 31x29 1920x1080); the other cases use the largest\n"
         "size within 64x64 pixels, or the smallest given. Inputs and random values come\n"
         "from --seed, so a failure repeats with the same seed. A failure names its\n"
         "settings as --set writes them (count=6), so 'velto-host render' can repeat it.\n"
         "\nIn a plug-in's CI: velto-host validate path/to/effect.so --level 5 --size 7x5\n"
         "--size 1x9 --size 9x1; the exit status fails the job.\n"
         "\nExit status: 0 every case passed; 1 a case failed; 2 bad command line;\n"
         "128 + N stopped by signal N (the case's processes killed, the scratch folder\n"
         "removed).\n";
    return o.str();
}

int run_validate(const ValidateArgs& args, const std::string& path)
{
    if (args.level < 1 || args.level > 5)
        throw UsageError("--level " + std::to_string(args.level) + ": expected 1 to 5");
    validate::Limits limits;
    limits.step_seconds = parse_seconds(args.timeout, "--timeout");
    limits.case_seconds = parse_seconds(args.time_limit, "--time-limit");
    limits.cpu_seconds = parse_seconds(args.cpu_limit, "--cpu-limit");
    ValidateEnv env;
    env.path = fs::absolute(path).string();
    env.seed = args.seed;
    if (args.sizes.empty())
        for (const char* s : kDefaultSizes) env.sizes.push_back(parse_size(s));
    for (const std::string& s : args.sizes) env.sizes.push_back(parse_size(s));
    env.work = work_size(env.sizes);
    limits.memory_bytes = args.max_memory ? args.max_memory : default_memory(env.sizes);
    const std::vector<const ValidateCase*> chosen = chosen_cases(args);
    int level = args.cases.empty() ? args.level : 1;
    for (const ValidateCase* c : chosen) level = std::max(level, c->level);

    // Installed before the scratch folder exists, so no stop leaves it.
    const validate::RunGuard guard;
    // A folder of this run for what the cases write (a copy of the bundle),
    // removed at the end whatever the children did.
    std::string scratch = (fs::temp_directory_path() / "velto-validate-XXXXXX").string();
    if (!::mkdtemp(scratch.data()))
        throw RunError("cannot make a scratch folder in " + fs::temp_directory_path().string() + ": " +
                       std::strerror(errno));
    env.scratch = scratch;
    struct Cleanup {
        std::string dir;
        ~Cleanup()
        {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{scratch};

    Report report(args, env, level);
    Leftovers leftovers;
    bool loaded = true;
    try {
        for (const ValidateCase* c : chosen) {
            if (validate::stop_signal()) throw Stopped{validate::stop_signal()};
            Outcome o;
            if (!loaded) {
                o.failures.push_back("not run: the bundle did not load");
                o.detail = o.failures.front();
            } else {
                o = validate::run_in_child(*c, env, limits);
                leftovers.settle(*c, o);
            }
            if (std::string_view(c->name) == "load" && !o.passed) loaded = false;
            report.add(*c, o);
        }
    } catch (const Stopped& stop) {
        std::cout.flush();
        std::cerr << "velto-host: validate stopped by signal " << stop.signo << " after " << report.cases()
                  << " cases\n";
        return 128 + stop.signo;
    }
    return report.finish();
}

}  // namespace velto::cli

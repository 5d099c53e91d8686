// velto-host validate: runs each case in a child process of its own
// (child.cpp) and reports one line per case, then a summary.
#include "validate.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "case.h"
#include "child.h"
#include "cli.h"
#include "param_kinds.h"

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
    const std::size_t x = text.find('x');
    auto number = [&](std::string_view part, int& out) {
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
        return !part.empty() && ec == std::errc() && end == part.data() + part.size();
    };
    Size s;
    if (x == std::string::npos || !number(std::string_view(text).substr(0, x), s.width) ||
        !number(std::string_view(text).substr(x + 1), s.height) || s.width < 1 || s.height < 1 || s.width > 32767 ||
        s.height > 32767)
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

}  // namespace

std::string validate_help()
{
    std::ostringstream o;
    o << "Runs a battery of cases against any bundle of this host API, each in a child\n"
         "process of its own: a crash, an abort or a hang (no progress within --timeout\n"
         "seconds) fails that case, names the signal and the settings, and the run goes\n"
         "on. Prints one line per case, then a summary. Each level adds stricter cases\n"
         "to those of the levels below it:\n";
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
         "\nEvery case loads the bundle afresh. The rendering cases use every --size\n"
         "(default: 1x1 1x17 17x1 7x5 31x29 1920x1080); the other cases use the largest\n"
         "size within 64x64 pixels, or the smallest given. Inputs and random values come\n"
         "from --seed, so a failure repeats with the same seed. A failure names its\n"
         "settings as --set writes them (count=6), so 'velto-host render' can repeat it.\n"
         "\nIn a plug-in's CI: velto-host validate path/to/effect.so --level 5 --size 7x5\n"
         "--size 1x9 --size 9x1; the exit status fails the job.\n"
         "\nExit status: 0 every case passed; 1 a case failed; 2 bad command line.\n";
    return o.str();
}

int run_validate(const ValidateArgs& args, const std::string& path)
{
    if (args.level < 1 || args.level > 5)
        throw UsageError("--level " + std::to_string(args.level) + ": expected 1 to 5");
    if (!(args.timeout > 0) || !std::isfinite(args.timeout) || args.timeout > 86400)
        throw UsageError("--timeout: expected seconds above 0, at most 86400");
    ValidateEnv env;
    env.path = fs::absolute(path).string();
    env.seed = args.seed;
    if (args.sizes.empty())
        for (const char* s : kDefaultSizes) env.sizes.push_back(parse_size(s));
    for (const std::string& s : args.sizes) env.sizes.push_back(parse_size(s));
    env.work = work_size(env.sizes);

    // Installed before the scratch folder exists, so no stop leaves it.
    const validate::StopSignals stop_signals;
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

    std::string sizes;
    for (const Size& s : env.sizes)
        sizes += (sizes.empty() ? "" : " ") + std::to_string(s.width) + "x" + std::to_string(s.height);

    if (!args.json)
        std::cout << "validating " << env.path << " at level " << args.level << " (seed " << args.seed << ", sizes "
                  << sizes << ")\n";
    std::ostringstream json;
    json << "{\"plugin\": " << json_text(env.path) << ", \"level\": " << args.level << ", \"seed\": " << args.seed
         << ", \"sizes\": [";
    for (std::size_t i = 0; i < env.sizes.size(); ++i)
        json << (i ? ", " : "")
             << json_text(std::to_string(env.sizes[i].width) + "x" + std::to_string(env.sizes[i].height));
    json << "], \"cases\": [";

    int passed = 0, failed = 0, number = 0;
    bool loaded = true;
    try {
        for (const ValidateCase& c : validate_cases()) {
            if (c.level > args.level) break;
            if (validate::stop_signal()) throw Stopped{validate::stop_signal()};
            ++number;
            Outcome o;
            if (!loaded) {
                o.failures.push_back("not run: the bundle did not load");
                o.detail = o.failures.front();
            } else {
                o = validate::run_in_child(c, env, args.timeout);
            }
            if (number == 1 && !o.passed) loaded = false;
            (o.passed ? passed : failed)++;
            if (!args.json) {
                std::cout << (o.passed ? "pass" : "FAIL") << "  " << c.level << " " << c.group << ": " << c.name;
                if (!o.detail.empty()) std::cout << ": " << o.detail;
                std::cout << "\n" << std::flush;
            }
            json << (number > 1 ? "," : "") << "\n  {\"number\": " << number << ", \"level\": " << c.level
                 << ", \"group\": " << json_text(c.group) << ", \"name\": " << json_text(c.name)
                 << ", \"passed\": " << (o.passed ? "true" : "false") << ", \"detail\": " << json_text(o.detail)
                 << ", \"failures\": [";
            for (std::size_t i = 0; i < o.failures.size(); ++i) json << (i ? ", " : "") << json_text(o.failures[i]);
            json << "]}";
        }
    } catch (const Stopped& stop) {
        std::cout.flush();
        std::cerr << "velto-host: validate stopped by signal " << stop.signo << " after " << passed + failed
                  << " cases\n";
        return 128 + stop.signo;
    }
    json << "\n ], \"passed\": " << passed << ", \"failed\": " << failed << "}\n";
    if (args.json)
        std::cout << json.str();
    else
        std::cout << number << " cases at level " << args.level << ": " << passed << " passed, " << failed
                  << " failed\n";
    return failed ? 1 : 0;
}

}  // namespace velto::cli

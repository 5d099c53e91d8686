// velto-host validate against bundles that turn on it: each misbehaviour
// ends its case with a FAIL that names the case and what the bundle did,
// the run goes on to its summary and exits 1, and no process of the run is
// left. The limits in these runs are short so that they end soon; nothing
// here depends on how long anything takes.
#include "validate_run.h"

namespace {

using velto_validate_test::Result;
using velto_validate_test::Validate;
namespace fs = std::filesystem;

const std::string kHostile = VELTO_HOSTILE_DIR;

struct Hostile {
    const char* kind;                // the bundle: velto_hostile_KIND.so
    std::vector<std::string> args;   // besides the bundle and --size 7x5
    const char* case_name;           // the case whose line fails
    const char* says;                // what the line says; @DIR@ is the test's folder
};

void PrintTo(const Hostile& h, std::ostream* os)
{
    *os << h.kind;
}

const std::vector<std::string> kSizes{"--case", "sizes"};
const std::vector<std::string> kLeft{"--case", "sizes", "--case", "nothing left behind"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Hostile kHostileTable[] = {
    {"stop", kSizes, "sizes", "hung: stopped by signal 19 (SIGSTOP"},
    {"kill_group", kSizes, "sizes", "killed by signal 15 (SIGTERM"},
    {"signal_parent", kSizes, "sizes", "sent signal 15 (SIGTERM: Terminated) to the validator, which ignored it"},
    {"forge", kSizes, "sizes", "forged its result: wrote "},
    {"exit", kSizes, "sizes", "the case's process ended without a result [render 7x5, defaults]|exited with status"},
    {"leak", with(kSizes, {"--max-memory", "256M"}), "sizes",
     "exceeded the memory limit of 256 MB (--max-memory)"},
    {"spin", with(kSizes, {"--cpu-limit", "1"}), "sizes", "exceeded the CPU-time limit of 1 s (--cpu-limit)"},
    {"slow", with(kSizes, {"--time-limit", "1"}), "sizes",
     "exceeded the time limit of 1 s for one case (--time-limit)"},
    // The copies the bundle forks hold what the child had; the case itself
    // still ends as soon as its child does, and passes.
    {"fork", kLeft, "nothing left behind", "the 'sizes' case left 4 processes running: "},
    // A background child may not have become sleep yet when it is named
    // (it may still be "sh -c sleep 100 &").
    {"background", kLeft, "nothing left behind", "the 'sizes' case left 4 processes running: "},
    {"open_file", kLeft, "nothing left behind", "the 'sizes' case left descriptor "},
    {"write_file", kLeft, "nothing left behind", "the 'sizes' case wrote @DIR@/written outside the scratch folder"},
};

class HostileBundles : public Validate, public ::testing::WithParamInterface<Hostile> {};

TEST_P(HostileBundles, FailTheCaseNamingWhatTheyDidAndLeaveNothing)
{
    const Hostile& h = GetParam();
    extra_env_.push_back("VELTO_HOSTILE_FILE=" + (dir_ / "written").string());
    // A hang would still end: the step timeout is short.
    std::vector<std::string> args{kHostile + "/velto_hostile_" + h.kind + ".so", "--size", "7x5", "--timeout", "30"};
    Result r = run(with(args, h.args));
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    const std::string line = line_of(r.out, h.case_name);
    ASSERT_FALSE(line.empty()) << r.out << r.err;
    EXPECT_EQ(line.rfind("FAIL  ", 0), 0u) << line;
    std::string says = h.says;
    if (const std::size_t at = says.find("@DIR@"); at != std::string::npos) says.replace(at, 5, dir_.string());
    bool said = false;
    for (std::size_t start = 0, bar;; start = bar + 1) {
        bar = says.find('|', start);
        said = said || line.find(says.substr(start, bar - start)) != std::string::npos;
        if (bar == std::string::npos) break;
    }
    EXPECT_TRUE(said) << line;
    if (std::string_view(h.kind) == "background") {
        EXPECT_NE(line.find("sleep 100"), std::string::npos) << line;
    }
    if (h.args == kLeft) {
        EXPECT_EQ(line_of(r.out, "sizes").rfind("pass  ", 0), 0u) << r.out;
    }
    // The run went on to its summary; nothing of it runs any more, and its
    // scratch folder is gone.
    EXPECT_NE(r.out.find(" chosen: "), std::string::npos) << r.out;
    EXPECT_EQ(marked_processes(), std::vector<std::string>{});
    std::vector<fs::path> left = leftovers();
    std::erase(left, dir_ / "written");
    EXPECT_EQ(left, std::vector<fs::path>{});
}

INSTANTIATE_TEST_SUITE_P(Kinds, HostileBundles, ::testing::ValuesIn(kHostileTable),
                         [](const ::testing::TestParamInfo<Hostile>& param) { return std::string(param.param.kind); });

// What a clean bundle does is no misbehaviour: the same limits pass it.
TEST_F(Validate, ACleanBundlePassesWithTheSameLimitsAndLeavesNothing)
{
    Result r = run({"velto_color_extract", "--size", "7x5", "--level", "4", "--max-memory", "256M", "--cpu-limit",
                    "30", "--time-limit", "60"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(line_of(r.out, "nothing left behind").rfind("pass  ", 0), 0u) << r.out;
    EXPECT_EQ(marked_processes(), std::vector<std::string>{});
}

// A fault case (level 5, past the case that gathers what is left) fails with
// what it left itself.
TEST_F(Validate, AFaultCaseFailsWithWhatItLeftItself)
{
    Result r = run({kHostile + "/velto_hostile_background.so", "--size", "7x5", "--case", "lock failures"});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    const std::string line = line_of(r.out, "lock failures");
    EXPECT_NE(line.find("left 2 processes running: "), std::string::npos) << r.out;
    EXPECT_NE(line.find("sleep 100"), std::string::npos) << r.out;
    EXPECT_EQ(marked_processes(), std::vector<std::string>{});
}

// Any signal that would end the validator is ignored when a case sends it.
TEST_F(Validate, ASignalACaseSendsTheValidatorIsIgnored)
{
    for (int sig : {SIGUSR1, SIGQUIT, SIGALRM}) {
        extra_env_ = {"VELTO_HOSTILE_SIGNAL=" + std::to_string(sig)};
        Result r = run({kHostile + "/velto_hostile_signal_parent.so", "--size", "7x5", "--case", "sizes"});
        EXPECT_EQ(r.code, 1) << sig << "\n" << r.out << r.err;
        EXPECT_NE(line_of(r.out, "sizes").find("sent signal " + std::to_string(sig) + " ("), std::string::npos)
            << r.out;
        EXPECT_EQ(marked_processes(), std::vector<std::string>{});
    }
}

// --case runs exactly the cases it names, in the table's order.
TEST_F(Validate, TheNamedCasesRunAndNoOther)
{
    Result r = run({"velto_diffusion", "--size", "7x5", "--case", "in place", "--case", "load"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_LT(r.out.find("describing: load"), r.out.find("determinism: in place")) << r.out;
    EXPECT_EQ(r.out.find("rendering: sizes"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 cases at level 3, chosen: 2 passed, 0 failed\n"), std::string::npos) << r.out;
}

}  // namespace

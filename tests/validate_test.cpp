// velto-host validate as a plug-in's CI runs it: our effects pass every
// level, each one-defect bundle passes the levels below the one that claims
// its defect and fails that level with the right case and a message that
// names the defect, and the validator itself always exits 0, 1 or 2.
#include "validate_run.h"

namespace {

using velto_validate_test::Result;
using velto_validate_test::Validate;
namespace fs = std::filesystem;

const std::string kDefects = VELTO_DEFECT_DIR;
const std::vector<std::string> kSmall{"--size", "1x1", "--size", "1x5", "--size", "5x1", "--size", "7x5"};

std::vector<std::string> with_small(std::vector<std::string> args)
{
    args.insert(args.end(), kSmall.begin(), kSmall.end());
    return args;
}

// ---- our effects and a clean bundle pass every level ---------------------------------------

TEST_F(Validate, OurEffectsAndTheCleanDefectBundlePassEveryLevel)
{
    for (const std::string& plugin :
         {std::string("velto_color_extract"), std::string("velto_diffusion"), kDefects + "/velto_defect_none.so"}) {
        Result r = run(with_small({plugin, "--level", "5", "--size", "31x29"}));
        EXPECT_EQ(r.code, 0) << plugin << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find(" passed, 0 failed\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
    }
}

// ---- each defect at the level that claims it -----------------------------------------------

struct Defect {
    const char* bundle;     // in the defect folder, or a plug-in name
    int level;              // the level that catches it
    const char* case_name;  // the case that fails
    const char* message;    // what its line says (alternatives split by '|')
    const char* settings;   // the settings that show it, or ""
};

const Defect kDefectTable[] = {
    {"velto_test_effect", 1, "parameter rows", "its default -1.25 is outside its range 0.5 to 100", ""},
    {"velto_raw_rows.so", 1, "parameter rows", "the name of parameter 5 (id 5) has no NUL within its 32 bytes", ""},
    {"velto_defect_overrun.so", 2, "sizes", "wrote past the end of row 0", "1x1"},
    {"velto_defect_crash.so", 2, "sizes", "crashed with signal", "5x1"},
    {"velto_defect_message.so", 2, "sizes",
     "render succeeded but asked the host to show an error message (out_flags bit 0x100): \"the frame could not be "
     "filtered\"",
     "1x1"},
    {"velto_defect_hang.so", 2, "sizes", "hung: no progress within 3 s", "1x5"},
    {"velto_defect_threads.so", 3, "thread counts",
     "threads with our row suite gives other bytes than 1 thread without our row suite", "7x5"},
    {"velto_defect_state.so", 3, "twice in a row", "state carried from one frame to the next", "7x5"},
    {"velto_defect_leak.so", 4, "render bookkeeping", "a handle of 64 bytes allocated here was not disposed of", ""},
    {"velto_defect_malloc.so", 4, "render bookkeeping",
     "1 block of 100 bytes allocated through malloc, not freed by the render's end [render 1x1, defaults]", ""},
    {"velto_defect_new.so", 4, "setup and set-down",
     "1 block of 4 bytes allocated through operator new, not freed by global set-down [setup and set-down]", ""},
    {"velto_defect_suite.so", 4, "render bookkeeping",
     "suite \"PF Param Utils Suite\" version 1 was acquired 1 time(s) more than released", ""},
    // Under the sanitizers the write through null is stopped before it happens.
    {"velto_defect_alloc.so", 5, "allocation failures", "crashed with signal|runtime error: load of null pointer",
     "with handle allocation 2 of"},
};

class DefectLevels : public Validate, public ::testing::WithParamInterface<Defect> {};

TEST_P(DefectLevels, PassesTheLevelsBelowAndFailsItsOwnWithTheCaseNamed)
{
    const Defect& d = GetParam();
    const std::string plugin =
        std::string(d.bundle).find(".so") != std::string::npos ? kDefects + "/" + d.bundle : std::string(d.bundle);
    if (d.level > 1) {
        Result below = run(with_small({plugin, "--level", std::to_string(d.level - 1)}));
        EXPECT_EQ(below.code, 0) << below.out << below.err;
    }
    // Only the hang waits for the timeout; a busy machine must not make
    // another case look hung.
    std::vector<std::string> args = with_small({plugin, "--level", std::to_string(d.level)});
    if (std::string(d.message).find("hung") != std::string::npos) args.insert(args.end(), {"--timeout", "3"});
    Result r = run(args);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    const std::string line = line_of(r.out, d.case_name);
    ASSERT_FALSE(line.empty()) << r.out;
    EXPECT_EQ(line.rfind("FAIL  " + std::to_string(d.level) + " ", 0), 0u) << line;
    bool said = false;
    std::string alternatives = d.message;
    for (std::size_t start = 0, bar;; start = bar + 1) {
        bar = alternatives.find('|', start);
        said = said || line.find(alternatives.substr(start, bar - start)) != std::string::npos;
        if (bar == std::string::npos) break;
    }
    EXPECT_TRUE(said) << line;
    EXPECT_NE(line.find(d.settings), std::string::npos) << line;
    // The run went on past the failing case to the summary.
    EXPECT_NE(r.out.find(" cases at level " + std::to_string(d.level) + ": "), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Bundles, DefectLevels, ::testing::ValuesIn(kDefectTable),
                         [](const ::testing::TestParamInfo<Defect>& param) {
                             std::string n = param.param.bundle;
                             n = n.substr(0, n.find('.'));
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

// A bundle without the framework: every bad row is named, not only the first.
TEST_F(Validate, EveryBadRowIsNamed)
{
    Result r = run({kDefects + "/velto_raw_rows.so", "--level", "1", "--json"});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    for (const char* says : {
             "parameter 1 (\\\"level\\\", id 1): its default 50 is outside its range 0 to 10",
             "parameter 2 (\\\"shape\\\", id 2): num_choices is 3 but its list \\\"round|square\\\" has 2",
             "parameter 3 (\\\"level again\\\", id 1) has the id of parameter 1: ids must be unique",
             "parameter 4 (\\\"enabled\\\", id 4): a check box starts at 2; on is 1 and off 0",
             "the name of parameter 5 (id 5) has no NUL within its 32 bytes",
             "1 parameter group(s) are started but never ended",
         })
        EXPECT_NE(r.out.find(says), std::string::npos) << says << "\n" << r.out;
    // Only the rows are wrong: the other describing cases pass.
    EXPECT_NE(r.out.find("\"passed\": 7, \"failed\": 1}"), std::string::npos) << r.out;
}

// ---- the report ------------------------------------------------------------------------------

TEST_F(Validate, ListPrintsEveryCaseWithItsLevelAndNeedsNoPlugin)
{
    Result r = run({"--list"});
    EXPECT_EQ(r.code, 0) << r.err;
    for (const char* line : {"1 describing: load: ", "3 determinism: twice in a row: ",
                             "4 hygiene: render bookkeeping: suites released, handles and blocks of malloc and new",
                             "5 faults: smaller output world: "})
        EXPECT_NE(("\n" + r.out).find(std::string("\n") + line), std::string::npos) << line << "\n" << r.out;
    Result both = run({"--list", kDefects + "/velto_defect_none.so"});
    EXPECT_EQ(both.code, 2);
    EXPECT_NE(both.err.find("validate --list takes no PLUGIN"), std::string::npos) << both.err;
    Result none = run({});
    EXPECT_EQ(none.code, 2);
    EXPECT_NE(none.err.find("PLUGIN is required"), std::string::npos) << none.err;
}

TEST_F(Validate, JsonCarriesEveryCaseAndItsFailures)
{
    Result r = run(with_small({kDefects + "/velto_defect_state.so", "--level", "3", "--json"}));
    EXPECT_EQ(r.code, 1) << r.err;
    ASSERT_EQ(r.out.rfind("{\"plugin\": ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\"name\": \"twice in a row\", \"passed\": false"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"name\": \"sizes\", \"passed\": true"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"name\": \"in place\", \"passed\": true"), std::string::npos) << r.out;
    // Two instances of one loaded bundle share its state, so that case fails too.
    EXPECT_NE(r.out.find("\"name\": \"another instance\", \"passed\": false"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"passed\": 18, \"failed\": 2}"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("pass "), std::string::npos) << "text lines in the JSON output:\n" << r.out;
}

TEST_F(Validate, TheSeedChangesTheValuesAndRepeatsARun)
{
    auto values = [&](const char* seed) {
        Result r = run(with_small({kDefects + "/velto_defect_threads.so", "--level", "3", "--seed", seed}));
        EXPECT_EQ(r.code, 1);
        return line_of(r.out, "thread counts");
    };
    const std::string a = values("1"), again = values("1"), b = values("2");
    EXPECT_EQ(a, again);
    EXPECT_NE(a, b);
}

TEST_F(Validate, TheScratchFolderIsGoneAfterTheRun)
{
    Result r = run(with_small({"velto_diffusion", "--level", "3"}));
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(leftovers(), std::vector<fs::path>{});
}

TEST_F(Validate, AStoppedRunEndsItsCaseAndLeavesNothingBehind)
{
    // The sizes case hangs for as long as the timeout allows; the run is
    // stopped while it waits, by a signal that asks it to and by one whose
    // default would end it.
    for (int sig : {SIGTERM, SIGUSR1}) {
        const pid_t pid =
            start(with_small({kDefects + "/velto_defect_hang.so", "--level", "2", "--timeout", "50"}));
        ASSERT_GT(pid, 0);
        bool scratch = false;
        for (int i = 0; i < 6000 && !scratch; ++i) {
            scratch = !leftovers().empty();
            if (!scratch) usleep(10000);
        }
        ASSERT_TRUE(scratch) << "the run made no scratch folder";
        ::kill(pid, sig);
        Result r = finish(pid);
        EXPECT_EQ(r.code, 128 + sig) << r.out << r.err;
        EXPECT_NE(r.err.find("stopped by signal"), std::string::npos) << r.err;
        EXPECT_EQ(leftovers(), std::vector<fs::path>{});
        EXPECT_EQ(marked_processes(), std::vector<std::string>{});
    }
}

// ---- usage errors --------------------------------------------------------------------------

TEST_F(Validate, UsageErrorsExitTwoAndNameTheBadValue)
{
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {{"velto_diffusion", "--level", "6"}, "--level"},
        {{"velto_diffusion", "--level", "0"}, "--level"},
        {{"velto_diffusion", "--size", "0x5"}, "--size '0x5'"},
        {{"velto_diffusion", "--size", "7by5"}, "--size '7by5'"},
        {{"velto_diffusion", "--size", "7x"}, "--size '7x'"},
        {{"velto_diffusion", "--size", "8193x8192"}, "at most 67108864 (8192x8192)"},
        {{"velto_diffusion", "--timeout", "0"}, "--timeout"},
        {{"velto_diffusion", "--time-limit", "0"}, "--time-limit: expected seconds above 0, at most 86400"},
        {{"velto_diffusion", "--cpu-limit", "-1"}, "--cpu-limit: expected seconds above 0, at most 86400"},
        {{"velto_diffusion", "--max-memory", "12Q"}, "--max-memory: q unit not recognized"},
        {{"velto_diffusion", "--max-memory", "1M"}, "--max-memory: Value 1048576 not in range 16777216 to"},
        {{"velto_diffusion", "--case", "no such"}, "--case 'no such': no such case; the cases are load, about,"},
        {{"no_such_bundle"}, "no_such_bundle"},
        {{}, "PLUGIN"},
    };
    for (const Case& c : cases) {
        Result r = run(c.args);
        EXPECT_EQ(r.code, 2) << c.says << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("cases at level"), std::string::npos) << r.out;
    }
}

TEST_F(Validate, ABundleThatDoesNotLoadFailsTheLoadCaseAndStops)
{
    const fs::path bogus = dir_ / "bogus.so";
    std::ofstream(bogus) << "not a shared object";
    Result r = run({bogus.string(), "--level", "2"});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_EQ(line_of(r.out, "load").rfind("FAIL", 0), 0u) << r.out;
    EXPECT_NE(line_of(r.out, "sizes").find("not run: the bundle did not load"), std::string::npos) << r.out;
}

}  // namespace

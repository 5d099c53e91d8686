// velto-host against libraries and plug-ins that turn on it: broken
// libraries in the search path (one that aborts, one that crashes, one that
// hangs as it is loaded, and a file that is no library at all) and a render
// whose plug-in prints on standard output or ends the process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "image_png.h"
#include "velto_host.h"
#include "velto_host_run.h"

namespace fs = std::filesystem;
using velto::host::World;
using velto::test::Scratch;

namespace {

struct Outcome {
    int status = -1;  // exit status; -1 when ended by a signal
    int signal = 0;
    std::string out, err;
};

std::string slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream b;
    b << f.rdbuf();
    return b.str();
}

// Starts velto-host with ARGS and VELTO_PLUGIN_PATH set to PLUGIN_PATH (or
// unset when empty), plus the variables of EXTRA; standard output and
// standard error go to files in S.
pid_t start(const Scratch& s, const std::vector<std::string>& args, const std::string& plugin_path,
            const std::vector<std::string>& extra = {})
{
    std::vector<std::string> argv_s = {VELTO_HOST_EXE};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("VELTO_PLUGIN_PATH=", 0) != 0) env_s.emplace_back(*e);
    if (!plugin_path.empty()) env_s.push_back("VELTO_PLUGIN_PATH=" + plugin_path);
    env_s.insert(env_s.end(), extra.begin(), extra.end());
    std::vector<char*> envp;
    for (std::string& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, s.file("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, s.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

Outcome finish(const Scratch& s, pid_t pid)
{
    Outcome o;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid) {
        if (WIFEXITED(status)) o.status = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
    }
    o.out = slurp(s.file("stdout"));
    o.err = slurp(s.file("stderr"));
    return o;
}

Outcome run(const Scratch& s, const std::vector<std::string>& args, const std::string& plugin_path = "",
            const std::vector<std::string>& extra = {})
{
    return finish(s, start(s, args, plugin_path, extra));
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A folder of S holding the broken libraries (the hanging one only when
// asked: it costs the probe's whole time limit) and a text file named .so.
std::string broken_folder(const Scratch& s, bool with_hang)
{
    const fs::path dir = s.file("broken");
    fs::create_directories(dir);
    for (const char* kind : {"aborts", "segfaults", "hangs"}) {
        if (std::string(kind) == "hangs" && !with_hang) continue;
        fs::copy_file(fs::path(VELTO_BROKEN_DIR) / (std::string(kind) + ".so"), dir / (std::string(kind) + ".so"));
    }
    std::ofstream(dir / "garbage.so") << "this is not a library\n";
    return dir.string();
}

// The names in S's folder that start with ".velto-": temporaries.
std::set<std::string> temporaries(const Scratch& s)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(fs::path(s.file("x")).parent_path()))
        if (e.path().filename().string().rfind(".velto-", 0) == 0) names.insert(e.path().filename().string());
    return names;
}

World marked(bool mark)
{
    World w(4, 3);
    w.fill(PF_Pixel{255, static_cast<A_u_char>(mark ? 1 : 200), 60, 90});
    return w;
}

}  // namespace

// ---- lookup ----------------------------------------------------------------------------------

TEST(BrokenLibraries, ListNamesEachOnceAndListsTheRest)
{
    Scratch s, text_log, json_log;
    const std::string dir = broken_folder(s, true);
    // Both at once: each waits out the hanging library's time limit.
    const pid_t text = start(text_log, {"list"}, dir);
    const pid_t json = start(json_log, {"list", "--json"}, dir);
    const Outcome outcomes[] = {finish(text_log, text), finish(json_log, json)};
    for (const Outcome& r : outcomes) {
        const char* form = &r == &outcomes[0] ? "text" : "json";
        EXPECT_EQ(r.status, 0) << form << ": " << r.err;
        EXPECT_NE(r.out.find("velto_colorizer"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("velto_diffusion"), std::string::npos) << r.out;
        const std::vector<std::string> said = lines(r.err);
        EXPECT_EQ(said.size(), 4u) << r.err;
        for (const char* file : {"aborts.so", "segfaults.so", "hangs.so", "garbage.so"}) {
            int naming = 0;
            for (const std::string& line : said)
                if (line.find(dir + "/" + file) != std::string::npos) {
                    ++naming;
                    EXPECT_EQ(line.rfind("velto-host: warning: skipping '", 0), 0u) << line;
                }
            EXPECT_EQ(naming, 1) << file << " in " << r.err;
            // Not among the effects (the JSON's "failed" field names it apart).
            EXPECT_EQ(r.out.substr(0, r.out.find("\"failed\"")).find(file), std::string::npos)
                << file << " listed: " << r.out;
        }
        EXPECT_NE(r.err.find("hangs.so': it did not answer within"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("garbage.so': it is not a shared library"), std::string::npos) << r.err;
    }
    // The JSON names them too, in a field of their own, with the reasons.
    const std::string& listed = outcomes[1].out;
    const std::size_t failed = listed.find("], \"failed\": [\n  {\"path\": ");
    ASSERT_NE(failed, std::string::npos) << listed;
    for (const char* file : {"aborts.so", "segfaults.so", "hangs.so", "garbage.so"})
        EXPECT_NE(listed.find("{\"path\": \"" + dir + "/" + file + "\", \"reason\": \"it ", failed), std::string::npos)
            << file << " in " << listed;
    EXPECT_NE(listed.find("garbage.so\", \"reason\": \"it is not a shared library"), std::string::npos) << listed;
}

TEST(BrokenLibraries, AFrei0rNameAndAMistypedNameStillWork)
{
    Scratch s;
    const std::string dir = broken_folder(s, false);
    velto::imageio::write_png(s.file("in.png"), marked(false));
    // A TIFF output loads the image library, whose threads are running by
    // the time the name is looked up: its children are started afresh.
    for (const char* out : {"out.png", "out.tif"}) {
        const Outcome r =
            run(s, {"render", "velto_colorizer", s.file("in.png"), s.file(out), "--set", "color=#ff8000"}, dir);
        EXPECT_EQ(r.status, 0) << out << ": " << r.err;
        EXPECT_TRUE(fs::file_size(s.file(out)) > 0) << out;
        EXPECT_EQ(lines(r.err).size(), 3u) << out << ": " << r.err;  // one warning for each broken file
    }
    EXPECT_EQ(velto::imageio::read_png(s.file("out.png")).width(), 4);

    const Outcome r = run(s, {"info", "velto_colorizr"}, dir);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("did you mean 'velto_colorizer'?"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("aborts.so"), std::string::npos) << r.err;
}

TEST(BrokenLibraries, ABundlesOwnNameLoadsThatFileOnly)
{
    // Not even the hanging library is looked at: the run is as quick and
    // as quiet as with a clean search path.
    Scratch s;
    const std::string dir = broken_folder(s, true);
    velto::imageio::write_png(s.file("in.png"), marked(false));
    for (const char* name : {"velto_color_extract", "velto_diffusion.so"}) {
        const Outcome r = run(s, {"render", name, s.file("in.png"), s.file("out.png")}, dir);
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_EQ(r.err, "") << name;
    }
    // Named, a broken library is loaded as asked, and fails with its name.
    const Outcome r = run(s, {"info", "garbage"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(dir + "/garbage.so"), std::string::npos) << r.err;
}

// ---- render ----------------------------------------------------------------------------------

TEST(HostilePlugin, ItsStandardOutputGoesToStandardError)
{
    Scratch s;
    velto::imageio::write_png(s.file("in.png"), marked(false));
    const World want = velto::imageio::read_png(s.file("in.png"));
    struct Case {
        std::vector<std::string> extra;
    };
    const Case cases[] = {{{}}, {{"--frames", "1"}}};  // one image, and a sequence of one frame
    for (const Case& k : cases) {
        std::vector<std::string> args = {"render", VELTO_HOSTILE, s.file("in.png"), "-", "--set", "misbehave=print"};
        args.insert(args.end(), k.extra.begin(), k.extra.end());
        const Outcome r = run(s, args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::ofstream(s.file("got.png"), std::ios::binary) << r.out;
        const World got = velto::imageio::read_png(s.file("got.png"));
        ASSERT_EQ(got.width(), want.width());
        EXPECT_EQ(got.at(0, 0).red, want.at(0, 0).red);
        for (const char* text : {"hostile printf at load", "hostile cout at load", "hostile write at load",
                                 "hostile printf in its render", "hostile cout in its render",
                                 "hostile write in its render", "hostile printf in a command"})
            EXPECT_NE(r.err.find(text), std::string::npos) << text << " in " << r.err;
    }
    // Progress blocks on standard output are velto-host's own: they stay.
    const Outcome r = run(s, {"render", VELTO_HOSTILE, s.file("in.png"), s.file("o_%d.png"), "--frames", "1-2",
                              "--set", "misbehave=print", "--progress", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("progress=end"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("hostile"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("hostile write in its render"), std::string::npos) << r.err;
}

TEST(HostilePlugin, EndingTheProcessEndsTheRunWithOne)
{
    struct Case {
        const char* how;
        bool frames_before_written;  // _exit runs no handler: frames still in memory are lost
    };
    const Case cases[] = {
        {"exit", true}, {"quick_exit", true}, {"exit from a thread", true}, {"_exit", false}};
    for (const Case& k : cases) {
        Scratch s;
        for (int f = 1; f <= 6; ++f)
            velto::imageio::write_png(s.file("in_" + std::to_string(f) + ".png"), marked(f == 4));
        const Outcome r = run(s, {"render", VELTO_HOSTILE, s.file("in_%d.png"), s.file("out_%d.png"), "--frames",
                                  "1-6", "--set", std::string("misbehave=") + k.how});
        EXPECT_EQ(r.status, 1) << k.how << ": " << r.err;
        EXPECT_NE(r.err.find("velto-host: the plug-in ended the process during frame 4\n"), std::string::npos)
            << k.how << ": " << r.err;
        if (k.frames_before_written) {
            for (int f = 1; f <= 3; ++f)
                EXPECT_EQ(velto::imageio::read_png(s.file("out_" + std::to_string(f) + ".png")).width(), 4)
                    << k.how << " frame " << f;
        }
        for (int f = 4; f <= 6; ++f)
            EXPECT_FALSE(fs::exists(s.file("out_" + std::to_string(f) + ".png"))) << k.how << " frame " << f;
        EXPECT_EQ(temporaries(s), std::set<std::string>{}) << k.how;
    }
    // One image: nothing is written.
    Scratch s;
    velto::imageio::write_png(s.file("in.png"), marked(true));
    const Outcome r = run(s, {"render", VELTO_HOSTILE, s.file("in.png"), s.file("out.png"), "--set", "misbehave=exit"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("the plug-in ended the process during the render"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(s.file("out.png")));
}

TEST(HostilePlugin, SignalsEndTheRunAsTheyDidBefore)
{
    // A crash ends velto-host by the same signal, and an interrupt sent to
    // velto-host reaches the run, which removes its temporaries and exits
    // 128 + the signal's number.
    Scratch s;
    velto::imageio::write_png(s.file("in.png"), marked(true));
    Outcome r = run(s, {"render", VELTO_HOSTILE, s.file("in.png"), s.file("out.png"), "--set", "misbehave=abort"});
    EXPECT_EQ(r.signal, SIGABRT) << r.status << ": " << r.err;

    for (int signo : {SIGTERM, SIGINT}) {
        Scratch w;
        for (int f = 1; f <= 3; ++f)
            velto::imageio::write_png(w.file("in_" + std::to_string(f) + ".png"), marked(f == 3));
        const std::string waiting = w.file("waiting");
        const pid_t pid = start(w, {"render", VELTO_HOSTILE, w.file("in_%d.png"), w.file("out_%d.png"), "--frames",
                                    "1-3", "--set", "misbehave=wait"},
                                "", {"VELTO_TEST_WAITING=" + waiting});
        ASSERT_GT(pid, 0);
        // The plug-in makes the file once it waits; until then, look again.
        while (!fs::exists(waiting)) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "velto-host ended before the plug-in waited";
            usleep(1000);
        }
        kill(pid, signo);
        r = finish(w, pid);
        EXPECT_EQ(r.status, 128 + signo) << r.err;
        EXPECT_EQ(r.err.find("ended the process"), std::string::npos) << r.err;
        EXPECT_EQ(temporaries(w), std::set<std::string>{});
    }
}

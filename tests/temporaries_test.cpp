// Temporaries that a killed writer leaves: the next run into the folder
// removes those whose writer is gone, and never one a live writer holds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "image_png.h"
#include "output_file.h"
#include "stale_temporaries.h"
#include "velto_host.h"
#include "velto_host_run.h"

// Tests which leftover ".velto-" files a velto-host run clears from its output folder and which it
// leaves alone. Writers are forked or spawned, then killed, left as zombies or held alive on
// pipes, so the names they leave belong to processes in a known state. Planted files with chosen
// names and ages cover the remaining cases. A run into the same folder follows, and the names
// found by temporaries() are compared with what should remain. The last test checks the name
// parser by itself, then a name made by a real OutputFile.
extern char** environ;

namespace fs = std::filesystem;
using velto::host::World;
using velto::test::Scratch;
using velto::test::velto_host;

namespace {

const std::string kColorizer = VELTO_PLUGIN_DIR "/velto_color_extract.so";

// Returns bare file names, not paths, so callers prepend the folder again. The match is on the
// prefix alone, so it also lists folders and names that parse_temporary_name() would reject.
std::set<std::string> temporaries(const std::string& folder)
{
    std::set<std::string> found;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind(".velto-", 0) == 0) found.insert(e.path().filename().string());
    return found;
}

// Reads to the end of the stream without asking for a size, which suits /proc files as well. A
// file that can't be opened gives an empty string.
std::string slurp(const std::string& p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The largest values are 10 * 23 = 230 and 15 * 15 = 225, so both gradients fit a byte. The seed
// fits up to 255, and the tests use at most 200.
World small_frame(int seed)
{
    World w(24, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x)
            w.at(x, y) = PF_Pixel{255, static_cast<A_u_char>(seed), static_cast<A_u_char>(10 * x), static_cast<A_u_char>(15 * y)};
    return w;
}

// Returns at once with the process id, so the caller must reap it; -1 means that nothing was
// started.
pid_t spawn(const std::vector<std::string>& args, const std::string& log)
{
    std::vector<std::string> argv_s = {VELTO_HOST_EXE};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers look into argv_s, which must not change or go away before posix_spawn has
    // returned.
    for (std::string& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Runs after the open above, so stderr joins stdout in the same log file and shares its
    // offset.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// A process id that no process holds now: a child's, once it is reaped.
pid_t dead_pid()
{
    const pid_t pid = fork();
    // _exit skips the exit handlers and stdio buffers copied from the test process.
    if (pid == 0) _exit(0);
    // Until it is reaped, an ended child still holds its process id as a zombie.
    waitpid(pid, nullptr, 0);
    return pid;
}

// Field 3 (the state) and field 22 (the start, in clock ticks since boot)
// of /proc/PID/stat.
std::pair<char, std::string> state_and_start(pid_t pid)
{
    std::string line = slurp("/proc/" + std::to_string(pid) + "/stat");
    // Field 2 is the command name in parentheses and may itself hold spaces or parentheses, so
    // parsing begins after the last one. For an empty line rfind gives npos, npos + 1 wraps to 0,
    // and the result is '?' with an empty start.
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    std::string field, state;
    fields >> state;
    // Nineteen reads, fields 4 to 22, each overwriting the last, so field 22 is what remains.
    for (int i = 4; i <= 22; ++i) fields >> field;
    return {state.empty() ? '?' : state[0], field};
}

// Moves both access and modification time back by this many seconds. A symbolic link would be aged
// itself, not its target.
void age(const std::string& path, std::time_t seconds)
{
    const timespec times[2] = {{std::time(nullptr) - seconds, 0}, {std::time(nullptr) - seconds, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

class Temporaries : public ::testing::Test {
protected:
    Scratch scratch;
    // Initialized from scratch, so it must stay declared after it.
    std::string folder = scratch.file("out");
    void SetUp() override { fs::create_directory(folder); }
};

}  // namespace

TEST_F(Temporaries, AKilledSequenceLeavesNoneAfterTheNextRun)
{
    for (int f = 1; f <= 200; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "in.%04d.png", f);
        velto::imageio::write_png(scratch.file(name), small_frame(f));
    }
    const std::vector<std::string> args = {"render", kColorizer, scratch.file("in.%04d.png"), folder + "/out.%04d.tif",
                                           "--frames", "1-200"};
    // Killed outright once a temporary shows, or half-way at the latest.
    const pid_t pid = spawn(args, scratch.file("killed.log"));
    ASSERT_GT(pid, 0);
    bool killed = false;
    for (;;) {
        int status = 0;
        // The run ended by itself before the kill; killed stays false and the assertion after the
        // loop reports it with the log.
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        std::size_t outputs = 0;
        bool temporary = false;
        for (const auto& e : fs::directory_iterator(folder)) {
            const std::string n = e.path().filename().string();
            temporary = temporary || n.rfind(".velto-", 0) == 0;
            outputs += n.rfind("out.", 0) == 0;
        }
        if (temporary || outputs >= 100) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            // False if the process had already exited by the time the signal was sent.
            killed = WIFSIGNALED(status);
            break;
        }
    }
    ASSERT_TRUE(killed) << "the sequence ended before it could be killed: " << slurp(scratch.file("killed.log"));

    // And a writer killed while it certainly holds its temporaries: the
    // file and the link its library writes through.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // The destructor must not run here, as the test needs the temporaries left behind; SIGKILL
        // ends the child without unwinding.
        velto::imageio::OutputFile out(folder + "/held.tif");
        std::FILE* f = std::fopen(out.library_name().c_str(), "wb");
        if (f) std::fputs("half", f);
        if (f) std::fclose(f);
        raise(SIGKILL);
        _exit(1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    // At least two rather than exactly two, since the killed sequence may have left some of its
    // own.
    ASSERT_GE(temporaries(folder).size(), 2u);

    const velto::test::Run again = velto_host(scratch, args);
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(temporaries(folder), std::set<std::string>{})
        << "the killed run was process " << pid << ", the killed writer " << child;
    EXPECT_TRUE(fs::exists(folder + "/out.0200.tif"));
    // The killed writer had not reached commit(), so its half-written bytes must not appear under
    // the final name.
    EXPECT_FALSE(fs::exists(folder + "/held.tif"));
}

TEST_F(Temporaries, ALiveWritersAreNeverRemovedAndOnlyOursAreJudged)
{
    // A writer in another process, holding its temporaries until told.
    int ready[2], go[2];
    // The child reports on ready that its files exist; the parent releases it through go.
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    std::fflush(nullptr);
    const pid_t writer = fork();
    if (writer == 0) {
        // Each side closes the ends it doesn't use, so if the other process dies, read returns 0
        // instead of blocking for good.
        close(ready[0]);
        close(go[1]);
        try {
            velto::imageio::OutputFile out(folder + "/live.tif");
            std::FILE* f = std::fopen(out.library_name().c_str(), "wb");
            if (!f) _exit(2);
            std::fputs("written while others ran", f);
            std::fclose(f);
            char c = 'r';
            // Sent after the file is written and closed, so the parent lists a complete set of
            // temporaries.
            if (write(ready[1], &c, 1) != 1) _exit(3);
            if (read(go[0], &c, 1) != 1) _exit(4);
            out.commit();
        } catch (...) {
            // Keeps an exception from unwinding into the test framework inside the child. Codes 2
            // to 5 tell which step failed.
            _exit(5);
        }
        _exit(0);
    }
    close(ready[1]);
    close(go[0]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    const std::set<std::string> held = temporaries(folder);
    ASSERT_EQ(held.size(), 2u) << "the temporary file and the link to the file in memory";

    // Names another writer could have left, old and new.
    const std::string mine = velto::imageio::temporary_stem();  // ".velto-HOST-PID-"
    // ".velto-" is 7 characters long and the host runs to the next hyphen: in ".velto-h_1-42.99-"
    // that hyphen is at 10, giving "h_1".
    const std::string host = mine.substr(7, mine.find('-', 7) - 7);
    struct Planted {
        std::string name;
        // Seconds before now, given to age().
        std::time_t age;
        bool kept;
    };
    const std::string me = std::to_string(getpid());
    const std::string my_start = state_and_start(getpid()).second;
    ASSERT_EQ(mine, ".velto-" + host + "-" + me + "." + my_start + "-") << "the name carries the writer's start";
    // A writer that has ended but is not reaped yet.
    const pid_t zombie = fork();
    if (zombie == 0) _exit(0);
    while (state_and_start(zombie).first != 'Z') usleep(1000);
    // For another host's names the age decides: 0 seconds is kept, 7200 is removed. For this host
    // the process decides, so a dead or zombie writer's file goes even when it is new.
    const Planted planted[] = {
        {".velto-otherhost_1-123-abcdef.png", 0, true},
        {".velto-otherhost_1-124-abcdef.exr", 7200, false},
        {".velto-" + host + "-" + std::to_string(dead_pid()) + "-Gone01.tif", 0, false},
        // This test's own process, alive, but started after the file was
        // last written: the process id was reused.
        {".velto-" + host + "-" + std::to_string(getpid()) + "-Reuse1.png", 365 * 86400, false},
        {".velto-" + host + "-" + std::to_string(getpid()) + "-Alive1.png", 0, true},
        // Names with the writer's start: another process under the id,
        // even one started the same second, is not the writer.
        {".velto-" + host + "-" + me + "." + std::to_string(std::stoull(my_start) + 1) + "-Reuse2.png", 0, false},
        {".velto-" + host + "-" + me + "." + my_start + "-Alive2.png", 0, true},
        {".velto-" + host + "-" + std::to_string(zombie) + "." + state_and_start(zombie).second + "-Zombi1.png", 0,
         false},
        {".velto-AbC123", 7200, false},  // an earlier version's name
        {".velto-AbC124", 0, true},
        {".velto-notes.txt", 7200, true},  // not a temporary's name
        {".velto-otherhost_1-125-abcdef.png.bak", 7200, true},
    };
    for (const Planted& p : planted) {
        std::ofstream(folder + "/" + p.name) << "x";
        // Must follow the write, which sets the modification time to now; the unnamed stream is
        // already closed here.
        age(folder + "/" + p.name, p.age);
    }
    fs::create_directory(folder + "/.velto-otherhost_1-126-abcdef");  // a folder is never removed
    // As old as the planted files that are removed for their age, so its age can't be what saves
    // it.
    age(folder + "/.velto-otherhost_1-126-abcdef", 7200);

    velto::imageio::write_png(scratch.file("in.png"), small_frame(1));
    const velto::test::Run r = velto_host(scratch, {"render", kColorizer, scratch.file("in.png"), folder + "/other.tif"});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::set<std::string> left = temporaries(folder);
    for (const std::string& t : held) EXPECT_TRUE(left.count(t)) << "a live writer's temporary was removed: " << t;
    for (const Planted& p : planted) EXPECT_EQ(left.count(p.name), p.kept ? 1u : 0u) << p.name;
    // Reaped only after the run, so the writer was still a zombie while its file was judged.
    waitpid(zombie, nullptr, 0);
    EXPECT_TRUE(fs::is_directory(folder + "/.velto-otherhost_1-126-abcdef"));

    // One byte lets the writer go on to commit(), after the other run has been through the folder.
    ASSERT_EQ(write(go[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(slurp(folder + "/live.tif"), "written while others ran");
    // After the commit neither the temporary file nor the link may remain.
    for (const std::string& t : held) EXPECT_FALSE(fs::exists(folder + "/" + t));
    close(ready[0]);
    close(go[1]);
}

TEST(TemporaryNames, CarryTheHostTheProcessAndTheOutputsExtension)
{
    struct Case {
        const char* name;
        bool ours, legacy;
        const char* host;
        pid_t pid;
        // 0 stands for a name without a start, which is why the table rejects "42.0".
        unsigned long long start;
    };
    // In the first name the host keeps its dots, and "42.8832117" splits into process 42 and start
    // 8832117. Rejected names must leave the other fields empty or zero.
    const Case cases[] = {
        {".velto-h.example.org_4026531836-42.8832117-aB3dE9.exr", true, false, "h.example.org_4026531836", 42, 8832117},
        {".velto-h.example.org_4026531836-42-aB3dE9.exr", true, false, "h.example.org_4026531836", 42, 0},
        {".velto-h_1-42-aB3dE9", true, false, "h_1", 42, 0},
        {".velto-Ab12cD", true, true, "", 0, 0},
        {".velto-h_1-42-aB3dE", false, false, "", 0, 0},      // five random letters
        {".velto-h_1-x42-aB3dE9", false, false, "", 0, 0},    // no process id
        {".velto-h_1-42.-aB3dE9", false, false, "", 0, 0},    // a start with no digits
        {".velto-h_1-42.0-aB3dE9", false, false, "", 0, 0},   // no process starts at 0
        {".velto-h_1-42.7x-aB3dE9", false, false, "", 0, 0},  // not a start
        {".velto-h_1-42-aB3dE9.", false, false, "", 0, 0},    // an empty extension
        {".velto-h_1-42-aB3dE9.e-x", false, false, "", 0, 0}, // not an extension of ours
        {".velto--42-aB3dE9", false, false, "", 0, 0},        // no host
        {"velto-h_1-42-aB3dE9", false, false, "", 0, 0},
    };
    for (const Case& k : cases) {
        const velto::imageio::TemporaryName t = velto::imageio::parse_temporary_name(k.name);
        EXPECT_EQ(t.ours, k.ours) << k.name;
        EXPECT_EQ(t.legacy, k.legacy) << k.name;
        EXPECT_EQ(t.host, k.host) << k.name;
        EXPECT_EQ(t.pid, k.pid) << k.name;
        EXPECT_EQ(t.start, k.start) << k.name;
    }
    // A temporary of this process carries its extension.
    Scratch scratch;
    // Stays in scope to the end of the test, so its temporary is still there to be listed.
    velto::imageio::OutputFile out(scratch.file("x.Tiff"));
    const std::set<std::string> made = temporaries(scratch.file(""));
    ASSERT_EQ(made.size(), 1u);
    const std::string name = *made.begin();
    EXPECT_EQ(name.rfind(velto::imageio::temporary_stem(), 0), 0u) << name;
    // The last 5 characters are the output's extension, with its capital letter kept.
    EXPECT_EQ(name.substr(name.size() - 5), ".Tiff") << name;
    EXPECT_TRUE(velto::imageio::parse_temporary_name(name).ours) << name;
}

// Output files: what each kind of thing at the output path becomes, what a
// failure leaves, and what a signal leaves. Device nodes are made in the
// test's own folder, never taken from the machine's /dev.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "output_file.h"
#include "velto_host_run.h"

namespace fs = std::filesystem;
using velto::imageio::OutputFile;
using velto::imageio::write_output;
using velto::test::Scratch;

namespace {

std::string slurp(const std::string& p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void put(const std::string& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

struct stat stat_of(const std::string& p)
{
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + p);
    return st;
}

std::vector<std::string> temporaries(const std::string& folder)
{
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind(".velto-", 0) == 0) found.push_back(e.path().string());
    return found;
}

std::string error_of(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// Runs BODY in a child process and returns its wait status.
int in_child(const std::function<int()>& body)
{
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

class Output : public ::testing::Test {
protected:
    Scratch scratch;
    std::string folder = scratch.file("");
    std::string at(const std::string& name) const { return scratch.file(name); }
};

// ---- regular files ------------------------------------------------------------------------------

TEST_F(Output, ANewFileTakesTheUmaskAndAppearsOnlyWhenComplete)
{
    for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}}) {
        const mode_t old = umask(mask);
        const std::string out = at("new.png");
        fs::remove(out);
        write_output(out, [&](std::FILE* f) {
            EXPECT_FALSE(fs::exists(out)) << "the name appears only when the file is complete";
            EXPECT_EQ(temporaries(folder).size(), 1u);
            std::fputs("new", f);
        });
        umask(old);
        EXPECT_EQ(slurp(out), "new");
        EXPECT_EQ(stat_of(out).st_mode & 07777, 0666 & ~mask) << std::oct << mask;
        EXPECT_TRUE(temporaries(folder).empty());
    }
}

TEST_F(Output, AnExistingFileIsReplacedAtomicallyKeepingItsMode)
{
    for (mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0755}, mode_t{0604}}) {
        const std::string out = at("kept.png");
        put(out, "old");
        ASSERT_EQ(chmod(out.c_str(), mode), 0);
        const ino_t before = stat_of(out).st_ino;
        write_output(out, [&](std::FILE* f) {
            EXPECT_EQ(slurp(out), "old") << "readers see the old file until the new one is complete";
            std::fputs("new", f);
        });
        EXPECT_EQ(slurp(out), "new");
        EXPECT_EQ(stat_of(out).st_mode & 07777, mode) << std::oct << mode;
        EXPECT_NE(stat_of(out).st_ino, before) << "replaced by rename, not rewritten in place";
        EXPECT_TRUE(temporaries(folder).empty());
    }
}

TEST_F(Output, AnExistingFileKeepsItsOwnerWherePermitted)
{
    if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another owner";
    const std::string out = at("owned.png");
    put(out, "old");
    ASSERT_EQ(chown(out.c_str(), 12345, 23456), 0);
    ASSERT_EQ(chmod(out.c_str(), 02750), 0);  // set-group-id stays with its group
    write_output(out, std::string_view("new"));
    const struct stat st = stat_of(out);
    EXPECT_EQ(st.st_uid, 12345u);
    EXPECT_EQ(st.st_gid, 23456u);
    EXPECT_EQ(st.st_mode & 07777, 02750u);
}

TEST_F(Output, AReadOnlyFileIsRefusedAsTheShellRefusesIt)
{
    const std::string out = at("locked.png");
    put(out, "old");
    ASSERT_EQ(chmod(out.c_str(), 0444), 0);
    const passwd* nobody = getpwnam("nobody");
    if (geteuid() == 0 && !nobody) GTEST_SKIP() << "no unprivileged user to try as";
    if (geteuid() == 0) {
        // Root may write anything: try as an ordinary owner of both folder and file.
        ASSERT_EQ(chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        ASSERT_EQ(chown(out.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    const int status = in_child([&] {
        if (geteuid() == 0 && (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)) return 3;
        const std::string e = error_of([&] { write_output(out, std::string_view("new")); });
        return e.find("Permission denied") != std::string::npos && e.find(out) != std::string::npos ? 0 : 1;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(slurp(out), "old");
    EXPECT_TRUE(temporaries(folder).empty());
}

TEST_F(Output, AHardLinkedNameGetsTheNewFileAndTheOtherNamesKeepTheOld)
{
    const std::string out = at("a.png"), other = at("b.png");
    put(out, "old");
    ASSERT_EQ(link(out.c_str(), other.c_str()), 0);
    write_output(out, std::string_view("new"));
    EXPECT_EQ(slurp(out), "new");
    EXPECT_EQ(slurp(other), "old");
    EXPECT_EQ(stat_of(other).st_nlink, 1u);
    EXPECT_EQ(stat_of(out).st_nlink, 1u);
}

TEST_F(Output, ANameOf255CharactersWorks)
{
    const std::string out = at(std::string(251, 'n') + ".png");
    ASSERT_EQ(fs::path(out).filename().string().size(), 255u);
    write_output(out, std::string_view("first"));
    write_output(out, std::string_view("second"));  // and replacing it
    EXPECT_EQ(slurp(out), "second");
    EXPECT_TRUE(temporaries(folder).empty());
}

TEST_F(Output, AFailureLeavesTheTargetAsItWas)
{
    put(at("existing.png"), "keep me");
    struct Case {
        std::string path;
        bool existed;
    };
    for (const Case& k : {Case{at("existing.png"), true}, Case{at("fresh.png"), false}}) {
        // The writer fails part way.
        EXPECT_THROW(write_output(k.path,
                                  [](std::FILE* f) {
                                      std::fputs("half", f);
                                      throw std::runtime_error("encoder failed");
                                  }),
                     std::runtime_error);
        // The program forgets to commit.
        {
            OutputFile out(k.path);
            std::fputs("half", out.stream());
        }
        EXPECT_EQ(fs::exists(k.path), k.existed) << k.path;
        if (k.existed) {
            EXPECT_EQ(slurp(k.path), "keep me");
        }
        EXPECT_TRUE(temporaries(folder).empty());
    }
    const std::string e = error_of([&] { write_output(at("no/such/folder/out.png"), std::string_view("x")); });
    EXPECT_NE(e.find("no/such/folder/out.png"), std::string::npos) << e;
    EXPECT_NE(e.find("No such file or directory"), std::string::npos) << e;
}

// ---- symbolic links -----------------------------------------------------------------------------

TEST_F(Output, ASymbolicLinkIsFollowedAndItsTargetReplacedBesideIt)
{
    fs::create_directories(at("real"));
    fs::create_directories(at("links"));
    const std::string target = at("real/target.png");
    put(target, "old");
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    // links/first -> second (relative) -> ../real/target.png (relative to links/)
    ASSERT_EQ(symlink("second", at("links/first").c_str()), 0);
    ASSERT_EQ(symlink("../real/target.png", at("links/second").c_str()), 0);
    write_output(at("links/first"), [&](std::FILE* f) {
        EXPECT_EQ(temporaries(at("real")).size(), 1u) << "the temporary lies beside the target";
        EXPECT_TRUE(temporaries(at("links")).empty());
        std::fputs("new", f);
    });
    EXPECT_EQ(slurp(target), "new");
    EXPECT_EQ(stat_of(target).st_mode & 07777, 0600u);
    EXPECT_TRUE(S_ISLNK(stat_of(at("links/first")).st_mode));
    EXPECT_TRUE(S_ISLNK(stat_of(at("links/second")).st_mode));
    EXPECT_TRUE(temporaries(at("real")).empty());

    // An absolute link, and a dangling one whose target is made.
    ASSERT_EQ(symlink(target.c_str(), at("absolute").c_str()), 0);
    write_output(at("absolute"), std::string_view("again"));
    EXPECT_EQ(slurp(target), "again");
    ASSERT_EQ(symlink("real/made.png", at("dangling").c_str()), 0);
    write_output(at("dangling"), std::string_view("made"));
    EXPECT_EQ(slurp(at("real/made.png")), "made");
    EXPECT_TRUE(S_ISLNK(stat_of(at("dangling")).st_mode));

    // A loop is an error that says so.
    ASSERT_EQ(symlink("loop2", at("loop1").c_str()), 0);
    ASSERT_EQ(symlink("loop1", at("loop2").c_str()), 0);
    const std::string e = error_of([&] { write_output(at("loop1"), std::string_view("x")); });
    EXPECT_NE(e.find("Too many levels of symbolic links"), std::string::npos) << e;
}

// ---- written straight through -------------------------------------------------------------------

TEST_F(Output, AFifoIsWrittenStraightThrough)
{
    const std::string fifo = at("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = slurp(fifo); });
    const std::string payload(200000, 'p');  // more than a pipe holds at once
    {
        OutputFile out(fifo);
        EXPECT_TRUE(out.straight());
        std::fwrite(payload.data(), 1, payload.size(), out.stream());
        out.commit();
    }
    reader.join();
    EXPECT_EQ(received, payload);
    EXPECT_TRUE(S_ISFIFO(stat_of(fifo).st_mode));
    EXPECT_TRUE(temporaries(folder).empty());
}

TEST_F(Output, ACharacterDeviceIsWrittenStraightThroughAndItsErrorsReported)
{
    // The null and full devices' numbers, as nodes of this test's own.
    const std::string null_node = at("null"), full_node = at("full");
    if (mknod(null_node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
        mknod(full_node.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "cannot make device nodes here: " << std::strerror(errno);
    const int probe = open(null_node.c_str(), O_WRONLY);
    if (probe < 0) GTEST_SKIP() << "device nodes cannot be opened here: " << std::strerror(errno);
    close(probe);

    write_output(null_node, std::string(100000, 'x'));
    EXPECT_TRUE(S_ISCHR(stat_of(null_node).st_mode)) << "the device is still a device";
    EXPECT_TRUE(temporaries(folder).empty());

    // A full disk, through a link to the node.
    ASSERT_EQ(symlink(full_node.c_str(), at("full.png").c_str()), 0);
    const std::string e = error_of([&] { write_output(at("full.png"), std::string(100000, 'x')); });
    EXPECT_NE(e.find("No space left on device"), std::string::npos) << e;
    EXPECT_NE(e.find("full.png"), std::string::npos) << e;
    EXPECT_TRUE(S_ISCHR(stat_of(full_node).st_mode));
    EXPECT_TRUE(temporaries(folder).empty());
}

TEST_F(Output, DashIsStandardOutputAndDotSlashDashIsAFile)
{
    const std::string captured = at("captured");
    const int saved = dup(STDOUT_FILENO);
    const int fd = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    std::fflush(stdout);
    dup2(fd, STDOUT_FILENO);
    close(fd);
    std::string e = error_of([] { write_output("-", std::string_view("to stdout")); });
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    EXPECT_EQ(e, "");
    EXPECT_EQ(slurp(captured), "to stdout");
    EXPECT_FALSE(fs::exists("-")) << "no file named '-'";

    // A closed standard output is an error naming it.
    const int status = in_child([] {
        close(STDOUT_FILENO);
        const std::string why = error_of([] { write_output("-", std::string_view("x")); });
        return why.find("standard output") != std::string::npos && why.find("Bad file descriptor") != std::string::npos
                   ? 0
                   : 1;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const std::string cwd = fs::current_path().string();
    fs::current_path(folder);
    write_output("./-", std::string_view("a file"));
    fs::current_path(cwd);
    EXPECT_EQ(slurp(at("-")), "a file");
}

// ---- refused ------------------------------------------------------------------------------------

TEST_F(Output, ADirectorySocketOrBlockDeviceIsRefusedByName)
{
    fs::create_directories(at("folder"));
    ASSERT_EQ(symlink("folder", at("to-folder").c_str()), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock_path = at("socket");
    ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sock_path.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    struct Case {
        std::string path, says;
    };
    std::vector<Case> cases = {
        {at("folder"), "is a directory"},
        {at("to-folder"), "folder', which is a directory"},
        {sock_path, "is a socket"},
    };
    if (mknod(at("block").c_str(), S_IFBLK | 0600, makedev(7, 0)) == 0) cases.push_back({at("block"), "is a block device"});
    for (const Case& k : cases) {
        const struct stat before = stat_of(k.path);
        const std::string e = error_of([&] { write_output(k.path, std::string_view("x")); });
        EXPECT_NE(e.find(k.says), std::string::npos) << e;
        EXPECT_NE(e.find(k.path), std::string::npos) << e;
        EXPECT_EQ(stat_of(k.path).st_mode, before.st_mode) << k.path << " is as it was";
    }
    close(sock);
    EXPECT_TRUE(temporaries(folder).empty());
    EXPECT_TRUE(temporaries(at("folder")).empty());
}

// ---- signals ------------------------------------------------------------------------------------

TEST_F(Output, ASignalRemovesTheTemporaryAndExitsWith128PlusItsNumber)
{
    put(at("kept.png"), "old");
    // Every catchable signal whose default ends the process; SIGQUIT then
    // ends it by its own default action (a core, where allowed: not here).
    std::vector<int> signals = {SIGHUP,  SIGINT,    SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1,
                                SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO};
#ifdef SIGPWR
    signals.push_back(SIGPWR);
#endif
#ifdef SIGSTKFLT
    signals.push_back(SIGSTKFLT);
#endif
    for (const int signo : signals) {
        const int status = in_child([&] {
            rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            velto::imageio::remove_temporaries_on_signals();
            OutputFile out(at("kept.png"));
            std::fputs("half", out.stream());
            std::fflush(out.stream());
            if (temporaries(folder).size() != 1) return 1;
            raise(signo);
            return 2;  // not reached
        });
        if (signo == SIGQUIT) {
            ASSERT_TRUE(WIFSIGNALED(status)) << status;
            EXPECT_EQ(WTERMSIG(status), SIGQUIT);
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << strsignal(signo);
            EXPECT_EQ(WEXITSTATUS(status), 128 + signo) << strsignal(signo);
        }
        EXPECT_EQ(slurp(at("kept.png")), "old");
        EXPECT_TRUE(temporaries(folder).empty()) << strsignal(signo);
    }

    // A file over the size limit raises SIGXFSZ in the write itself.
    const int status = in_child([&] {
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        write_output(at("big.png"), std::string(100000, 'b'));
        return 2;  // not reached
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGXFSZ);
    EXPECT_FALSE(fs::exists(at("big.png")));
    EXPECT_TRUE(temporaries(folder).empty());
}

TEST_F(Output, AnIgnoredSignalStaysIgnored)
{
    const int status = in_child([&] {
        signal(SIGHUP, SIG_IGN);
        velto::imageio::remove_temporaries_on_signals();
        raise(SIGHUP);
        struct sigaction now {};
        sigaction(SIGHUP, nullptr, &now);
        return now.sa_handler == SIG_IGN ? 0 : 1;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

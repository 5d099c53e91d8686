// velto-host validate run as a program for the tests: each test in a folder
// of its own, which is also the run's temporary folder (so its scratch
// folder lands there), and every process the run starts carries a mark in
// its environment, so a test can tell whether any is left.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace velto_validate_test {

namespace fs = std::filesystem;

struct Result {
    int code = -1;  // exit status, or -signal when the validator itself died
    std::string out, err;
};

std::string slurp(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class Validate : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        for (char& c : name)
            if (c == '/') c = '-';
        dir_ = fs::temp_directory_path() / ("velto-validate-test-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        // Whatever a run left would hold the folder; none is expected.
        for (const std::string& p : marked_processes()) ::kill(std::stoi(p), SIGKILL);
        fs::remove_all(dir_);
    }

    Result run(std::vector<std::string> args) const { return finish(start(std::move(args))); }

    // Starts velto-host validate ARGS; finish() waits for it.
    pid_t start(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {VELTO_HOST_EXE, "validate"});
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string out_file = (dir_ / "out").string(), err_file = (dir_ / "err").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The scratch folder of the run lands in the test's own folder.
        std::vector<std::string> env_text{"TMPDIR=" + dir_.string(), mark()};
        for (const std::string& e : extra_env_) env_text.push_back(e);
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("TMPDIR=", 0) != 0) env_text.emplace_back(*e);
        std::vector<char*> envp;
        for (std::string& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        // Every signal at its default and none blocked, whatever the test
        // was started with (a shell's background job ignores SIGINT and
        // SIGQUIT).
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        pid_t pid = -1;
        if (posix_spawn(&pid, VELTO_HOST_EXE, &actions, &attr, argv.data(), envp.data()) != 0) pid = -1;
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    Result finish(pid_t pid) const
    {
        Result r;
        if (pid > 0) {
            int status = 0;
            waitpid(pid, &status, 0);
            r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        }
        r.out = slurp(dir_ / "out");
        r.err = slurp(dir_ / "err");
        return r;
    }

    // Entries of the test's folder besides the captured out and err.
    std::vector<fs::path> leftovers() const
    {
        std::vector<fs::path> left;
        for (const auto& entry : fs::directory_iterator(dir_))
            if (entry.path().filename() != "out" && entry.path().filename() != "err") left.push_back(entry.path());
        return left;
    }

    // The report line of one case, or empty.
    static std::string line_of(const std::string& report, const std::string& case_name)
    {
        std::istringstream in(report);
        for (std::string line; std::getline(in, line);) {
            const std::size_t at = line.find(": " + case_name);
            if (at != std::string::npos && (line.rfind("pass", 0) == 0 || line.rfind("FAIL", 0) == 0) &&
                (at + 2 + case_name.size() == line.size() || line[at + 2 + case_name.size()] == ':'))
                return line;
        }
        return {};
    }

    // The mark in the environment of every process of this test's runs.
    std::string mark() const { return "VELTO_VALIDATE_TEST_MARK=" + dir_.string(); }

    // The processes still running that carry this test's mark.
    std::vector<std::string> marked_processes() const
    {
        std::vector<std::string> found;
        const std::string want = mark();
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string pid = entry.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream in(entry.path() / "environ", std::ios::binary);
            for (std::string var; std::getline(in, var, '\0');)
                if (var == want) {
                    std::ifstream cmd(entry.path() / "cmdline", std::ios::binary);
                    std::string line((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
                    for (char& c : line)
                        if (c == '\0') c = ' ';
                    found.push_back(pid + ": " + line);
                    break;
                }
        }
        return found;
    }

    fs::path dir_;
    std::vector<std::string> extra_env_;  // NAME=VALUE for the runs' environment
};

}  // namespace velto_validate_test

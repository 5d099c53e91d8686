// velto-host editors install|remove: puts the editors' descriptions of the
// effects (generated when velto is built) where Kdenlive, Shotcut and
// Flowblade read them, and takes them out again.
//
//   Kdenlive   frei0r_NAME.xml in ~/.local/share/kdenlive/effects (--user, the
//              default; $XDG_DATA_HOME when set) or in the first folder of
//              $XDG_DATA_DIRS (/usr/local/share by default) with --system
//   Shotcut    a folder per filter in share/shotcut/qml/filters beside the
//              shotcut program found on PATH: Shotcut has no per-user folder
//   Flowblade  the <filter> entries, as one marked block at the end of its
//              own res/filters/filters.xml (beside the flowblade program on
//              PATH): Flowblade reads no other file
//
// Another program's files are changed only as little as that: each file is
// written beside its place and renamed over it, Flowblade's list is backed
// up once (filters.xml.velto-backup) before the first change and refused
// when it does not look like Flowblade's list, and nothing is written over
// that velto did not write (a file without velto's mark is refused). remove
// takes out exactly what install put in, and the block's removal gives
// Flowblade's file back byte for byte. Every file written or removed is
// printed; --dry-run prints the same with "would" and changes nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands.h"

namespace velto::cli {
namespace {

namespace fs = std::filesystem;

struct EditorsArgs {
    bool install = false;
    bool user = false;
    bool system = false;
    bool dry_run = false;
};
EditorsArgs g_args;
CLI::App* g_install = nullptr;
CLI::App* g_remove = nullptr;
int run_editors();

// Every generated file says so in its first lines; Flowblade's block is
// between these two lines.
constexpr const char* kGeneratedMark = "Generated from the effect's parameters when velto is built";
constexpr const char* kBlockBegin = "    <!-- velto begin: added by velto-host editors install; 'velto-host editors remove' takes it out -->\n";
constexpr const char* kBlockEnd = "    <!-- velto end -->\n";
constexpr const char* kBackupSuffix = ".velto-backup";

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw std::runtime_error("cannot read " + path.string());
    return text.str();
}

// The whole of TEXT at PATH or nothing: written to a temporary beside it,
// flushed to disk and renamed over it, with the old file's permissions.
void write_atomically(const fs::path& path, const std::string& text)
{
    std::string tmp = (path.parent_path() / ("." + path.filename().string() + ".velto-XXXXXX")).string();
    const int fd = mkstemp(tmp.data());
    if (fd < 0) throw std::runtime_error("cannot write in " + path.parent_path().string() + ": " + std::strerror(errno));
    struct stat st {};
    const mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    std::size_t done = 0;
    bool ok = fchmod(fd, mode) == 0;
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    const int saved = errno;
    ok = ok && fsync(fd) == 0;
    ::close(fd);
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        const int why = ok ? errno : saved;
        ::unlink(tmp.c_str());
        throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(why));
    }
}

// The folder of generated descriptions: share/velto/editors of the prefix
// this program is installed in, or editors/ of the build tree it was built in.
fs::path source_dir()
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) throw std::runtime_error("cannot find this program's own folder: " + ec.message());
    const fs::path prefix = exe.parent_path().parent_path();
    for (const fs::path& dir : {prefix / "share" / "velto" / "editors", prefix / "editors"})
        if (fs::is_directory(dir / "kdenlive")) return dir;
    throw std::runtime_error("no editor descriptions in " + (prefix / "share/velto/editors").string() + " or " +
                             (prefix / "editors").string() + ": build or install velto first");
}

std::optional<fs::path> program_on_path(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty()) continue;
        const fs::path candidate = fs::path(dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate)) {
            std::error_code ec;
            const fs::path real = fs::canonical(candidate, ec);
            return ec ? candidate : real;
        }
    }
    return std::nullopt;
}

fs::path kdenlive_dir()
{
    if (g_args.system) {
        std::string first = "/usr/local/share";
        if (const char* dirs = std::getenv("XDG_DATA_DIRS"); dirs && *dirs) {
            first = std::string(dirs).substr(0, std::string(dirs).find(':'));
            if (first.empty() || first[0] != '/') first = "/usr/local/share";
        }
        return fs::path(first) / "kdenlive" / "effects";
    }
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/')
        return fs::path(data) / "kdenlive" / "effects";
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') throw std::runtime_error("HOME is not set to a folder; use --system or set XDG_DATA_HOME");
    return fs::path(home) / ".local" / "share" / "kdenlive" / "effects";
}

bool ours(const fs::path& file)
{
    return read_file(file).find(kGeneratedMark) != std::string::npos;
}

// What a run does, worked out whole before anything is changed, so a
// refusal anywhere leaves every editor's files as they were.
struct Action {
    enum class Op { CreateDir, Write, Remove, RemoveDir } op;
    fs::path path;
    std::string text;  // Write: the file's new content
    std::string what;  // as printed: "write", "back up", ...
    std::string note;
};
std::vector<Action> g_plan;

void plan(Action::Op op, const fs::path& path, std::string what, std::string text = "", std::string note = "")
{
    g_plan.push_back({op, path, std::move(text), std::move(what), std::move(note)});
}

bool planned_dir(const fs::path& dir)
{
    for (const Action& a : g_plan)
        if (a.op == Action::Op::CreateDir && a.path == dir) return true;
    return false;
}

void make_dirs(const fs::path& dir)
{
    if (fs::is_directory(dir) || planned_dir(dir)) return;
    plan(Action::Op::CreateDir, dir, "create");
}

// One generated file into place, or out of it.
void put(const fs::path& from, const fs::path& to)
{
    if (fs::exists(to) && !ours(to))
        throw std::runtime_error(to.string() + " exists and was not written by velto; move it away first");
    const std::string text = read_file(from);
    if (fs::exists(to) && read_file(to) == text) {
        std::cout << "unchanged " << to.string() << "\n";
        return;
    }
    plan(Action::Op::Write, to, "write", text);
}

void take(const fs::path& file)
{
    if (!fs::exists(file)) return;
    if (!ours(file)) throw std::runtime_error(file.string() + " was not written by velto; left alone");
    plan(Action::Op::Remove, file, "remove");
}

std::vector<fs::path> entries(const fs::path& dir, bool folders)
{
    std::vector<fs::path> found;
    if (fs::is_directory(dir))
        for (const auto& e : fs::directory_iterator(dir))
            if (folders ? e.is_directory() : e.path().extension() == ".xml") found.push_back(e.path());
    std::sort(found.begin(), found.end());
    return found;
}

void kdenlive(const fs::path& src)
{
    const fs::path dir = kdenlive_dir();
    std::cout << "Kdenlive: " << dir.string() << "\n";
    if (g_args.install) make_dirs(dir);
    for (const fs::path& file : entries(src / "kdenlive", false)) {
        if (g_args.install)
            put(file, dir / file.filename());
        else
            take(dir / file.filename());
    }
}

void shotcut(const fs::path& src)
{
    const auto exe = program_on_path("shotcut");
    if (!exe) {
        std::cout << "Shotcut: no shotcut program on PATH; skipped\n";
        return;
    }
    const fs::path dir = exe->parent_path().parent_path() / "share" / "shotcut" / "qml" / "filters";
    if (!fs::is_directory(dir))
        throw std::runtime_error("Shotcut's filter folder " + dir.string() + " (beside " + exe->string() +
                                 ") does not exist; is this Shotcut installed whole?");
    std::cout << "Shotcut: " << dir.string() << " (Shotcut has no per-user folder)\n";
    for (const fs::path& folder : entries(src / "shotcut", true)) {
        const fs::path to = dir / folder.filename();
        if (g_args.install) {
            make_dirs(to);
            for (const char* file : {"meta.qml", "ui.qml"}) put(folder / file, to / file);
        } else {
            for (const char* file : {"meta.qml", "ui.qml"}) take(to / file);
            if (fs::is_directory(to)) {
                for (const auto& e : fs::directory_iterator(to))
                    if (e.path().filename() != "meta.qml" && e.path().filename() != "ui.qml")
                        throw std::runtime_error(to.string() + " holds " + e.path().filename().string() +
                                                 ", which velto did not write; left there");
                plan(Action::Op::RemoveDir, to, "remove");
            }
        }
    }
}

// Where velto's block starts and ends in TEXT; npos when there is none.
std::pair<std::size_t, std::size_t> find_block(const std::string& text, const fs::path& file)
{
    const std::size_t begin = text.find(kBlockBegin);
    const std::size_t end = text.find(kBlockEnd);
    // A marker line that was edited is damage too, not an absent block.
    const bool any_mark = text.find("<!-- velto begin") != std::string::npos || text.find("<!-- velto end") != std::string::npos;
    if (begin == std::string::npos && end == std::string::npos && !any_mark)
        return {std::string::npos, std::string::npos};
    if (begin == std::string::npos || end == std::string::npos || end < begin ||
        text.find(kBlockBegin, begin + 1) != std::string::npos || text.find(kBlockEnd, end + 1) != std::string::npos)
        throw std::runtime_error(file.string() + " has a damaged velto block (its begin and end lines do not pair); "
                                 "left alone, restore it from " + file.string() + kBackupSuffix);
    return {begin, end + std::strlen(kBlockEnd)};
}

void flowblade(const fs::path& src)
{
    const auto exe = program_on_path("flowblade");
    if (!exe) {
        std::cout << "Flowblade: no flowblade program on PATH; skipped\n";
        return;
    }
    const fs::path file =
        exe->parent_path().parent_path() / "share" / "flowblade" / "Flowblade" / "res" / "filters" / "filters.xml";
    if (!fs::is_regular_file(file))
        throw std::runtime_error("Flowblade's filter list " + file.string() + " (beside " + exe->string() +
                                 ") does not exist; is this Flowblade installed whole?");
    std::cout << "Flowblade: " << file.string() << " (Flowblade reads no other filter list)\n";
    const std::string text = read_file(file);
    const std::size_t close = text.rfind("</filters>");
    if (text.find("<filters>") == std::string::npos || close == std::string::npos ||
        text.find_first_not_of(" \t\r\n", close + std::strlen("</filters>")) != std::string::npos)
        throw std::runtime_error(file.string() + " does not look like Flowblade's filter list (<filters> ... "
                                 "</filters>); left alone");
    auto [begin, end] = find_block(text, file);
    std::string without = begin == std::string::npos ? text : text.substr(0, begin) + text.substr(end);
    std::string result = without;
    if (g_args.install) {
        std::string block = kBlockBegin;
        for (const fs::path& entry : entries(src / "flowblade", false)) {
            const std::string filter = read_file(entry);
            const std::size_t q = filter.find("id=\"");
            const std::string id = q == std::string::npos ? "" : filter.substr(q + 4, filter.find('"', q + 4) - q - 4);
            if (id.empty()) throw std::runtime_error(entry.string() + " is not a <filter> entry");
            if (without.find("id=\"" + id + "\"") != std::string::npos)
                throw std::runtime_error(file.string() + " already has a filter " + id +
                                         " that velto did not add; left alone");
            block += filter;
        }
        block += kBlockEnd;
        const std::size_t at = without.rfind("</filters>");
        result = without.substr(0, at) + block + without.substr(at);
    }
    if (result == text) {
        std::cout << "unchanged " << file.string() << "\n";
        return;
    }
    const fs::path backup = file.string() + kBackupSuffix;
    if (g_args.install && !fs::exists(backup)) plan(Action::Op::Write, backup, "back up " + file.string() + " as", text);
    plan(Action::Op::Write, file, "write", result,
         g_args.install ? " (velto's filters in a marked block at its end)" : " (velto's block taken out)");
}

}  // namespace

Command editors_command(CLI::App& app)
{
    CLI::App* editors =
        app.add_subcommand("editors", "Put the effects' descriptions where Kdenlive, Shotcut and Flowblade read them");
    editors->require_subcommand(1);
    for (CLI::App** sub : {&g_install, &g_remove}) {
        const bool install = sub == &g_install;
        *sub = editors->add_subcommand(install ? "install" : "remove",
                                       install ? "Copy the descriptions into each editor's folder"
                                               : "Take out exactly what install put in");
        CLI::Option* user = (*sub)->add_flag("--user", g_args.user, "Kdenlive's file in ~/.local/share/kdenlive/effects (the default)");
        CLI::Option* system = (*sub)->add_flag("--system", g_args.system,
                                               "Kdenlive's file in the first folder of XDG_DATA_DIRS (/usr/local/share)");
        user->excludes(system);
        (*sub)->add_flag("--dry-run", g_args.dry_run, "Print every file it would write or remove, and change nothing");
    }
    editors->footer(
        "Kdenlive reads frei0r_NAME.xml from kdenlive/effects under ~/.local/share and every\n"
        "XDG_DATA_DIRS folder ('cmake --install' already puts them under the prefix's share).\n"
        "Shotcut shows only filters with a folder in share/shotcut/qml/filters beside its program\n"
        "(found on PATH), and Flowblade only the entries of its own res/filters/filters.xml: both\n"
        "are written there whatever --user says, which needs the right to write there (sudo).\n"
        "Flowblade's file gets velto's entries as one marked block before </filters>, after a\n"
        "backup (filters.xml.velto-backup, made once); remove takes the block out and gives the\n"
        "file back as it was, and keeps the backup. A file velto did not write is never written\n"
        "over, and a file that does not look as expected is refused. Every file written or\n"
        "removed is printed.\n"
        "The descriptions come from share/velto/editors of this program's prefix (or editors/ of\n"
        "its build tree). Exit status: 0, 1 on an error (named, with the file), 2 on a usage error.");
    return {editors, run_editors};
}

namespace {

int run_editors()
{
    g_args.install = g_install->parsed();
    const fs::path src = source_dir();
    std::cout << (g_args.dry_run ? "Dry run: nothing is changed.\n" : "");
    kdenlive(src);
    shotcut(src);
    flowblade(src);
    for (const Action& a : g_plan) {
        std::cout << (g_args.dry_run ? "would " : "") << a.what << " " << a.path.string() << a.note << "\n";
        if (g_args.dry_run) continue;
        switch (a.op) {
        case Action::Op::CreateDir: fs::create_directories(a.path); break;
        case Action::Op::Write: write_atomically(a.path, a.text); break;
        case Action::Op::Remove: fs::remove(a.path); break;
        case Action::Op::RemoveDir: fs::remove(a.path); break;
        }
    }
    return 0;
}

}  // namespace

}  // namespace velto::cli

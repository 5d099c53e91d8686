#include "catalogue.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>

#include "bundle_probe.h"
#include "errors.h"
#include "param_kinds.h"
#include "plugin_search.h"
#include "progress.h"
#include "settings.h"
#include "text.h"
#include "velto_host.h"

namespace fs = std::filesystem;

namespace velto::cli {

namespace {

std::string stem(std::string name)
{
    if (name.ends_with(".so")) name.resize(name.size() - 3);
    return name;
}

}  // namespace

namespace {

// True when the library at PATH is a frei0r filter (it has frei0r's entry
// points); the library is loaded again only to look.
bool is_frei0r_filter(const std::string& path)
{
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return false;
    const bool filter = dlsym(handle, "f0r_get_plugin_info") && dlsym(handle, "f0r_update");
    dlclose(handle);
    return filter;
}

}  // namespace

host::Effect load_bundle(const std::string& path)
{
    try {
        return host::Effect::load(path);
    } catch (const std::runtime_error& e) {
        if (!is_frei0r_filter(path)) throw;
        const std::string name = stem(fs::path(path).filename().string());
        std::string text = "'" + printable(path) + "' is a frei0r filter (for ffmpeg, melt and GStreamer), not an "
                           "effect bundle; ";
        for (const ListedEffect& l : list_effects())
            if (l.frei0r == name)
                throw RunError(text + "give its effect's bundle instead: '" + l.bundle + "' (" + printable(l.path) + ")");
        throw RunError(text + "give the effect's bundle instead ('velto-host list' shows each effect's bundle and "
                              "frei0r name)");
    }
}

std::string closest(const std::string& word, const std::vector<std::string>& candidates)
{
    return host::closest(word, candidates);
}

std::vector<ListedEffect> list_effects()
{
    std::vector<FailedBundle> failed;
    return list_effects(failed);
}

std::vector<ListedEffect> list_effects(std::vector<FailedBundle>& failed)
{
    std::vector<std::string> paths;
    std::set<std::string> seen;
    for (const fs::path& folder : host::plugin_search_path()) {
        std::error_code ec;
        std::vector<fs::path> files;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".so" && it->is_regular_file(ec)) files.push_back(it->path());
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files)
            if (seen.insert(file.stem().string()).second)  // a bare name finds the first one only
                paths.push_back(file.string());
    }
    // Each bundle describes itself in a child process, so no library's code
    // runs in this one: a broken one is a warning, and the rest are listed.
    std::vector<ListedEffect> found;
    for (const BundleProbe& p : probe_bundles(paths)) {
        if (p.kind == BundleProbe::Kind::broken) {
            break_progress_line();
            std::cerr << ("velto-host: warning: skipping '" + printable(p.path) + "': " + p.why + "\n") << std::flush;
            failed.push_back(FailedBundle{fs::absolute(p.path).lexically_normal().string(), p.why});
            continue;
        }
        if (p.kind != BundleProbe::Kind::effect) continue;  // another kind of library
        ListedEffect e;
        e.name = p.name;
        e.version = p.version;
        e.path = fs::absolute(p.path).lexically_normal().string();
        e.bundle = fs::path(p.path).stem().string();
        e.frei0r = p.frei0r;
        found.push_back(std::move(e));
    }
    return found;
}

int run_list(bool json)
{
    std::vector<FailedBundle> failed;
    const std::vector<ListedEffect> effects = list_effects(failed);
    std::ostringstream o;
    if (json) {
        o << "{\"schema\": 1, \"effects\": [";
        for (std::size_t i = 0; i < effects.size(); ++i) {
            const ListedEffect& e = effects[i];
            o << (i ? ",\n  " : "\n  ") << "{\"name\": " << host::json_string(e.name)
              << ", \"version\": " << host::json_string(e.version) << ", \"bundle\": " << host::json_string(e.bundle)
              << ", \"frei0r\": " << host::json_string(e.frei0r) << ", \"path\": " << host::json_string(e.path) << "}";
        }
        o << (effects.empty() ? "]" : "\n]") << ", \"failed\": [";
        for (std::size_t i = 0; i < failed.size(); ++i)
            o << (i ? ",\n  " : "\n  ") << "{\"path\": " << host::json_string(failed[i].path)
              << ", \"reason\": " << host::json_string(failed[i].why) << "}";
        o << (failed.empty() ? "]}\n" : "\n]}\n");
    } else {
        std::size_t w[4] = {4, 7, 6, 6};
        for (const ListedEffect& e : effects) {
            w[0] = std::max(w[0], e.bundle.size());
            w[1] = std::max(w[1], e.name.size());
            w[2] = std::max(w[2], e.version.size());
            w[3] = std::max(w[3], e.frei0r.size());
        }
        auto row = [&](const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                       const std::string& e) {
            o << a << std::string(w[0] - a.size() + 2, ' ') << b << std::string(w[1] - b.size() + 2, ' ') << c
              << std::string(w[2] - c.size() + 2, ' ') << d << std::string(w[3] - d.size() + 2, ' ') << e << "\n";
        };
        row("name", "effect", "version", "frei0r", "path");
        for (const ListedEffect& e : effects) row(e.bundle, e.name, e.version, e.frei0r, e.path);
        if (effects.empty()) {
            o << "(no effect bundles in";
            for (const fs::path& f : host::plugin_search_path()) o << " " << f.lexically_normal().string();
            o << "; set VELTO_PLUGIN_PATH)\n";
        }
    }
    std::cout << o.str();
    return 0;
}

std::string resolve_plugin(const std::string& plugin)
{
    try {
        return host::find_plugin(plugin);
    } catch (const host::PluginNotFound& e) {
        if (!e.by_name) throw RunError(e.what());
        // An effect may be named by its frei0r module's name, or by its own.
        const std::string wanted = stem(plugin);
        std::vector<std::string> names;
        for (const ListedEffect& l : list_effects()) {
            if (l.frei0r == wanted || l.name == plugin) return l.path;
            names.push_back(l.bundle);
            names.push_back(l.frei0r);
        }
        const std::string near = closest(wanted, names);
        std::string text = e.what();
        if (!near.empty()) text += "; did you mean '" + near + "'?";
        throw UsageError(text);
    }
}

}  // namespace velto::cli

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace velto::cli {

std::string did_you_mean(CLI::App& app, int argc, char** argv, const std::string& error)
{
    std::vector<std::string> commands;
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
        commands.push_back(sub->get_name());
    if (argc < 2) return "";
    const std::string first = argv[1];
    CLI::App* sub = nullptr;
    for (CLI::App* s : app.get_subcommands([](const CLI::App*) { return true; }))
        if (s->get_name() == first) sub = s;
    if (!sub) {
        if (first.rfind("-", 0) == 0) return "";
        const std::string near = closest(first, commands);
        return near.empty() ? "" : "; did you mean '" + near + "'?";
    }
    std::vector<std::string> options;
    for (const CLI::Option* o : sub->get_options()) {
        for (const std::string& l : o->get_lnames()) options.push_back("--" + l);
        for (const std::string& s : o->get_snames()) options.push_back("-" + s);
    }
    for (int i = 2; i < argc; ++i) {
        std::string word = argv[i];
        if (word.rfind("--", 0) != 0) continue;
        word = word.substr(0, word.find('='));
        if (std::find(options.begin(), options.end(), word) != options.end()) continue;
        if (error.find(word) == std::string::npos) continue;
        const std::string near = closest(word, options);
        if (!near.empty()) return "; did you mean '" + near + "'?";
    }
    return "";
}

int finish_stdout(int status)
{
    errno = 0;
    std::cout.flush();
    const bool flushed = std::fflush(stdout) == 0;
    const int e = errno;
    if (flushed && std::cout.good() && !std::ferror(stdout)) return status;
    std::cerr << "velto-host: cannot write to standard output" << (e ? std::string(": ") + std::strerror(e) : "")
              << "\n";
    return 1;
}

}  // namespace velto::cli

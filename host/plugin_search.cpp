/*
 * Turns what the user typed into a file path, either by checking a given path directly or by
 * probing the search folders in order and taking the first regular file. The folder list is
 * rebuilt for each bare name, so nothing is cached between lookups.
 */
#include "plugin_search.h"

#include <cstdlib>

namespace fs = std::filesystem;

namespace velto::host {

std::vector<fs::path> plugin_search_path(const fs::path& program)
{
    std::vector<fs::path> folders;
    if (const char* env = std::getenv("VELTO_PLUGIN_PATH")) {
        std::string list = env;
        std::size_t start = 0;
        // "a::b" is cut at starts 0, 2 and 3 into "a", "" and "b"; a trailing colon leaves start
        // at the list's length, which substr still accepts.
        for (;;) {
            std::size_t colon = list.find(':', start);
            std::string part = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            // An empty entry would mean the working directory to a shell's
            // PATH; here it means nothing.
            if (!part.empty()) folders.emplace_back(part);
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
    }
    std::error_code ec;
    fs::path exe = program.empty() ? fs::read_symlink("/proc/self/exe", ec) : program;
    // If the link cannot be read, only the environment's folders remain.
    if (!ec && !exe.empty()) {
        // Two steps up drop the file name and its folder: /opt/x/bin/tool gives /opt/x/plugins.
        folders.push_back(exe.parent_path().parent_path() / "plugins");        // build tree
        folders.push_back(exe.parent_path().parent_path() / "lib" / "velto");  // install tree
    }
    return folders;
}

std::string find_plugin(const std::string& plugin, const fs::path& program)
{
    std::error_code ec;
    if (plugin.find('/') != std::string::npos) {
        if (!fs::is_regular_file(plugin, ec))
            throw PluginNotFound("cannot read plug-in '" + plugin + "': no such file", false);
        // No ".so" is added to a path.
        return plugin;
    }
    const std::string file = plugin.ends_with(".so") ? plugin : plugin + ".so";
    std::string searched;
    for (const fs::path& folder : plugin_search_path(program)) {
        // A relative folder of VELTO_PLUGIN_PATH is the user's own choice,
        // so it is searched as given.
        fs::path candidate = folder / file;
        // With ec, an unreadable folder counts as a miss instead of throwing, and the search goes
        // on.
        if (fs::is_regular_file(candidate, ec)) return candidate.string();
        searched += (searched.empty() ? "" : ", ") + folder.lexically_normal().string();
    }
    std::string hint = " (set VELTO_PLUGIN_PATH or give a path";
    // Tests the name exactly as typed, and only to word the hint.
    if (fs::is_regular_file(plugin, ec)) hint += ", as ./" + plugin + " for the one in this folder";
    throw PluginNotFound("unknown plug-in '" + plugin + "': no " + file + " in " +
                             (searched.empty() ? std::string("any folder") : searched) + hint + ")",
                         true);
}

}  // namespace velto::host

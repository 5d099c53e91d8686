// Finding a plug-in bundle from what a user typed: a path, or a bare name.
//
// A name with a '/' is a path and is loaded as it stands. A bare name
// ("velto_diffusion", with or without ".so") is looked up only in the search
// path: the folders of VELTO_PLUGIN_PATH (colon-separated, in order), then
// the build tree's plugins/ and the install tree's lib/velto/ beside the
// running program's folder. The working directory is never searched, so a
// file planted there cannot run as a plug-in; write ./name to mean it.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace velto::host {

// No bundle by that path or name. by_name tells the two apart: a bare name
// that is in no folder of the search path, or a path that is not a file.
struct PluginNotFound : std::runtime_error {
    PluginNotFound(const std::string& what, bool named) : std::runtime_error(what), by_name(named) {}
    bool by_name;
};

// The folders a bare name is looked up in, in order. PROGRAM is the running
// program's file; empty: /proc/self/exe.
std::vector<std::filesystem::path> plugin_search_path(const std::filesystem::path& program = {});

// The file to load for PLUGIN; throws PluginNotFound naming it and, for a
// bare name, every folder searched.
std::string find_plugin(const std::string& plugin, const std::filesystem::path& program = {});

}  // namespace velto::host

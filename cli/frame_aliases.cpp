// A sequence reads frames ahead and writes them behind on worker threads,
// so a file that is both a frame's output and a frame's input would be read
// before or after it is rewritten depending on timing. Names are compared
// as the files they open: folders resolved to their real paths, and a
// symbolic link at the name itself followed (a link is written through to
// its target). Hard links need no care: an output replaces its name's
// inode, never writes into the file another name holds.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <unordered_map>
#include <utility>

#include "errors.h"
#include "frames.h"

namespace velto::cli {

namespace {

class FileKeys {
public:
    // A name for PATH that two paths share when they open the same file;
    // ROLE keeps standard input and standard output apart.
    std::string key(const std::string& path, char role)
    {
        if (path == "-") return std::string("-") + role;
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return resolved(path);
        const std::size_t slash = path.find_last_of('/');
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        auto [at, made] = folders_.try_emplace(folder);
        if (made) at->second = resolved(folder);
        return at->second + "/" + (slash == std::string::npos ? path : path.substr(slash + 1));
    }

private:
    static std::string resolved(const std::string& path)
    {
        std::error_code ec;
        std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
        if (ec) p = std::filesystem::absolute(path, ec).lexically_normal();
        return p.string();
    }
    std::unordered_map<std::string, std::string> folders_;
};

}  // namespace

void check_frame_aliases(const std::string& list, const std::vector<long long>& frames, const FramePattern& in,
                         const FramePattern& out)
{
    FileKeys keys;
    std::vector<long long> sorted = frames;
    std::sort(sorted.begin(), sorted.end());
    // A frame named twice and rendered in place would be rendered the
    // second time from its own first output, or not, by timing.
    for (std::size_t i = 0; i < sorted.size();) {
        std::size_t j = i;
        while (j < sorted.size() && sorted[j] == sorted[i]) ++j;
        const long long f = sorted[i];
        if (j - i > 1 && keys.key(in.name(f), 'i') == keys.key(out.name(f), 'o'))
            throw UsageError("--frames '" + list + "': frame " + std::to_string(f) + " is named " +
                             std::to_string(j - i) + " times, and its output '" + out.name(f) +
                             "' is its input, so it would be rendered again from its own output or not, by "
                             "timing; name each frame once");
        i = j;
    }
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    // A frame's output that is another frame's input. The inputs' keys are
    // kept as hashes, so a long sequence holds 16 bytes a frame; a match is
    // checked on the names themselves.
    const std::hash<std::string> hash;
    std::vector<std::pair<std::size_t, long long>> inputs;
    inputs.reserve(in.has_number() ? sorted.size() : 1);
    for (long long f : sorted) {
        inputs.emplace_back(hash(keys.key(in.name(f), 'i')), f);
        if (!in.has_number()) break;  // every frame reads the same file
    }
    std::sort(inputs.begin(), inputs.end());
    for (long long f : sorted) {
        const std::string written = keys.key(out.name(f), 'o');
        auto range = std::equal_range(inputs.begin(), inputs.end(), std::pair{hash(written), 0LL},
                                      [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto it = range.first; it != range.second; ++it) {
            const long long g = in.has_number() ? it->second : (f == sorted.front() ? sorted.back() : sorted.front());
            if (g == f || keys.key(in.name(g), 'i') != written) continue;
            throw UsageError("OUTPUT: frame " + std::to_string(f) + "'s output '" + out.name(f) + "' is frame " +
                             std::to_string(g) + "'s input, which that frame would read before or after it is "
                             "rewritten, by timing; write the outputs under other names");
        }
    }
}

}  // namespace velto::cli

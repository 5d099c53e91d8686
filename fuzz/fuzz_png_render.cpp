// Fuzz target: a PNG file read by the host library, then rendered through
// both effect bundles with settings taken from the input. The input is a
// settings block of kSettings bytes followed by the PNG file's bytes.
//
// Besides not crashing (the build has AddressSanitizer and
// UndefinedBehaviorSanitizer), every case must hold:
// - a PNG that cannot be read is refused with a message naming the file;
// - every command of both effects succeeds, and the host finds nothing the
//   plug-in did wrong and no message to show;
// - one thread, several threads, and several threads without our row suite
//   give the same bytes;
// - the output keeps the input's alpha (unless the parameter stamp, whose
//   cells are opaque, is on).
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "image_png.h"
#include "param_kinds.h"
#include "velto_ae_effect_framework.h"
#include "velto_host.h"

using velto::host::Effect;
using velto::host::Host;
using velto::host::HostOptions;
using velto::host::Param;
using velto::host::World;

namespace {

constexpr std::size_t kSettings = 32;
// Big enough for every row and traversal case, small enough to stay fast.
constexpr std::uint64_t kMaxPixels = 128 * 128;

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "fuzz_png_render: %s\n", what.c_str());
    std::abort();
}

// The settings block, read cyclically; an empty block reads zeros.
class Settings {
public:
    Settings(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() { return size_ ? data_[at_++ % size_] : 0; }
    std::uint32_t u16() { return static_cast<std::uint32_t>(byte()) << 8 | byte(); }
    std::uint32_t u32() { return u16() << 16 | u16(); }
    void restart(std::size_t at) { at_ = at; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// A value the host's control could hold, within the parameter's range: any
// value of its kind's record (the kind table's own choice), drawn from the
// settings block.
void choose_value(Param& p, Settings& s)
{
    const velto::host::KindFacts& kind = velto::host::kind_facts(p.def.param_type);
    if (!kind.pick) return;
    const velto::host::Random random = [&s] {
        const std::uint64_t high = s.u32();
        return high << 32 | s.u32();
    };
    kind.pick(p, velto::host::Pick::any, random, 0, 0);
}

struct Variant {
    const char* name;
    int threads;
    bool extensions;
};
const Variant kVariants[] = {{"one thread", 1, true}, {"three threads", 3, true},
                             {"three threads, host suites only", 3, false}};

// One effect on three hosts that differ only in how they run it.
struct Rig {
    std::string name;
    std::vector<std::unique_ptr<Host>> hosts;

    explicit Rig(const std::string& bundle) : name(bundle)
    {
        const Effect effect = Effect::load(VELTO_PLUGIN_DIR "/" + bundle + ".so");
        for (const Variant& v : kVariants) {
            HostOptions o;
            o.threads = v.threads;
            o.offer_extensions = v.extensions;
            o.record_calls = false;
            hosts.push_back(std::make_unique<Host>(effect, o));
            hosts.back()->start();
            expect_clean(*hosts.back(), "start");
        }
    }

    void expect_clean(Host& h, const std::string& what)
    {
        const auto problems = h.problems();
        if (!problems.empty()) fail(name + ", " + what + ": " + problems.front());
        const auto messages = h.take_messages();
        if (!messages.empty()) fail(name + ", " + what + ": a message to show: " + messages.front().text);
    }

    void command(Host& h, PF_Err err, const std::string& what)
    {
        if (err) fail(name + ": " + what + " failed with error " + std::to_string(err) + ": " + h.return_msg());
        expect_clean(h, what);
    }

    void render(const World& input, Settings& s)
    {
        s.restart(0);
        const std::uint8_t flags = s.byte();
        const bool stamp = flags & 1;
        const PF_Quality quality = (flags & 2) ? PF_Quality_LO : PF_Quality_HI;
        const A_u_long den = 1 + (flags >> 2) % 4;

        Host& first = *hosts[0];
        for (std::size_t i = 1; i < first.params().size(); ++i) {
            Param& p = first.params()[i];
            const A_long id = p.def.uu.id;
            if (id == NS_AE_ID_STAMP_TIME) continue;  // elapsed time differs run to run
            if (id == NS_AE_ID_STAMP_PARAMS) {
                p.def.u.bd.value = stamp;
                continue;
            }
            choose_value(p, s);
        }

        std::vector<World> outputs;
        for (auto& hp : hosts) {
            Host& h = *hp;
            for (std::size_t i = 1; i < h.params().size(); ++i) h.params()[i].def.u = first.params()[i].def.u;
            h.options().quality = quality;
            h.options().downsample_x = h.options().downsample_y = PF_RationalScale{1, den};
            World in = input;
            World out(input.width(), input.height());
            command(h, h.update_params_ui(), "parameter-UI update");
            command(h, h.frame_setup(), "frame setup");
            command(h, h.render(in, out), "render");
            command(h, h.command(PF_Cmd_FRAME_SETDOWN), "frame set-down");
            if (!in.same_pixels(input)) fail(name + ": the render changed its input");
            outputs.push_back(std::move(out));
        }
        for (std::size_t v = 1; v < outputs.size(); ++v)
            if (!outputs[v].same_pixels(outputs[0]))
                fail(name + ": " + kVariants[v].name + " gave other bytes than " + kVariants[0].name);
        if (!stamp) {
            for (int y = 0; y < input.height(); ++y)
                for (int x = 0; x < input.width(); ++x)
                    if (outputs[0].at(x, y).alpha != input.at(x, y).alpha)
                        fail(name + ": alpha changed at " + std::to_string(x) + "," + std::to_string(y));
        }
    }
};

// Mutated files mostly fail their chunks' checksums, which hides everything
// behind them; unless the settings ask for the file as it is, every chunk's
// checksum is made right first.
void repair_checksums(std::vector<std::uint8_t>& png)
{
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
        const std::uint32_t length = static_cast<std::uint32_t>(png[at]) << 24 | png[at + 1] << 16 |
                                     png[at + 2] << 8 | png[at + 3];
        if (length > png.size() - at - 12) break;
        const uLong crc = crc32(0, png.data() + at + 4, static_cast<uInt>(length + 4));
        for (int i = 0; i < 4; ++i) png[at + 8 + length + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
        at += 12 + length;
    }
}

// The PNG bytes as a file without touching the disk.
class MemoryFile {
public:
    MemoryFile() : fd_(memfd_create("fuzz-png", 0))
    {
        if (fd_ < 0) fail("memfd_create failed");
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    const std::string& hold(const std::uint8_t* data, std::size_t size)
    {
        if (ftruncate(fd_, 0) != 0) fail("ftruncate failed");
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) fail("pwrite failed");
            done += static_cast<std::size_t>(n);
        }
        return path_;
    }

private:
    int fd_;
    std::string path_;
};


MemoryFile* g_file;
Rig* g_colorizer;
Rig* g_diffusion;

}  // namespace

// The bundles are loaded before fuzzing starts, so their coverage counts
// from the first input on.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_file = new MemoryFile;
    g_colorizer = new Rig("velto_color_extract");
    g_diffusion = new Rig("velto_diffusion");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    MemoryFile& file = *g_file;
    Rig& colorizer = *g_colorizer;
    Rig& diffusion = *g_diffusion;

    const std::size_t settings_size = size < kSettings ? size : kSettings;
    Settings settings(data, settings_size);
    std::vector<std::uint8_t> png(data + settings_size, data + size);
    if (!(settings.byte() & 0x80)) repair_checksums(png);
    const std::string& path = file.hold(png.data(), png.size());

    velto::imageio::PngReadOptions options;
    options.max_pixels = kMaxPixels;
    options.max_pixels_source = "the fuzz target";
    World input;
    try {
        input = velto::imageio::read_png(path, options);
    } catch (const std::runtime_error& e) {
        const std::string why = e.what();
        if (why.rfind("cannot read '" + path + "': ", 0) != 0) fail("a refusal that does not name the file: " + why);
        return 0;
    }
    if (input.width() < 1 || input.height() < 1 ||
        static_cast<std::uint64_t>(input.width()) * static_cast<std::uint64_t>(input.height()) > kMaxPixels)
        fail("read a " + std::to_string(input.width()) + "x" + std::to_string(input.height()) +
             " image past the limit of " + std::to_string(kMaxPixels) + " pixels");
    colorizer.render(input, settings);
    diffusion.render(input, settings);
    return 0;
}

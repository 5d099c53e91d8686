// One host on the bundle inside a case's child, and the worlds it renders.
#include "session.h"

#include <cstdio>
#include <cstring>

namespace velto::cli::validate {

using host::Effect;
using host::Host;
using host::HostOptions;
using host::World;

std::string size_text(Size s)
{
    return std::to_string(s.width) + "x" + std::to_string(s.height);
}

std::string hex8(std::uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

std::string pixel_text(const PF_Pixel& p)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, "argb %d,%d,%d,%d", p.alpha, p.red, p.green, p.blue);
    return buf;
}

World random_world(Size s, std::uint64_t seed, int pad)
{
    World w(s.width, s.height, pad);
    Rng rng(seed);
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            std::uint64_t v = rng.next();
            PF_Pixel& p = w.at(x, y);
            p.alpha = static_cast<A_u_char>(v);
            p.red = static_cast<A_u_char>(v >> 8);
            p.green = static_cast<A_u_char>(v >> 16);
            p.blue = static_cast<A_u_char>(v >> 24);
            // A share of opaque and fully transparent pixels, as images have.
            if ((v >> 32) % 4 == 0) p.alpha = 255;
            if ((v >> 32) % 16 == 1) p.alpha = 0;
        }
    return w;
}

World filled(Size s, PF_Pixel p, int pad)
{
    World w(s.width, s.height, pad);
    w.fill(p);
    return w;
}

std::string first_difference(const World& a, const World& b)
{
    if (a.width() != b.width() || a.height() != b.height())
        return "the sizes differ (" + std::to_string(a.width()) + "x" + std::to_string(a.height()) + " and " +
               std::to_string(b.width()) + "x" + std::to_string(b.height()) + ")";
    int count = 0;
    std::string first;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const PF_Pixel &p = a.at(x, y), &q = b.at(x, y);
            if (std::memcmp(&p, &q, sizeof p) != 0) {
                if (count++ == 0)
                    first = "at (" + std::to_string(x) + ", " + std::to_string(y) + "): " + pixel_text(p) +
                            " against " + pixel_text(q);
            }
        }
    if (!count) return {};
    return std::to_string(count) + " of " + std::to_string(a.width() * a.height()) + " pixels differ, first " + first;
}

std::vector<std::vector<std::uint8_t>> row_tails(const World& w)
{
    std::vector<std::vector<std::uint8_t>> tails;
    const auto* base = reinterpret_cast<const std::uint8_t*>(w.pf()->data);
    const std::size_t pixels = 4u * static_cast<std::size_t>(w.width());
    for (int y = 0; y < w.height(); ++y) {
        const std::uint8_t* row = base + static_cast<std::size_t>(y) * static_cast<std::size_t>(w.rowbytes());
        tails.emplace_back(row + pixels, row + w.rowbytes());
    }
    return tails;
}

std::string outside_writes(const World& w, const std::vector<std::vector<std::uint8_t>>& before)
{
    const auto now = row_tails(w);
    for (std::size_t y = 0; y < now.size() && y < before.size(); ++y)
        for (std::size_t b = 0; b < now[y].size(); ++b)
            if (now[y][b] != before[y][b])
                return "wrote past the end of row " + std::to_string(y) + " (padding byte " + std::to_string(b) +
                       " after its " + std::to_string(4 * w.width()) + " bytes of pixels)";
    if (!w.padding_intact()) return "wrote into the guard bytes before the first or after the last row";
    return {};
}

std::string error_text(Host& h, PF_Err err)
{
    std::string msg = h.return_msg();
    for (char& c : msg)
        if (c == '\r' || c == '\n') c = ' ';
    while (!msg.empty() && msg.back() == ' ') msg.pop_back();
    return "error " + std::to_string(err) + (msg.empty() ? std::string() : " (\"" + msg + "\")");
}
Session::Session(const ValidateEnv& env, Probe& probe, HostOptions options, std::optional<Effect> effect)
    : probe_(probe)
{
    options.record_calls = false;
    if (!effect) {
        probe_.step("loading " + env.path);
        effect = Effect::load(env.path);
    }
    host_ = std::make_unique<Host>(*effect, options);
}

bool Session::command(const char* what, const std::function<PF_Err()>& run)
{
    probe_.step(label(what));
    // The flag is the plug-in's answer to this command, not an earlier one.
    host_->out().out_flags &= ~static_cast<A_long>(PF_OutFlag_DISPLAY_ERROR_MESSAGE);
    const PF_Err err = run();
    if (err) {
        probe_.fail(std::string(what) + " returned " + error_text(*host_, err));
        return false;
    }
    // On a host that lacks nothing, a message to show is a failure the
    // plug-in reported as success.
    if (host_->out().out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) {
        const std::string msg = host_->return_msg();
        probe_.fail(std::string(what) +
                    " succeeded but asked the host to show an error message (out_flags bit "
                    "0x100): " +
                    (msg.empty() ? std::string("an empty one") : "\"" + msg + "\""));
    }
    host_->take_messages();
    return true;
}

bool Session::start()
{
    const bool ok = command("global setup", [&] { return host_->global_setup(); }) &&
                    command("parameter setup", [&] { return host_->params_setup(); });
    registered_ = host_->params();
    return ok && command("parameter-UI update", [&] { return host_->update_params_ui(); });
}

void Session::apply(const std::vector<Value>& values)
{
    if (registered_.size() == host_->params().size())
        for (std::size_t i = 1; i < registered_.size(); ++i) host_->params()[i].def = registered_[i].def;
    for (const Value& v : values)
        if (v.index < host_->params().size()) host_->params()[v.index].def = v.def;
    settings_.clear();
    for (const Value& v : values) settings_ += (settings_.empty() ? "" : ", ") + v.text;
}

const std::string& Session::settings() const
{
    static const std::string none = "defaults";
    return settings_.empty() ? none : settings_;
}

bool Session::render(World& input, World& output)
{
    frame_ = size_text(Size{output.width(), output.height()});
    const bool in_place = &input == &output;
    const World original = input;
    const auto in_tails = row_tails(input);
    const auto out_tails = row_tails(output);
    bool ok = command("frame setup", [&] { return host_->frame_setup(); });
    ok = ok && command("render", [&] { return host_->render(input, output); });
    if (std::string where = outside_writes(output, out_tails); !where.empty())
        probe_.fail("the render " + where + " of the output world"), ok = false;
    if (!in_place) {
        if (std::string where = outside_writes(input, in_tails); !where.empty())
            probe_.fail("the render " + where + " of the input world"), ok = false;
        else if (std::string diff = first_difference(original, input); !diff.empty())
            probe_.fail("the render changed its input: " + diff), ok = false;
    }
    ok = command("frame set-down", [&] { return host_->command(PF_Cmd_FRAME_SETDOWN); }) && ok;
    frame_.clear();
    return ok;
}

bool Session::finish()
{
    return command("global set-down", [&] { return host_->global_setdown(); });
}

std::string Session::label(const char* what) const
{
    std::string s = what;
    if (!frame_.empty()) s += " " + frame_;
    if (host_->options().threads) s += ", threads " + std::to_string(host_->options().threads);
    s += settings_.empty() ? ", defaults" : ", " + settings_;
    return s;
}

std::optional<World> render_once(Session& s, const World& input, int pad)
{
    World in = input;
    World out = filled(Size{input.width(), input.height()}, PF_Pixel{1, 2, 3, 4}, pad);
    if (!s.render(in, out)) return std::nullopt;
    return out;
}

}  // namespace velto::cli::validate

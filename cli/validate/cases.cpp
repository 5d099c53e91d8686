// The cases of velto-host validate. Each runs inside a child process of its
// own (validate.cpp), loads the bundle afresh and drives a reference host
// through it; whatever it finds goes to the parent through the Probe.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "cli.h"
#include "param_kinds.h"
#include "validate.h"
#include "velto_ext_suite.h"
#include "velto_host.h"

namespace velto::cli {

using host::Effect;
using host::Host;
using host::HostOptions;
using host::Param;
using host::real_text;
using host::World;

// ---- the probe -------------------------------------------------------------------------------

void Probe::send(char tag, const std::string& text)
{
    std::string line;
    line.reserve(text.size() + 3);
    line += tag;
    line += '\t';
    for (char c : text) line += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
    line += '\n';
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // the parent is gone: nobody to tell
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void Probe::step(const std::string& what)
{
    step_ = what;
    send('S', what);
}

void Probe::fail(const std::string& what, bool add_step)
{
    ++failures_;
    send('F', step_.empty() || !add_step ? what : what + " [" + step_ + "]");
}

void Probe::note(const std::string& what)
{
    send('N', what);
}

void Probe::done()
{
    send('D', "");
}

namespace {

// ---- small helpers ---------------------------------------------------------------------------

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

std::string fixed_text(PF_Fixed raw)
{
    return real_text(raw / 65536.0);
}

// A small generator whose sequence is the same with every standard library.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next()
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // A whole number in [lo, hi].
    std::int64_t between(std::int64_t lo, std::int64_t hi)
    {
        if (hi <= lo) return lo;
        const std::uint64_t span = static_cast<std::uint64_t>(hi - lo) + 1;
        return lo + static_cast<std::int64_t>(next() % span);
    }
    double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }

private:
    std::uint64_t state_;
};

// The seed of one purpose within a run, so cases do not share sequences.
std::uint64_t seed_for(const ValidateEnv& env, std::uint64_t salt)
{
    return env.seed * 1000003u + salt;
}

World random_world(Size s, std::uint64_t seed, int pad = 3)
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

World filled(Size s, PF_Pixel p, int pad = 3)
{
    World w(s.width, s.height, pad);
    w.fill(p);
    return w;
}

// Where two worlds' pixels first differ, as text; empty when they are equal.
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

// The bytes after each row's pixels, to tell afterwards which row was
// overrun; the guards before the first and after the last row are checked
// by World::padding_intact().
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

// Empty when nothing outside the pixels changed; otherwise where.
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

// ---- parameter values ------------------------------------------------------------------------

// One parameter set to one value: the whole record the host keeps for it.
struct Value {
    std::size_t index = 0;
    std::string text;  // as --set writes it: "count=6"
    PF_ParamDef def{};
};

enum class Pick { minimum, maximum, dflt, random };

const char* pick_name(Pick p)
{
    switch (p) {
    case Pick::minimum: return "minimum";
    case Pick::maximum: return "maximum";
    case Pick::dflt: return "default";
    case Pick::random: return "random";
    }
    return "";
}

bool has_value(const Param& p, std::size_t index)
{
    // The kinds a user can set a value of are those --set reads.
    return index != 0 && host::kind_facts(p.def.param_type).parse != nullptr;
}

PF_Fixed to_fixed(double v)
{
    return static_cast<PF_Fixed>(std::clamp(v * 65536.0, -2147483648.0, 2147483647.0));
}

// A value of the parameter, with frame-dependent extremes for points (far
// outside both corners of the frame).
std::optional<Value> value_of(const Param& p, std::size_t index, Pick pick, Rng& rng, Size frame)
{
    if (!has_value(p, index)) return std::nullopt;
    Value v;
    v.index = index;
    v.def = p.def;
    PF_ParamDef& d = v.def;
    std::string shown;
    switch (d.param_type) {
    case PF_Param_SLIDER: {
        auto& s = d.u.sd;
        A_long lo = std::min(s.valid_min, s.valid_max), hi = std::max(s.valid_min, s.valid_max);
        s.value = pick == Pick::minimum   ? lo
                  : pick == Pick::maximum ? hi
                  : pick == Pick::dflt    ? s.dephault
                                          : static_cast<A_long>(rng.between(lo, hi));
        shown = std::to_string(s.value);
        break;
    }
    case PF_Param_FIX_SLIDER: {
        auto& s = d.u.fd;
        PF_Fixed lo = std::min(s.valid_min, s.valid_max), hi = std::max(s.valid_min, s.valid_max);
        s.value = pick == Pick::minimum   ? lo
                  : pick == Pick::maximum ? hi
                  : pick == Pick::dflt    ? s.dephault
                                          : static_cast<PF_Fixed>(rng.between(lo, hi));
        shown = fixed_text(s.value);
        break;
    }
    case PF_Param_FLOAT_SLIDER: {
        auto& s = d.u.fs_d;
        double lo = std::min(s.valid_min, s.valid_max), hi = std::max(s.valid_min, s.valid_max);
        if (!std::isfinite(lo) || !std::isfinite(hi)) lo = hi = s.dephault;
        s.value = pick == Pick::minimum   ? lo
                  : pick == Pick::maximum ? hi
                  : pick == Pick::dflt    ? static_cast<double>(s.dephault)
                                          : static_cast<double>(static_cast<float>(lo + (hi - lo) * rng.unit()));
        shown = real_text(s.value);
        break;
    }
    case PF_Param_ANGLE: {
        auto& a = d.u.ad;
        // No range given: any angle; a few turns either way.
        PF_Fixed lo = a.valid_min < a.valid_max ? a.valid_min : to_fixed(-720);
        PF_Fixed hi = a.valid_min < a.valid_max ? a.valid_max : to_fixed(720);
        a.value = pick == Pick::minimum   ? lo
                  : pick == Pick::maximum ? hi
                  : pick == Pick::dflt    ? a.dephault
                                          : static_cast<PF_Fixed>(rng.between(lo, hi));
        shown = fixed_text(a.value);
        break;
    }
    case PF_Param_CHECKBOX: {
        auto& b = d.u.bd;
        b.value = pick == Pick::minimum   ? 0
                  : pick == Pick::maximum ? 1
                  : pick == Pick::dflt    ? (b.dephault ? 1 : 0)
                                          : static_cast<A_long>(rng.between(0, 1));
        shown = b.value ? "on" : "off";
        break;
    }
    case PF_Param_COLOR: {
        auto& c = d.u.cd;
        if (pick == Pick::minimum)
            c.value = PF_Pixel{0, 0, 0, 0};
        else if (pick == Pick::maximum)
            c.value = PF_Pixel{255, 255, 255, 255};
        else if (pick == Pick::dflt)
            c.value = c.dephault;
        else {
            std::uint64_t r = rng.next();
            c.value = PF_Pixel{static_cast<A_u_char>(r), static_cast<A_u_char>(r >> 8), static_cast<A_u_char>(r >> 16),
                               static_cast<A_u_char>(r >> 24)};
        }
        char buf[16];
        std::snprintf(buf, sizeof buf, "#%02x%02x%02x%02x", c.value.red, c.value.green, c.value.blue, c.value.alpha);
        shown = buf;
        break;
    }
    case PF_Param_POINT: {
        auto& t = d.u.td;
        const double w = std::max(frame.width, 1), h = std::max(frame.height, 1);
        if (pick == Pick::minimum) {
            t.x_value = to_fixed(-w);
            t.y_value = to_fixed(-h);
        } else if (pick == Pick::maximum) {
            t.x_value = to_fixed(2 * w);
            t.y_value = to_fixed(2 * h);
        } else if (pick == Pick::dflt) {
            t.x_value = t.x_dephault;
            t.y_value = t.y_dephault;
        } else {
            // Whole pixels, so the settings read back as written.
            t.x_value = to_fixed(
                static_cast<double>(rng.between(static_cast<std::int64_t>(-w), static_cast<std::int64_t>(2 * w))));
            t.y_value = to_fixed(
                static_cast<double>(rng.between(static_cast<std::int64_t>(-h), static_cast<std::int64_t>(2 * h))));
        }
        shown = fixed_text(t.x_value) + "," + fixed_text(t.y_value);
        break;
    }
    case PF_Param_POPUP: {
        auto& m = d.u.pd;
        const A_long n = std::max<A_long>(m.num_choices, 1);
        m.value = pick == Pick::minimum   ? 1
                  : pick == Pick::maximum ? n
                  : pick == Pick::dflt    ? m.dephault
                                          : static_cast<A_long>(rng.between(1, n));
        shown = std::to_string(m.value);
        if (m.value >= 1 && static_cast<std::size_t>(m.value) <= p.choices.size())
            shown += " (" + p.choices[static_cast<std::size_t>(m.value) - 1] + ")";
        break;
    }
    default: return std::nullopt;
    }
    std::string name = p.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    v.text = name + "=" + shown;
    return v;
}

// ---- sessions --------------------------------------------------------------------------------

// One host on the bundle, set up as a host application does it. Every step
// is told to the probe first, so a crash names it.
class Session {
public:
    Session(const ValidateEnv& env, Probe& probe, HostOptions options = {}, std::optional<Effect> effect = {})
        : probe_(probe)
    {
        options.record_calls = false;
        if (!effect) {
            probe_.step("loading " + env.path);
            effect = Effect::load(env.path);
        }
        host_ = std::make_unique<Host>(*effect, options);
    }

    Host& host() { return *host_; }
    Host* operator->() { return host_.get(); }

    // Runs one command; on an error the probe is told and false returned.
    bool command(const char* what, const std::function<PF_Err()>& run)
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

    // Global setup, parameter setup and parameter-UI update.
    bool start()
    {
        const bool ok = command("global setup", [&] { return host_->global_setup(); }) &&
                        command("parameter setup", [&] { return host_->params_setup(); });
        registered_ = host_->params();
        return ok && command("parameter-UI update", [&] { return host_->update_params_ui(); });
    }

    // Sets the values, every other parameter back at its registered state.
    void apply(const std::vector<Value>& values)
    {
        if (registered_.size() == host_->params().size())
            for (std::size_t i = 1; i < registered_.size(); ++i) host_->params()[i].def = registered_[i].def;
        for (const Value& v : values)
            if (v.index < host_->params().size()) host_->params()[v.index].def = v.def;
        settings_.clear();
        for (const Value& v : values) settings_ += (settings_.empty() ? "" : ", ") + v.text;
    }

    const std::string& settings() const
    {
        static const std::string none = "defaults";
        return settings_.empty() ? none : settings_;
    }

    // Frame setup, render, frame set-down of one frame; checks that nothing
    // outside the worlds' pixels was written and that an out-of-place
    // render leaves its input alone.
    bool render(World& input, World& output)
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

    bool finish()
    {
        return command("global set-down", [&] { return host_->global_setdown(); });
    }

    std::string label(const char* what) const
    {
        std::string s = what;
        if (!frame_.empty()) s += " " + frame_;
        if (host_->options().threads) s += ", threads " + std::to_string(host_->options().threads);
        s += settings_.empty() ? ", defaults" : ", " + settings_;
        return s;
    }

private:
    Probe& probe_;
    std::unique_ptr<Host> host_;
    std::vector<Param> registered_;
    std::string settings_;
    std::string frame_;
};

// Values of every parameter for one pick, each alone.
std::vector<Value> values_alone(Host& h, Pick pick, std::uint64_t seed, Size frame)
{
    Rng rng(seed);
    std::vector<Value> out;
    for (std::size_t i = 1; i < h.params().size(); ++i)
        if (auto v = value_of(h.params()[i], i, pick, rng, frame)) out.push_back(*v);
    return out;
}

// One random value for every parameter at once.
std::vector<Value> values_combined(Host& h, std::uint64_t seed, Size frame)
{
    return values_alone(h, Pick::random, seed, frame);
}

// The seeded settings the determinism cases use besides the defaults.
// A parameter that draws the wall-clock time of the render (the
// framework's "stamp time") changes the bytes by design; the determinism
// cases leave it as registered.
bool shows_the_clock(const Param& p)
{
    return host::ascii_lower(p.name) == "stamp time";
}

std::vector<std::vector<Value>> determinism_settings(Host& h, const ValidateEnv& env)
{
    std::vector<Value> combined;
    for (Value& v : values_combined(h, seed_for(env, 77), env.work))
        if (!shows_the_clock(h.params()[v.index])) combined.push_back(std::move(v));
    return {{}, combined};
}

// Renders one frame through a fresh output; empty world when it failed.
std::optional<World> render_once(Session& s, const World& input, int pad = 3)
{
    World in = input;
    World out = filled(Size{input.width(), input.height()}, PF_Pixel{1, 2, 3, 4}, pad);
    if (!s.render(in, out)) return std::nullopt;
    return out;
}

// ---- level 1: describing ---------------------------------------------------------------------

void case_load(const ValidateEnv& env, Probe& p)
{
    p.step("loading " + env.path);
    Effect e = Effect::load(env.path);
    p.note("EntryPointFunc found");
}

void case_about(const ValidateEnv& env, Probe& p)
{
    Session s(env, p);
    if (!s.command("about", [&] { return s->about(); })) return;
    const std::string text = s->return_msg();
    if (text.empty())
        p.fail("about left return_msg empty: a host shows an empty about box");
    else
        p.note(std::to_string(text.size()) + " characters");
}

void case_global_setup(const ValidateEnv& env, Probe& p)
{
    Session s(env, p);
    if (!s.command("global setup", [&] { return s->global_setup(); })) return;
    const PF_OutData& out = s->out();
    const std::uint32_t v = out.my_version;
    p.note("version " + std::to_string((v >> 19) & 7u) + "." + std::to_string((v >> 15) & 15u) + " bug " +
           std::to_string((v >> 11) & 15u) + " stage " + std::to_string((v >> 9) & 3u) + " build " +
           std::to_string(v & 511u) + " (" + hex8(v) + "), out_flags " +
           hex8(static_cast<std::uint32_t>(out.out_flags)) + ", out_flags2 " +
           hex8(static_cast<std::uint32_t>(out.out_flags2)));
    s.finish();
}

void case_params_setup(const ValidateEnv& env, Probe& p)
{
    Session s(env, p);
    if (!s.command("global setup", [&] { return s->global_setup(); })) return;
    if (!s.command("parameter setup", [&] { return s->params_setup(); })) return;
    const std::size_t registered = s->params().size();
    if (s->out().num_params != static_cast<A_long>(registered))
        p.fail("parameter setup reported num_params " + std::to_string(s->out().num_params) + " but registered " +
               std::to_string(registered) + " parameters (the input layer included)");
    else
        p.note(std::to_string(registered - 1) + " parameters besides the input layer");
    s.finish();
}

// Every registered row as a host shows it: names that fit, defaults inside
// their ranges, pop-up counts that match their choices, unique ids and
// balanced groups.
void case_rows(const ValidateEnv& env, Probe& p)
{
    Session s(env, p);
    if (!s.start()) return;
    p.step("checking the registered parameters");
    for (const std::string& problem : s->problems())
        if (problem.find("name") != std::string::npos) p.fail(problem);
    std::map<A_long, std::size_t> ids;
    int depth = 0;
    const auto& params = s->params();
    for (std::size_t i = 1; i < params.size(); ++i) {
        const Param& q = params[i];
        const PF_ParamDef& d = q.def;
        const std::string who =
            "parameter " + std::to_string(i) + " (\"" + q.name + "\", id " + std::to_string(d.uu.id) + ")";
        auto [at, fresh] = ids.emplace(d.uu.id, i);
        if (!fresh) p.fail(who + " has the id of parameter " + std::to_string(at->second) + ": ids must be unique");
        if (d.uu.id == 0) p.fail(who + " uses id 0, the input layer's");
        if (q.name.empty() && d.param_type != PF_Param_GROUP_END) p.fail(who + " has an empty name");
        auto range = [&](double lo, double hi, double dflt, double value, const char* unit) {
            if (!(lo <= hi))
                p.fail(who + ": its range " + real_text(lo) + " to " + real_text(hi) + unit + " is empty");
            else if (!(dflt >= lo && dflt <= hi))
                p.fail(who + ": its default " + real_text(dflt) + unit + " is outside its range " + real_text(lo) +
                       " to " + real_text(hi));
            else if (!(value >= lo && value <= hi))
                p.fail(who + ": its starting value " + real_text(value) + unit + " is outside its range " +
                       real_text(lo) + " to " + real_text(hi));
        };
        switch (d.param_type) {
        case PF_Param_LAYER:
        case PF_Param_COLOR:
        case PF_Param_POINT:
        case PF_Param_PATH: break;
        case PF_Param_SLIDER:
            range(d.u.sd.valid_min, d.u.sd.valid_max, d.u.sd.dephault, d.u.sd.value, "");
            if (!(d.u.sd.slider_min >= d.u.sd.valid_min && d.u.sd.slider_max <= d.u.sd.valid_max))
                p.fail(who + ": its slider range " + std::to_string(d.u.sd.slider_min) + " to " +
                       std::to_string(d.u.sd.slider_max) + " reaches outside its valid range");
            break;
        case PF_Param_FIX_SLIDER:
            range(d.u.fd.valid_min / 65536.0, d.u.fd.valid_max / 65536.0, d.u.fd.dephault / 65536.0,
                  d.u.fd.value / 65536.0, "");
            break;
        case PF_Param_FLOAT_SLIDER:
            range(d.u.fs_d.valid_min, d.u.fs_d.valid_max, d.u.fs_d.dephault, d.u.fs_d.value, "");
            break;
        case PF_Param_ANGLE:
            if (d.u.ad.valid_min < d.u.ad.valid_max)
                range(d.u.ad.valid_min / 65536.0, d.u.ad.valid_max / 65536.0, d.u.ad.dephault / 65536.0,
                      d.u.ad.value / 65536.0, " degrees");
            break;
        case PF_Param_CHECKBOX:
            if (d.u.bd.value != 0 && d.u.bd.value != 1)
                p.fail(who + ": a check box starts at " + std::to_string(d.u.bd.value) + "; on is 1 and off 0");
            break;
        case PF_Param_POPUP: {
            const A_long n = d.u.pd.num_choices;
            if (n < 1)
                p.fail(who + ": a pop-up with " + std::to_string(n) + " choices");
            else if (static_cast<std::size_t>(n) != q.choices.size())
                p.fail(who + ": num_choices is " + std::to_string(n) + " but its list \"" + q.name_right + "\" has " +
                       std::to_string(q.choices.size()));
            if (d.u.pd.dephault < 1 || d.u.pd.dephault > n)
                p.fail(who + ": its default choice " + std::to_string(d.u.pd.dephault) + " is outside 1 to " +
                       std::to_string(n));
            for (std::size_t c = 0; c < q.choices.size(); ++c)
                if (q.choices[c].empty())
                    p.fail(who + ": choice " + std::to_string(c + 1) + " of \"" + q.name_right + "\" is empty");
            break;
        }
        case PF_Param_GROUP_START: ++depth; break;
        case PF_Param_GROUP_END:
            if (--depth < 0) {
                p.fail(who + " ends a group that was never started");
                depth = 0;
            }
            break;
        default: p.fail(who + " has type " + std::to_string(d.param_type) + ", which no host knows");
        }
    }
    if (depth > 0) p.fail(std::to_string(depth) + " parameter group(s) are started but never ended");
    if (!p.failures()) p.note(std::to_string(params.size() - 1) + " rows sane");
    s.finish();
}

void case_ui_update(const ValidateEnv& env, Probe& p)
{
    Session s(env, p);
    if (!s.start()) return;
    for (const std::string& problem : s->problems())
        if (problem.find("PF_UpdateParamUI") != std::string::npos) p.fail(problem);
    s.finish();
}

void case_dynamic_flags(const ValidateEnv& env, Probe& p)
{
    Session s(env, p);
    if (!s.start()) return;
    if (!s.command("dynamic flags", [&] { return s->query_dynamic_flags(); })) return;
    p.note("out_flags " + hex8(static_cast<std::uint32_t>(s->out().out_flags)) + ", out_flags2 " +
           hex8(static_cast<std::uint32_t>(s->out().out_flags2)));
    s.finish();
}

void case_setdown(const ValidateEnv& env, Probe& p)
{
    Session s(env, p);
    if (!s.start()) return;
    s.finish();
}

// ---- level 2: rendering ----------------------------------------------------------------------

// Renders at one size with two different starting outputs: pixels that
// keep the starting value in both were never written.
void render_checked(Session& s, Probe& p, Size size, std::uint64_t seed)
{
    World input = random_world(size, seed);
    World a = filled(size, PF_Pixel{1, 2, 3, 4});
    World b = filled(size, PF_Pixel{254, 253, 252, 251});
    if (!s.render(input, a) || !s.render(input, b)) return;
    int unwritten = 0;
    std::string first;
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            const PF_Pixel &pa = a.at(x, y), &pb = b.at(x, y);
            if (pa.alpha == 1 && pa.red == 2 && pa.green == 3 && pa.blue == 4 && pb.alpha == 254 && pb.red == 253 &&
                pb.green == 252 && pb.blue == 251 && unwritten++ == 0)
                first = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
        }
    if (unwritten)
        p.fail("the render left " + std::to_string(unwritten) + " of " + std::to_string(size.width * size.height) +
                   " output pixels unwritten, first at " + first + " [" + size_text(size) + ", " + s.settings() + "]",
               false);
}

void case_sizes(const ValidateEnv& env, Probe& p)
{
    std::string done;
    for (bool extensions : {true, false}) {
        HostOptions o;
        o.offer_extensions = extensions;
        Session s(env, p, o);
        if (!s.start()) return;
        for (Size size : env.sizes) {
            render_checked(s, p, size, seed_for(env, 1));
            if (extensions) done += (done.empty() ? "" : " ") + size_text(size);
        }
        s.finish();
    }
    p.note(done + ", with and without our row suite");
}

void values_case(const ValidateEnv& env, Probe& p, Pick pick)
{
    Session s(env, p);
    if (!s.start()) return;
    const auto values = values_alone(s.host(), pick, seed_for(env, 10 + static_cast<int>(pick)), env.work);
    const auto defaults = values_alone(s.host(), Pick::dflt, 0, env.work);
    for (const Value& v : values) {
        s.apply({v});
        render_checked(s, p, env.work, seed_for(env, 2));
    }
    s.apply(defaults);
    s.finish();
    p.note(std::to_string(values.size()) + " parameters at " +
           (pick == Pick::random ? std::string("seeded random values") : std::string("their ") + pick_name(pick)) +
           ", one at a time, " + size_text(env.work));
}

void case_minimum(const ValidateEnv& env, Probe& p)
{
    values_case(env, p, Pick::minimum);
}
void case_maximum(const ValidateEnv& env, Probe& p)
{
    values_case(env, p, Pick::maximum);
}
void case_default(const ValidateEnv& env, Probe& p)
{
    values_case(env, p, Pick::dflt);
}
void case_random(const ValidateEnv& env, Probe& p)
{
    values_case(env, p, Pick::random);
}

constexpr int kCombinations = 8;

void case_combined(const ValidateEnv& env, Probe& p)
{
    Session s(env, p);
    if (!s.start()) return;
    Rng extremes(seed_for(env, 20));
    for (int k = 0; k < kCombinations; ++k) {
        // Half the combinations mix extremes, half random values.
        std::vector<Value> values;
        Rng rng(seed_for(env, 100 + static_cast<std::uint64_t>(k)));
        for (std::size_t i = 1; i < s->params().size(); ++i) {
            Pick pick = k % 2 ? Pick::random : (extremes.next() & 1 ? Pick::maximum : Pick::minimum);
            if (auto v = value_of(s->params()[i], i, pick, rng, env.work)) values.push_back(*v);
        }
        s.apply(values);
        render_checked(s, p, env.work, seed_for(env, 3 + static_cast<std::uint64_t>(k)));
    }
    s.finish();
    p.note(std::to_string(kCombinations) + " combinations of every parameter, " + size_text(env.work));
}

// ---- level 3: determinism --------------------------------------------------------------------

// Renders the work frame under every seeded setting with the given options
// (and padding); the results in order, or nothing after a failure.
// Each call loads the bundle afresh, so state a bundle keeps between frames
// shows in the twice-in-a-row case only.
std::optional<std::vector<World>> renders(const ValidateEnv& env, Probe& p, HostOptions o, int pad = 3,
                                          bool in_place = false)
{
    Session s(env, p, o);
    if (!s.start()) return std::nullopt;
    std::vector<World> out;
    const World input = random_world(env.work, seed_for(env, 4), pad);
    for (const auto& values : determinism_settings(s.host(), env)) {
        s.apply(values);
        if (in_place) {
            World world = input;
            if (!s.render(world, world)) return std::nullopt;
            out.push_back(std::move(world));
            continue;
        }
        auto w = render_once(s, input, pad);
        if (!w) return std::nullopt;
        out.push_back(std::move(*w));
    }
    s.finish();
    return out;
}

std::vector<std::string> settings_names(const ValidateEnv& env, Probe& p)
{
    Session s(env, p);
    std::vector<std::string> names;
    if (!s.start()) return names;
    for (const auto& values : determinism_settings(s.host(), env)) {
        std::string t;
        for (const Value& v : values) t += (t.empty() ? "" : ", ") + v.text;
        names.push_back(t.empty() ? "defaults" : t);
    }
    s.finish();
    return names;
}

// Compares runs against the first; names the run and the setting that differ.
void compare(Probe& p, const std::vector<std::string>& names, const std::vector<World>& reference,
             const std::vector<World>& other, const std::string& reference_label, const std::string& other_label)
{
    for (std::size_t i = 0; i < reference.size() && i < other.size(); ++i)
        if (std::string diff = first_difference(reference[i], other[i]); !diff.empty())
            p.fail(other_label + " gives other bytes than " + reference_label + ": " + diff + " [" +
                       size_text(Size{reference[i].width(), reference[i].height()}) + ", " +
                       (i < names.size() ? names[i] : std::string("setting ") + std::to_string(i)) + "]",
                   false);
}

// A host that offers only the host application's suites, sequential: the
// plainest way to drive a bundle, and the reference of the other ways.
HostOptions plain_host(int threads = 1)
{
    HostOptions o;
    o.threads = threads;
    o.offer_extensions = false;
    return o;
}

std::string host_label(const HostOptions& o)
{
    return std::to_string(o.threads) + (o.threads == 1 ? " thread" : " threads") +
           (o.offer_extensions ? " with our row suite" : " without our row suite");
}

void case_threads(const ValidateEnv& env, Probe& p)
{
    const auto names = settings_names(env, p);
    const HostOptions reference_host = plain_host(1);
    const auto reference = renders(env, p, reference_host);
    if (!reference) return;
    for (bool extensions : {false, true}) {
        for (int threads : {1, 2, 3, 16}) {
            HostOptions o = plain_host(threads);
            o.offer_extensions = extensions;
            if (!extensions && threads == 1) continue;
            const auto other = renders(env, p, o);
            if (!other) return;
            compare(p, names, *reference, *other, host_label(reference_host), host_label(o));
        }
    }
    p.note("1, 2, 3 and 16 threads, with and without our row suite, agree, " + size_text(env.work));
}

void case_twice(const ValidateEnv& env, Probe& p)
{
    Session s(env, p);
    if (!s.start()) return;
    const World input = random_world(env.work, seed_for(env, 5));
    const World other_input = random_world(env.work, seed_for(env, 6));
    for (const auto& values : determinism_settings(s.host(), env)) {
        s.apply(values);
        auto first = render_once(s, input);
        auto second = render_once(s, input);
        if (!first || !second) return;
        if (std::string diff = first_difference(*first, *second); !diff.empty()) {
            p.fail(
                "the same frame rendered twice in a row gives other bytes the second time (state carried from "
                "one frame to the next): " +
                    diff + " [" + size_text(env.work) + ", " + s.settings() + "]",
                false);
            continue;
        }
        // Another frame between two renders of the same frame.
        if (!render_once(s, other_input)) return;
        auto third = render_once(s, input);
        if (!third) return;
        if (std::string diff = first_difference(*first, *third); !diff.empty())
            p.fail(
                "a frame rendered again after another frame gives other bytes (state carried from one frame to "
                "the next): " +
                    diff + " [" + size_text(env.work) + ", " + s.settings() + "]",
                false);
    }
    s.finish();
    p.note("same bytes twice in a row and after another frame, " + size_text(env.work));
}

void case_in_place(const ValidateEnv& env, Probe& p)
{
    const auto names = settings_names(env, p);
    const auto apart = renders(env, p, HostOptions{});
    if (!apart) return;
    const auto in_place = renders(env, p, HostOptions{}, 3, true);
    if (!in_place) return;
    compare(p, names, *apart, *in_place, "out of place", "rendering in place (input and output one world)");
    p.note("in place and out of place agree, " + size_text(env.work));
}

void case_padding(const ValidateEnv& env, Probe& p)
{
    const auto names = settings_names(env, p);
    const auto packed = renders(env, p, HostOptions{}, 0);
    if (!packed) return;
    for (int pad : {3, 17}) {
        const auto padded = renders(env, p, HostOptions{}, pad);
        if (!padded) return;
        compare(p, names, *packed, *padded, "packed rows",
                "rows padded by " + std::to_string(pad) + " pixels (rowbytes " +
                    std::to_string(4 * (env.work.width + pad)) + ")");
    }
    p.note("packed rows and rows padded by 3 and 17 pixels agree, " + size_text(env.work));
}

void case_instances(const ValidateEnv& env, Probe& p)
{
    const auto names = settings_names(env, p);
    const auto alone = renders(env, p, HostOptions{});
    if (!alone) return;
    // Two hosts on one loaded bundle, set up and rendering in turn.
    p.step("loading " + env.path);
    const Effect effect = Effect::load(env.path);
    Session a(env, p, HostOptions{}, effect), b(env, p, HostOptions{}, effect);
    if (!a.start() || !b.start()) return;
    const World input = random_world(env.work, seed_for(env, 4));
    const auto sa = determinism_settings(a.host(), env);
    for (std::size_t i = 0; i < sa.size(); ++i) {
        a.apply(sa[i]);
        b.apply(sa[sa.size() - 1 - i]);
        auto ra = render_once(a, input);
        auto rb = render_once(b, input);
        if (!ra || !rb) return;
        compare(p, names, {(*alone)[i]}, {*ra}, "one instance alone", "an instance beside another");
        compare(p, {names[sa.size() - 1 - i]}, {(*alone)[sa.size() - 1 - i]}, {*rb}, "one instance alone",
                "a second instance of the bundle");
    }
    a.finish();
    b.finish();
    p.note("two instances of one loaded bundle agree with one alone, " + size_text(env.work));
}

void case_second_bundle(const ValidateEnv& env, Probe& p)
{
    namespace fs = std::filesystem;
    const auto names = settings_names(env, p);
    const auto alone = renders(env, p, HostOptions{});
    if (!alone) return;
    // A copy of the bundle under another name is a second bundle to the
    // loader, with its own symbols of the same names. It is loaded first,
    // with RTLD_GLOBAL, so a bundle that does not bind its own symbols to
    // itself would use the copy's.
    const fs::path copy = fs::path(env.scratch) / ("second-" + std::to_string(::getpid()) + ".so");
    p.step("copying " + env.path + " to " + copy.string());
    fs::copy_file(env.path, copy, fs::copy_options::overwrite_existing);
    p.step("loading " + copy.string() + " with RTLD_GLOBAL");
    const Effect other = Effect::load(copy.string(), RTLD_NOW | RTLD_GLOBAL);
    p.step("loading " + env.path);
    const Effect mine = Effect::load(env.path);
    Session first(env, p, HostOptions{}, other), second(env, p, HostOptions{}, mine);
    if (!first.start() || !second.start()) return;
    const World input = random_world(env.work, seed_for(env, 4));
    const auto settings = determinism_settings(second.host(), env);
    // Both render the frames in the order the bundle alone did, in turn.
    for (std::size_t i = 0; i < settings.size(); ++i) {
        first.apply(settings[i]);
        second.apply(settings[i]);
        auto r1 = render_once(first, input);
        auto r2 = render_once(second, input);
        if (!r1 || !r2) return;
        compare(p, {names[i]}, {(*alone)[i]}, {*r2}, "the bundle alone", "the bundle beside a second bundle");
        compare(p, {names[i]}, {(*alone)[i]}, {*r1}, "the bundle alone", "a second bundle loaded with RTLD_GLOBAL");
    }
    first.finish();
    second.finish();
    std::error_code ec;
    fs::remove(copy, ec);
    p.note("renders agree with a second bundle loaded in the process, " + size_text(env.work));
}

// ---- level 4: hygiene ------------------------------------------------------------------------

// Fails every problem the host has seen, each text once, with where it
// was first seen.
class ProblemLog {
public:
    void collect(Host& h, const std::string& during)
    {
        for (const std::string& problem : h.problems()) {
            auto [it, fresh] = seen_.emplace(problem, Seen{during, 0});
            ++it->second.count;
            if (fresh) order_.push_back(problem);
        }
        h.clear_problems();
    }
    void report(Probe& p) const
    {
        for (const std::string& problem : order_) {
            const Seen& s = seen_.at(problem);
            p.fail(problem + " [" + s.during + "]" +
                       (s.count > 1 ? " (" + std::to_string(s.count) + " times)" : std::string()),
                   false);
        }
    }

private:
    struct Seen {
        std::string during;
        int count;
    };
    std::map<std::string, Seen> seen_;
    std::vector<std::string> order_;
};

void report_problems(Probe& p, Host& h, const std::string& during)
{
    ProblemLog log;
    log.collect(h, during);
    log.report(p);
}

void case_setup_setdown(const ValidateEnv& env, Probe& p)
{
    Session s(env, p);
    for (int round = 1; round <= 2; ++round) {
        if (!s.command("about", [&] { return s->about(); })) return;
        if (!s.start()) return;
        if (!s.command("dynamic flags", [&] { return s->query_dynamic_flags(); })) return;
        if (!s.finish()) return;
        report_problems(p, s.host(), round == 1 ? "setup and set-down" : "setup and set-down, second time");
    }
    if (!p.failures()) p.note("two rounds of setup and set-down leave nothing behind");
}

void case_render_hygiene(const ValidateEnv& env, Probe& p)
{
    Session s(env, p);
    if (!s.start()) return;
    ProblemLog log;
    log.collect(s.host(), "setup");
    for (Size size : env.sizes) {
        World in = random_world(size, seed_for(env, 8));
        World out(size.width, size.height);
        s.render(in, out);
        log.collect(s.host(), "render " + size_text(size) + ", defaults");
        s.render(in, in);
        log.collect(s.host(), "render in place " + size_text(size) + ", defaults");
    }
    for (Pick pick : {Pick::minimum, Pick::maximum, Pick::random}) {
        for (const Value& v : values_alone(s.host(), pick, seed_for(env, 30), env.work)) {
            s.apply({v});
            World in = random_world(env.work, seed_for(env, 9));
            World out(env.work.width, env.work.height);
            s.render(in, out);
            log.collect(s.host(), "render " + size_text(env.work) + ", " + v.text);
        }
    }
    s.apply({});
    s.finish();
    log.collect(s.host(), "global set-down after rendering");
    log.report(p);
    if (!p.failures()) p.note("every suite released, every handle freed, every checkout checked in, no buffer overrun");
}

void case_repeated_setup(const ValidateEnv& env, Probe& p)
{
    Session s(env, p);
    if (!s.start()) return;
    std::vector<Param> first = s->params();
    if (!s.command("parameter setup (again)", [&] { return s->params_setup(); })) return;
    if (s->params().size() != first.size())
        p.fail("a second parameter setup registered " + std::to_string(s->params().size() - 1) +
               " parameters, the first " + std::to_string(first.size() - 1));
    else
        for (std::size_t i = 1; i < first.size(); ++i)
            if (first[i].name != s->params()[i].name || first[i].def.uu.id != s->params()[i].def.uu.id ||
                first[i].def.param_type != s->params()[i].def.param_type) {
                p.fail("a second parameter setup registered parameter " + std::to_string(i) + " as \"" +
                       s->params()[i].name + "\", the first as \"" + first[i].name + "\"");
                break;
            }
    s.finish();
    report_problems(p, s.host(), "repeated parameter setup");
    if (!p.failures()) p.note("the same " + std::to_string(first.size() - 1) + " parameters");
}

// ---- level 5: faults -------------------------------------------------------------------------

HostOptions document_host()
{
    HostOptions o;
    o.offer_extensions = false;
    return o;
}

// What a plug-in must do when the host fails it: answer with an error, or
// go on as if nothing happened; in neither case crash, write out of bounds
// or leak; and where it asks the host to show a message, give one.
// The faults are the host application's, so the host offers its suites
// only, as the host application does.
struct FaultSpec {
    std::string name;  // for the messages: "with add_param call 3 refused"
    HostOptions options = document_host();
    bool smaller_output = false;
};

// Something found in one run, and the step that showed it.
struct Finding {
    std::string text, step;
};

struct FaultRun {
    bool failed_somewhere = false;  // a command answered with an error
    std::string first_error;        // "render: error 4 (...)"
    std::optional<World> output;    // the frame, when the render succeeded
    std::vector<Finding> findings;
    int allocations = 0, add_param_calls = 0;
};

// Runs the whole command sequence once under a fault, as a host would: it
// stops after a failed global or parameter setup, sends global set-down
// when global setup succeeded, and checks every command's answer. AFTER
// sees each command's result.
FaultRun fault_lifecycle(const ValidateEnv& env, Probe& p, const FaultSpec& f,
                         const std::function<void(const char*, PF_Err, Host&)>& after = {})
{
    FaultRun run;
    HostOptions o = f.options;
    o.record_calls = false;
    p.step("loading " + env.path);
    const Effect effect = Effect::load(env.path);
    Host h(effect, o);
    auto found = [&](std::string text) { run.findings.push_back(Finding{std::move(text), p.current()}); };
    auto send = [&](const char* what, const std::function<PF_Err()>& cmd) {
        p.step(std::string(what) + ", " + f.name);
        h.out().out_flags &= ~static_cast<A_long>(PF_OutFlag_DISPLAY_ERROR_MESSAGE);
        const PF_Err err = cmd();
        if (err && !run.failed_somewhere) run.first_error = std::string(what) + ": " + error_text(h, err);
        if (err) run.failed_somewhere = true;
        if ((h.out().out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) && h.return_msg().empty())
            found(std::string(what) +
                  " asked the host to show an error message (out_flags bit 0x100) but left "
                  "return_msg empty");
        if (after) after(what, err, h);
        return err;
    };
    const bool set_up = send("global setup", [&] { return h.global_setup(); }) == PF_Err_NONE;
    if (set_up && send("parameter setup", [&] { return h.params_setup(); }) == PF_Err_NONE) {
        run.add_param_calls = h.add_param_calls();
        send("parameter-UI update", [&] { return h.update_params_ui(); });
        World input = random_world(env.work, seed_for(env, 11));
        const World original = input;
        const Size out_size =
            f.smaller_output ? Size{std::max(env.work.width / 2, 1), std::max(env.work.height / 2, 1)} : env.work;
        World output = filled(out_size, PF_Pixel{1, 2, 3, 4});
        const auto tails = row_tails(output);
        const auto in_tails = row_tails(input);
        send("frame setup", [&] { return h.frame_setup(); });
        const PF_Err err = send("render", [&] { return h.render(input, output); });
        if (std::string where = outside_writes(output, tails); !where.empty())
            found("the render " + where + " of the " + size_text(out_size) + " output world");
        if (std::string where = outside_writes(input, in_tails); !where.empty())
            found("the render " + where + " of the input world");
        else if (std::string diff = first_difference(original, input); !diff.empty())
            found("the render changed its input: " + diff);
        if (!err) run.output = output;
        send("frame set-down", [&] { return h.command(PF_Cmd_FRAME_SETDOWN); });
    }
    if (set_up) send("global set-down", [&] { return h.global_setdown(); });
    run.allocations = h.handle_allocations();
    for (const std::string& problem : h.problems()) found(problem);
    return run;
}

// The same sequence without a fault: what the plug-in does anyway is the
// business of the other levels, not of a fault case.
FaultRun baseline(const ValidateEnv& env, Probe& p, bool extensions = false)
{
    FaultSpec none{"without a fault", document_host(), false};
    none.options.offer_extensions = extensions;
    return fault_lifecycle(env, p, none);
}

// Fails what the fault brought about: findings the baseline does not have,
// and a frame rendered without an error that differs from the baseline's.
void judge(Probe& p, const FaultRun& run, const FaultRun& base, const FaultSpec& f)
{
    std::set<std::string> known;
    for (const Finding& b : base.findings) known.insert(b.text);
    for (const Finding& x : run.findings)
        if (!known.count(x.text)) p.fail(x.text + " [" + x.step + "]", false);
    if (run.failed_somewhere || !base.output || !run.output) return;
    if (std::string diff = first_difference(*base.output, *run.output); !diff.empty())
        p.fail("rendered without an error " + f.name + " but gave other bytes than without the fault: " + diff, false);
}

void missing_suite_case(const ValidateEnv& env, Probe& p, const char* suite)
{
    const FaultRun base = baseline(env, p);
    FaultSpec f{std::string("without the suite \"") + suite + "\"", document_host(), false};
    f.options.faults.missing_suites.insert(suite);
    int seen = 0;
    const FaultRun run = fault_lifecycle(env, p, f, [&](const char* what, PF_Err err, Host& h) {
        const int now = h.withheld_suite_requests();
        if (now > seen && !err && !(h.out().out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE))
            p.fail(std::string(what) + " asked for the suite \"" + suite +
                   "\", which this host lacks, and answered success without telling the host (no error, no "
                   "message)");
        seen = now;
    });
    judge(p, run, base, f);
    p.note(seen ? std::string("asked for it ") + std::to_string(seen) + " time(s) and reported its absence"
                : "never asked for it");
}

// Our own suite is an extra: without it a bundle must render the same
// bytes and say nothing, as on a host application that never heard of it.
void case_missing_row_suite(const ValidateEnv& env, Probe& p)
{
    const FaultRun base = baseline(env, p, true);
    FaultSpec f{"without our row suite", document_host(), false};
    const FaultRun run = fault_lifecycle(env, p, f, [&](const char* what, PF_Err err, Host& h) {
        if (err || (h.out().out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE))
            p.fail(std::string(what) + " answered " + error_text(h, err) + (err ? "" : " with the display-error flag") +
                   " on a host without our row suite; a bundle must get by with the host application's suites");
    });
    judge(p, run, base, f);
    p.note("same answers and bytes without our row suite");
}

void case_missing_iterate(const ValidateEnv& env, Probe& p)
{
    missing_suite_case(env, p, kPFIterate8Suite);
}
void case_missing_param_utils(const ValidateEnv& env, Probe& p)
{
    missing_suite_case(env, p, kPFParamUtilsSuite);
}

void simple_fault_case(const ValidateEnv& env, Probe& p, const FaultSpec& f)
{
    const FaultRun base = baseline(env, p);
    const FaultRun run = fault_lifecycle(env, p, f);
    judge(p, run, base, f);
    p.note(run.failed_somewhere ? "answered " + run.first_error : std::string("rendered as without the fault"));
}

void case_no_basic_suite(const ValidateEnv& env, Probe& p)
{
    FaultSpec f{"without a basic suite (pica_basicP null)", document_host(), false};
    f.options.faults.no_basic_suite = true;
    simple_fault_case(env, p, f);
}

void case_basic_withdrawn(const ValidateEnv& env, Probe& p)
{
    FaultSpec f{"with pica_basicP withdrawn once a suite is out", document_host(), false};
    f.options.faults.basic_suite_gone_after_acquire = true;
    simple_fault_case(env, p, f);
}

void case_no_handle_callbacks(const ValidateEnv& env, Probe& p)
{
    FaultSpec f{"without handle callbacks (host_new_handle, host_lock_handle, host_dispose_handle null)",
                document_host(), false};
    f.options.faults.null_handle_callbacks = true;
    simple_fault_case(env, p, f);
}

void case_refused_params(const ValidateEnv& env, Probe& p)
{
    const FaultRun base = baseline(env, p);
    const int calls = base.add_param_calls;
    for (int n = 1; n <= calls; ++n) {
        FaultSpec f{"with add_param call " + std::to_string(n) + " of " + std::to_string(calls) + " refused (error " +
                        std::to_string(PF_Err_OUT_OF_MEMORY) + ")",
                    document_host(), false};
        f.options.faults.refuse_add_param = n;
        const FaultRun run = fault_lifecycle(env, p, f, [&](const char* what, PF_Err err, Host&) {
            if (std::strcmp(what, "parameter setup") == 0 && !err)
                p.fail("parameter setup answered success though the host refused a parameter");
        });
        judge(p, run, base, f);
    }
    p.note("each of " + std::to_string(calls) + " parameters refused in turn");
}

void case_allocation_failures(const ValidateEnv& env, Probe& p)
{
    const FaultRun base = baseline(env, p);
    for (int n = 1; n <= base.allocations; ++n) {
        FaultSpec f{
            "with handle allocation " + std::to_string(n) + " of " + std::to_string(base.allocations) + " failing",
            document_host(), false};
        f.options.faults.fail_handle_alloc = n;
        judge(p, fault_lifecycle(env, p, f), base, f);
    }
    p.note("each of " + std::to_string(base.allocations) + " handle allocations failed in turn");
}

void case_lock_failures(const ValidateEnv& env, Probe& p)
{
    FaultSpec f{"with every host_lock_handle failing", document_host(), false};
    f.options.faults.fail_handle_lock = true;
    simple_fault_case(env, p, f);
}

void case_smaller_output(const ValidateEnv& env, Probe& p)
{
    const Size smaller{std::max(env.work.width / 2, 1), std::max(env.work.height / 2, 1)};
    FaultSpec f{"with an output world of " + size_text(smaller) + " for a " + size_text(env.work) + " input",
                document_host(), true};
    f.options.faults.allow_smaller_output = true;
    const FaultRun base = baseline(env, p);
    FaultRun run = fault_lifecycle(env, p, f);
    run.output.reset();  // not comparable with a full frame
    judge(p, run, base, f);
    p.note(run.failed_somewhere ? "answered " + run.first_error : std::string("rendered within the smaller world"));
}

}  // namespace

const char* level_group(int level)
{
    static const char* const names[] = {"describing", "rendering", "determinism", "hygiene", "faults"};
    return level >= 1 && level <= 5 ? names[level - 1] : "";
}

const std::vector<ValidateCase>& validate_cases()
{
    static const std::vector<ValidateCase> cases = {
        {1, "describing", "load", "the bundle opens and exports EntryPointFunc", case_load},
        {1, "describing", "about", "the about command succeeds with a text", case_about},
        {1, "describing", "global setup", "succeeds; version word and out flags read", case_global_setup},
        {1, "describing", "parameter setup", "succeeds; num_params counts what was registered", case_params_setup},
        {1, "describing", "parameter rows",
         "names fit, defaults in range, pop-up counts match choices, ids unique, groups balanced", case_rows},
        {1, "describing", "parameter-UI update", "succeeds and addresses only registered parameters", case_ui_update},
        {1, "describing", "dynamic flags", "the dynamic-flags query succeeds", case_dynamic_flags},
        {1, "describing", "global set-down", "succeeds after setup", case_setdown},
        {2, "rendering", "sizes",
         "every --size renders, writes every output pixel and nothing outside, leaves the input alone", case_sizes},
        {2, "rendering", "parameter minimum", "each parameter at its minimum, alone", case_minimum},
        {2, "rendering", "parameter maximum", "each parameter at its maximum, alone", case_maximum},
        {2, "rendering", "parameter default", "each parameter at its default, alone", case_default},
        {2, "rendering", "parameter random", "each parameter at a seeded random value, alone", case_random},
        {2, "rendering", "parameters combined", "every parameter at once: extremes and seeded random values",
         case_combined},
        {3, "determinism", "thread counts", "same bytes with 1, 2, 3 and 16 threads, with and without our row suite",
         case_threads},
        {3, "determinism", "twice in a row", "same bytes rendering a frame again, also after another frame",
         case_twice},
        {3, "determinism", "in place", "same bytes in place and out of place", case_in_place},
        {3, "determinism", "row padding", "same bytes on packed and padded rows", case_padding},
        {3, "determinism", "another instance", "same bytes with two instances of one loaded bundle", case_instances},
        {3, "determinism", "second bundle", "same bytes with a second bundle loaded in the process",
         case_second_bundle},
        {4, "hygiene", "setup and set-down", "global set-down frees what setup took, twice over", case_setup_setdown},
        {4, "hygiene", "render bookkeeping",
         "suites released, handles freed, checkouts checked in, no overrun of return_msg or names",
         case_render_hygiene},
        {4, "hygiene", "repeated parameter setup", "a second parameter setup registers the same parameters",
         case_repeated_setup},
        {5, "faults", "missing row suite",
         "a host without our row suite (\"" kVeltoRowSuite "\"): same bytes, no message", case_missing_row_suite},
        {5, "faults", "missing iterate suite", "the host lacks \"PF Iterate8 Suite\"", case_missing_iterate},
        {5, "faults", "missing param utils suite", "the host lacks \"PF Param Utils Suite\"", case_missing_param_utils},
        {5, "faults", "no basic suite", "pica_basicP is null", case_no_basic_suite},
        {5, "faults", "basic suite withdrawn", "pica_basicP goes null once a suite is out", case_basic_withdrawn},
        {5, "faults", "refused parameters", "the host refuses each add_param in turn", case_refused_params},
        {5, "faults", "allocation failures", "each handle allocation fails in turn", case_allocation_failures},
        {5, "faults", "lock failures", "host_lock_handle fails", case_lock_failures},
        {5, "faults", "no handle callbacks", "the host leaves its handle callbacks null", case_no_handle_callbacks},
        {5, "faults", "smaller output world", "the output world is smaller than the input", case_smaller_output},
    };
    return cases;
}

}  // namespace velto::cli

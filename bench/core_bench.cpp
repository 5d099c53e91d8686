// The render path against its peers, measured side by side: memcpy of the
// frame, plain loops of the effects' arithmetic, and both effects through
// the reference host on one thread and on all of them, with our row suite
// and with only the host application's suites. Jobs run interleaved, round
// by round, so a busy machine slows all of them alike; the table gives
// medians and the median and range of each ratio taken within a round.
//
//   velto_core_bench [--rounds N] [--threads N] [--sizes 1080p,4k|none] [--scaling]
//                    [--scaling-sizes WxH,WxH,WxH,...]
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "thread_pool.h"
#include "velto_host.h"

using velto::host::Effect;
using velto::host::Host;
using velto::host::HostOptions;
using velto::host::ThreadPool;
using velto::host::World;

namespace {

const std::string kColorizer = VELTO_PLUGIN_DIR "/velto_color_extract.so";
const std::string kDiffusion = VELTO_PLUGIN_DIR "/velto_diffusion.so";

World test_card(int w, int h)
{
    World world(w, h);
    std::uint32_t s = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            s = s * 1664525u + 1013904223u;
            world.at(x, y) = PF_Pixel{255, static_cast<A_u_char>(x * 255 / w), static_cast<A_u_char>(y * 255 / h),
                                      static_cast<A_u_char>(s >> 24)};
        }
    return world;
}

double now_ms()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Job {
    std::string name;
    std::function<void()> run;
    std::vector<double> ms;
};

// Every job once per round, in a rotating order.
void measure(std::vector<Job>& jobs, int rounds)
{
    for (Job& j : jobs) j.run();  // warm: threads started, pages touched
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t k = 0; k < jobs.size(); ++k) {
            Job& j = jobs[(k + static_cast<std::size_t>(r)) % jobs.size()];
            const double t0 = now_ms();
            j.run();
            j.ms.push_back(now_ms() - t0);
        }
    }
}

const Job& find(const std::vector<Job>& jobs, const std::string& name)
{
    for (const Job& j : jobs)
        if (j.name == name) return j;
    std::fprintf(stderr, "no job %s\n", name.c_str());
    std::exit(2);
}

void ratio(const std::vector<Job>& jobs, const std::string& a, const std::string& b)
{
    const Job& ja = find(jobs, a);
    const Job& jb = find(jobs, b);
    std::vector<double> r;
    for (std::size_t i = 0; i < ja.ms.size(); ++i) r.push_back(ja.ms[i] / jb.ms[i]);
    std::printf("  %-34s / %-28s %6.2fx  (%.2f-%.2f)\n", a.c_str(), b.c_str(), median(r),
                *std::min_element(r.begin(), r.end()), *std::max_element(r.begin(), r.end()));
}

// The colorizer's light "colors" arithmetic, straight over the rows.
void colorizer_plain(World& in, World& out, PF_Pixel tint)
{
    for (int y = 0; y < in.height(); ++y) {
        const PF_Pixel* src = &in.at(0, y);
        PF_Pixel* dst = &out.at(0, y);
        for (int x = 0; x < in.width(); ++x) {
            PF_Pixel p = src[x];
            p.red = static_cast<A_u_char>(p.red * tint.red / 255);
            p.green = static_cast<A_u_char>(p.green * tint.green / 255);
            p.blue = static_cast<A_u_char>(p.blue * tint.blue / 255);
            dst[x] = p;
        }
    }
}

std::int32_t scaled(std::int32_t v, float f)
{
    float p = static_cast<float>(v) * f;
    if (!(p >= -2147483648.0f && p < 2147483648.0f)) return INT32_MIN;
    return static_cast<std::int32_t>(p);
}

// The palette the plain loop is given at run time, as the effect is, so
// the compiler cannot fold its values into the arithmetic.
volatile int g_black = 0, g_white = 255;

// The diffusion's arithmetic for rows scanned right, two colours (black and
// white, widths 1), with "error aside" when it is not 0: a plain loop with
// the palette in locals, no host, no framework.
void diffusion_plain(World& in, World& out, float across, float aside, std::vector<std::int32_t>& err)
{
    const A_u_char lo = static_cast<A_u_char>(g_black), hi = static_cast<A_u_char>(g_white);
    const PF_Pixel palette[2] = {{255, lo, lo, lo}, {255, hi, hi, hi}};
    const int w = in.width();
    err.assign(static_cast<std::size_t>(w) * 3, 0);
    for (int y = 0; y < in.height(); ++y) {
        const PF_Pixel* src = &in.at(0, y);
        PF_Pixel* dst = &out.at(0, y);
        std::uint32_t r = 0, g = 0, b = 0;
        int countdown = 0, last = -1;
        const PF_Pixel* got = &palette[0];
        for (int x = 0; x < w; ++x) {
            const PF_Pixel p = src[x];
            r += p.red;
            g += p.green;
            b += p.blue;
            if (aside != 0.0f) {
                r += static_cast<std::uint32_t>(err[3 * x]);
                g += static_cast<std::uint32_t>(err[3 * x + 1]);
                b += static_cast<std::uint32_t>(err[3 * x + 2]);
            }
            if (--countdown <= 0) {
                std::int32_t best = 99999999;
                int index = 0;
                for (int i = 0; i < 2; ++i) {
                    std::uint32_t dr = r - palette[i].red, dg = g - palette[i].green, db = b - palette[i].blue;
                    std::int32_t d = static_cast<std::int32_t>(dr * dr + dg * dg + db * db);
                    if (d < best) best = d, index = i;
                }
                got = &palette[index];
                if (index != last) countdown = 1, last = index;
            }
            PF_Pixel o = *got;
            o.alpha = p.alpha;
            dst[x] = o;
            r -= o.red;
            g -= o.green;
            b -= o.blue;
            if (aside != 0.0f) {
                err[3 * x] = scaled(static_cast<std::int32_t>(r), aside);
                err[3 * x + 1] = scaled(static_cast<std::int32_t>(g), aside);
                err[3 * x + 2] = scaled(static_cast<std::int32_t>(b), aside);
            }
            r = static_cast<std::uint32_t>(scaled(static_cast<std::int32_t>(r), across));
            g = static_cast<std::uint32_t>(scaled(static_cast<std::int32_t>(g), across));
            b = static_cast<std::uint32_t>(scaled(static_cast<std::int32_t>(b), across));
        }
    }
}

struct Rig {
    std::unique_ptr<Host> host;
    World in, out;
};

std::unique_ptr<Host> make_host(const std::string& bundle, int threads, bool offer)
{
    HostOptions o;
    o.threads = threads;
    o.offer_extensions = offer;
    o.record_calls = false;
    auto h = std::make_unique<Host>(Effect::load(bundle), o);
    h->start();
    return h;
}

void render_or_die(Host& h, World& in, World& out)
{
    if (h.render(in, out)) {
        std::fprintf(stderr, "render failed: %s\n", h.return_msg().c_str());
        std::exit(1);
    }
}

void frame_table(const char* label, int w, int h, int threads, int rounds)
{
    std::printf("\n%s (%dx%d, %.1f MP), %d rounds, all threads = %d\n", label, w, h, w * h / 1e6, rounds, threads);
    World in = test_card(w, h), out(w, h);
    const PF_Pixel tint{255, 255, 128, 0};
    const std::size_t bytes = static_cast<std::size_t>(w) * h * 4;
    std::vector<std::uint8_t> src(bytes, 7), dst(bytes);
    ThreadPool pool;
    std::vector<std::int32_t> err;

    auto colorizer = [&](int t, bool offer) {
        auto host = std::shared_ptr<Host>(make_host(kColorizer, t, offer));
        host->param_by_id(1)->def.u.cd.value = tint;
        return [host, &in, &out] { render_or_die(*host, in, out); };
    };
    auto diffusion = [&](int t, double aside) {
        auto host = std::shared_ptr<Host>(make_host(kDiffusion, t, true));
        host->param_by_id(17)->def.u.fs_d.value = aside;
        return [host, &in, &out] { render_or_die(*host, in, out); };
    };
    const std::string all = std::to_string(threads) + "t";
    std::vector<Job> jobs = {
        {"memcpy 1t", [&] { std::memcpy(dst.data(), src.data(), bytes); }, {}},
        {"memcpy " + all,
         [&] {
             const std::int64_t chunk = 1 << 16;
             pool.run(static_cast<std::int64_t>((bytes + chunk - 1) / chunk), 1, threads, [&](std::int64_t b, std::int64_t e) {
                 const std::size_t from = static_cast<std::size_t>(b * chunk);
                 const std::size_t to = std::min(bytes, static_cast<std::size_t>(e * chunk));
                 std::memcpy(dst.data() + from, src.data() + from, to - from);
             });
         },
         {}},
        {"colorizer plain C loop 1t", [&] { colorizer_plain(in, out, tint); }, {}},
        {"colorizer host 1t", colorizer(1, true), {}},
        {"colorizer host " + all, colorizer(threads, true), {}},
        {"colorizer host, iterate only, 1t", colorizer(1, false), {}},
        {"colorizer host, iterate only, " + all, colorizer(threads, false), {}},
        {"diffusion plain C loop 1t", [&] { diffusion_plain(in, out, 1.0f, 0.0f, err); }, {}},
        {"diffusion plain C loop aside 1t", [&] { diffusion_plain(in, out, 1.0f, 0.5f, err); }, {}},
        {"diffusion host 1t", diffusion(1, 0.0), {}},
        {"diffusion host " + all, diffusion(threads, 0.0), {}},
        {"diffusion host aside 1t", diffusion(1, 0.5), {}},
        {"diffusion host aside " + all, diffusion(threads, 0.5), {}},
    };
    measure(jobs, rounds);
    std::printf("  %-36s %9s %9s %9s\n", "job", "median ms", "min", "max");
    for (const Job& j : jobs)
        std::printf("  %-36s %9.2f %9.2f %9.2f\n", j.name.c_str(), median(j.ms), *std::min_element(j.ms.begin(), j.ms.end()),
                    *std::max_element(j.ms.begin(), j.ms.end()));
    std::printf("  ratios, median (min-max) over rounds:\n");
    ratio(jobs, "colorizer host 1t", "memcpy 1t");
    ratio(jobs, "colorizer host " + all, "memcpy " + all);
    ratio(jobs, "colorizer host 1t", "colorizer plain C loop 1t");
    ratio(jobs, "colorizer host, iterate only, 1t", "colorizer host 1t");
    ratio(jobs, "colorizer host, iterate only, " + all, "colorizer host " + all);
    ratio(jobs, "diffusion host 1t", "diffusion plain C loop 1t");
    ratio(jobs, "diffusion host aside 1t", "diffusion plain C loop aside 1t");
    ratio(jobs, "diffusion host 1t", "diffusion host " + all);
    ratio(jobs, "diffusion host aside 1t", "diffusion host aside " + all);
}

// Time against pixels on all threads, as a Markdown table: one host renders
// every size in turn, each measurement a few renders straight after one
// untimed render, as a host rendering frame after frame does, so its
// worker threads are awake. A straight line fitted through every size after
// the first (by default 0.5 to 33 MP; Theil and Sen's fit, which one stray
// size does not tilt) gives the cost per megapixel, and its
// intercept the fixed cost of a render; the first size (by default 64x64)
// shows that cost directly. A last row renders the second size once after
// a millisecond of rest, when the workers have gone to sleep: the price of
// waking them.
void scaling_table(int threads, int rounds, const std::vector<std::array<int, 2>>& sizes)
{
    std::printf("\n#### Colorizer through the host on %d threads: time against pixels (%d rounds, one host)\n\n", threads,
                rounds);
    auto host = make_host(kColorizer, threads, true);
    host->param_by_id(1)->def.u.cd.value = PF_Pixel{255, 255, 128, 0};
    std::vector<World> ins, outs;
    std::vector<int> reps;
    std::vector<std::vector<double>> ms(sizes.size());
    for (const auto& s : sizes) {
        ins.push_back(test_card(s[0], s[1]));
        outs.emplace_back(s[0], s[1]);
        reps.push_back(std::clamp(2000000 / (s[0] * s[1]), 1, 200));
    }
    std::vector<double> rested;
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t k = 0; k < sizes.size(); ++k) {
            const std::size_t i = (k + static_cast<std::size_t>(r)) % sizes.size();
            render_or_die(*host, ins[i], outs[i]);  // untimed: the frame before
            const double t0 = now_ms();
            for (int n = 0; n < reps[i]; ++n) render_or_die(*host, ins[i], outs[i]);
            ms[i].push_back((now_ms() - t0) / reps[i]);
        }
    }
    // After the rounds, as the cores left idle take a while to get going
    // again and would slow the sizes timed next.
    for (int r = 0; r < rounds; ++r) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double t0 = now_ms();
        render_or_die(*host, ins[1], outs[1]);
        rested.push_back(now_ms() - t0);
    }
    std::printf("| size | MP | ms a render | min–max | ms per MP | MP/s |\n|---|---|---|---|---|---|\n");
    std::vector<double> px, line_ms;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const double p = static_cast<double>(sizes[i][0]) * sizes[i][1] / 1e6;
        const double m = median(ms[i]);
        const auto [lo, hi] = std::minmax_element(ms[i].begin(), ms[i].end());
        std::printf("| %dx%d | %.2f | %.3f | %.3f–%.3f | %.3f | %.0f |\n", sizes[i][0], sizes[i][1], p, m, *lo, *hi,
                    m / p, p / m * 1000);
        if (i > 0) px.push_back(p), line_ms.push_back(m);  // the line from the second size up
    }
    const auto [rlo, rhi] = std::minmax_element(rested.begin(), rested.end());
    std::printf("| %dx%d after 1 ms of rest | %.2f | %.3f | %.3f–%.3f | | |\n", sizes[1][0], sizes[1][1],
                static_cast<double>(sizes[1][0]) * sizes[1][1] / 1e6, median(rested), *rlo, *rhi);
    // Theil and Sen's line: the median of the slopes between every two
    // sizes, and the median of what each size leaves for the intercept, so
    // one size slowed by the machine does not tilt it.
    std::vector<double> slopes, intercepts;
    for (std::size_t i = 0; i < px.size(); ++i)
        for (std::size_t j = i + 1; j < px.size(); ++j) slopes.push_back((line_ms[j] - line_ms[i]) / (px[j] - px[i]));
    const double slope = median(slopes);
    for (std::size_t i = 0; i < px.size(); ++i) intercepts.push_back(line_ms[i] - slope * px[i]);
    const double fixed = median(intercepts);
    double worst = 0;  // the largest distance of a size from the line, in per cent of its time
    for (std::size_t i = 0; i < px.size(); ++i)
        worst = std::max(worst, std::fabs(line_ms[i] - (fixed + slope * px[i])) / line_ms[i] * 100);
    std::printf("\nFrame after frame: a straight line through every size after the first (Theil-Sen) gives %.3f ms per MP and a "
                "fixed cost of %.3f ms a render; every size is within %.0f%% of the line; one %dx%d render costs "
                "%.3f ms. After rest, the workers' wake-up is paid once.\n",
                slope, fixed, worst, sizes[0][0], sizes[0][1], median(ms[0]));
}

}  // namespace

// "WxH,WxH,...": at least three sizes, each side 1 to 32767; empty on a
// bad list.
std::vector<std::array<int, 2>> parse_sizes(const std::string& list)
{
    std::vector<std::array<int, 2>> out;
    std::size_t at = 0;
    while (at <= list.size()) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        int w = 0, h = 0;
        char tail = 0;
        if (std::sscanf(list.substr(at, comma - at).c_str(), "%dx%d%c", &w, &h, &tail) != 2 || w < 1 || h < 1 ||
            w > 32767 || h > 32767)
            return {};
        out.push_back({w, h});
        at = comma + 1;
    }
    if (out.size() < 3) return {};
    return out;
}

int main(int argc, char** argv)
{
    const char* usage =
        "usage: velto_core_bench [--rounds N] [--threads N] [--sizes 1080p,4k|none] [--scaling]\n"
        "                        [--scaling-sizes WxH,WxH,WxH,...]\n";
    int rounds = 15;
    int threads = ThreadPool::hardware_threads();
    bool scaling = false;
    std::string sizes = "1080p,4k";
    std::vector<std::array<int, 2>> scaling_sizes = {{64, 64}, {960, 540}, {1920, 1080}, {3840, 2160}, {7680, 4320}};
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--rounds") rounds = std::max(1, std::atoi(value().c_str()));
        else if (a == "--threads") threads = std::max(1, std::atoi(value().c_str()));
        else if (a == "--sizes") sizes = value();
        else if (a == "--scaling") scaling = true;
        else if (a == "--scaling-sizes") {
            const std::string list = value();
            scaling_sizes = parse_sizes(list);
            if (scaling_sizes.empty()) {
                std::fprintf(stderr, "--scaling-sizes %s: give three or more sizes WxH, sides 1 to 32767\n", list.c_str());
                return 2;
            }
        } else {
            std::fprintf(stderr, "%s", usage);
            return 2;
        }
    }
    // --sizes none: the scaling table alone.
    if (sizes.find("1080p") != std::string::npos) frame_table("1080p", 1920, 1080, threads, rounds);
    if (sizes.find("4k") != std::string::npos) frame_table("4K", 3840, 2160, threads, rounds);
    if (scaling) scaling_table(threads, rounds, scaling_sizes);
    return 0;
}

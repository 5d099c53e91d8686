// The render path against its peers, measured side by side: memcpy of the
// frame, plain loops of the effects' arithmetic, and both effects through
// the reference host on one thread and on all of them, with our row suite
// and with only the host application's suites. Jobs run interleaved, round
// by round, so a busy machine slows all of them alike; the table gives
// medians and the median and range of each ratio taken within a round.
//
//   velto_core_bench [--rounds N] [--threads N] [--sizes 1080p,4k] [--scaling]
#include <algorithm>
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

// Time against pixels on all threads: a straight line's intercept is the
// fixed cost of one render.
void scaling_table(int threads, int rounds)
{
    const int sizes[][2] = {{64, 64}, {960, 540}, {1920, 1080}, {3840, 2160}, {7680, 4320}};
    std::printf("\ncolorizer through the host on %d threads, time against pixels, %d rounds\n", threads, rounds);
    std::vector<std::unique_ptr<Rig>> rigs;
    std::vector<Job> jobs;
    for (const auto& s : sizes) {
        auto rig = std::make_unique<Rig>();
        rig->host = make_host(kColorizer, threads, true);
        rig->in = test_card(s[0], s[1]);
        rig->out = World(s[0], s[1]);
        Rig* r = rig.get();
        jobs.push_back({std::to_string(s[0]) + "x" + std::to_string(s[1]), [r] { render_or_die(*r->host, r->in, r->out); }, {}});
        rigs.push_back(std::move(rig));
    }
    measure(jobs, rounds);
    std::vector<double> px, ms;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const double p = static_cast<double>(sizes[i][0]) * sizes[i][1] / 1e6;
        const double m = median(jobs[i].ms);
        std::printf("  %-12s %7.2f MP %9.3f ms %8.1f MP/s\n", jobs[i].name.c_str(), p, m, p / m * 1000);
        if (i > 0) px.push_back(p), ms.push_back(m);  // the line from 0.5 MP up
    }
    double mx = 0, my = 0;
    for (std::size_t i = 0; i < px.size(); ++i) mx += px[i], my += ms[i];
    mx /= static_cast<double>(px.size());
    my /= static_cast<double>(px.size());
    double sxy = 0, sxx = 0;
    for (std::size_t i = 0; i < px.size(); ++i) sxy += (px[i] - mx) * (ms[i] - my), sxx += (px[i] - mx) * (px[i] - mx);
    const double slope = sxy / sxx;
    std::printf("  fit from 0.5 MP: %.3f ms per MP, fixed %.3f ms; a 64x64 render: %.3f ms\n", slope, my - slope * mx,
                median(jobs[0].ms));
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 15;
    int threads = ThreadPool::hardware_threads();
    bool scaling = false;
    std::string sizes = "1080p,4k";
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
        else {
            std::fprintf(stderr, "usage: velto_core_bench [--rounds N] [--threads N] [--sizes 1080p,4k] [--scaling]\n");
            return 2;
        }
    }
    if (sizes.find("1080p") != std::string::npos) frame_table("1080p", 1920, 1080, threads, rounds);
    if (sizes.find("4k") != std::string::npos) frame_table("4K", 3840, 2160, threads, rounds);
    if (scaling) scaling_table(threads, rounds);
    return 0;
}

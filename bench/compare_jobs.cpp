// The in-process jobs of bench/compare.sh: each job is timed over a number of
// frames after a quarter of a second of warm-up frames, and its median
// milliseconds a frame are printed as "JOB MS", one line a job, in the order
// given.
//
//   velto_bench_jobs WIDTH HEIGHT THREADS FRAMES [--check] JOB...
//   velto_bench_jobs --write-frame WIDTH HEIGHT FILE.rgba
//
// Jobs (THREADS bands of rows for the in-tree references, the host's own
// threads for the effects):
//   memcpy              copy of the frame
//   colorizer-plain     the colorizer's light "colors" arithmetic, c * t / 255, as a plain loop
//   colorizer-sse2      the same arithmetic, eight channels at a time in SSE2
//   colorizer-host      the colorizer bundle through the reference host
//   diffusion-plain     the diffusion's arithmetic (rows left to right, two colours) as a plain loop,
//                       "error aside" 0; lines in parallel bands
//   diffusion-host      the diffusion bundle through the reference host, the same settings
//   diffusion-aside-plain, diffusion-aside-host   the same with "error aside" 0.5 (the plain loop
//                       runs on one thread, as every line waits for the one before)
//   frei0r-colorizer, frei0r-diffusion   the frei0r filters (from FREI0R_PATH, else the build
//                       tree's), f0r_update called directly on an RGBA frame, with
//                       VELTO_THREADS set to THREADS: the filter's own cost, no tool around it
// Colorizer settings: light, colors, tint (255, 128, 0), which ffmpeg's lutrgb
// expresses as r=val, g=floor(val*128/255), b=0.
//
// --check first compares every plain and SSE2 reference with the bundle's
// output for the same frame and settings, and fails when any byte differs:
// a reference is only a yardstick if it computes the same thing.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <dlfcn.h>

#include "velto_host.h"

using velto::host::Effect;
using velto::host::Host;
using velto::host::HostOptions;
using velto::host::World;

namespace {

// A team of threads that stays for the program's life, so the references
// at many threads pay no thread start per frame, as the host's pool does not.
class Team {
public:
    explicit Team(int threads) : size_(std::max(threads, 1))
    {
        for (int i = 1; i < size_; ++i) workers_.emplace_back([this, i] { work(i); });
    }
    ~Team()
    {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& t : workers_) t.join();
    }
    Team(const Team&) = delete;
    Team& operator=(const Team&) = delete;

    // band(first, last) over [0, rows) in one band a thread.
    void run(int rows, const std::function<void(int, int)>& band)
    {
        rows_ = rows;
        band_ = &band;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            ++generation_;
            pending_ = size_ - 1;
        }
        wake_.notify_all();
        do_band(0);
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return pending_ == 0; });
    }

private:
    void do_band(int i)
    {
        const int first = static_cast<int>(static_cast<long long>(rows_) * i / size_);
        const int last = static_cast<int>(static_cast<long long>(rows_) * (i + 1) / size_);
        if (first < last) (*band_)(first, last);
    }
    void work(int i)
    {
        unsigned long seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
                if (stop_) return;
                seen = generation_;
            }
            do_band(i);
            std::lock_guard<std::mutex> guard(mutex_);
            if (--pending_ == 0) done_.notify_one();
        }
    }

    int size_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    unsigned long generation_ = 0;
    int pending_ = 0;
    bool stop_ = false;
    int rows_ = 0;
    const std::function<void(int, int)>* band_ = nullptr;
};

// A frame with gradients and noise in every channel, alpha varying too.
World test_card(int width, int height)
{
    World w(width, height);
    std::uint32_t s = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            s = s * 1664525u + 1013904223u;
            w.at(x, y) = PF_Pixel{static_cast<A_u_char>(s >> 8),
                                  static_cast<A_u_char>(x * 255 / std::max(width - 1, 1)),
                                  static_cast<A_u_char>(y * 255 / std::max(height - 1, 1)),
                                  static_cast<A_u_char>(s >> 24)};
        }
    return w;
}

PF_Pixel* row(World& w, int y)
{
    return reinterpret_cast<PF_Pixel*>(reinterpret_cast<unsigned char*>(w.pf()->data) +
                                       static_cast<std::size_t>(y) * w.rowbytes());
}

constexpr PF_Pixel kTint{255, 255, 128, 0};

void colorizer_plain(World& in, World& out, int first, int last)
{
    const int width = in.width();
    for (int y = first; y < last; ++y) {
        const PF_Pixel* src = row(in, y);
        PF_Pixel* dst = row(out, y);
        for (int x = 0; x < width; ++x) {
            PF_Pixel p = src[x];
            p.red = static_cast<A_u_char>(p.red * kTint.red / 255);
            p.green = static_cast<A_u_char>(p.green * kTint.green / 255);
            p.blue = static_cast<A_u_char>(p.blue * kTint.blue / 255);
            dst[x] = p;
        }
    }
}

#if defined(__SSE2__)
// p / 255 for p = c * t in 0..65025 is (p + 1 + (p >> 8)) >> 8 exactly;
// the alpha lane is multiplied by 255, which gives it back unchanged.
void colorizer_sse2(World& in, World& out, int first, int last)
{
    const int width = in.width();
    const __m128i tint = _mm_setr_epi16(255, kTint.red, kTint.green, kTint.blue, 255, kTint.red,
                                        kTint.green, kTint.blue);
    const __m128i one = _mm_set1_epi16(1), zero = _mm_setzero_si128();
    auto scale = [&](__m128i c) {
        __m128i p = _mm_mullo_epi16(c, tint);
        return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(p, one), _mm_srli_epi16(p, 8)), 8);
    };
    for (int y = first; y < last; ++y) {
        const PF_Pixel* src = row(in, y);
        PF_Pixel* dst = row(out, y);
        int x = 0;
        for (; x + 4 <= width; x += 4) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
            __m128i lo = scale(_mm_unpacklo_epi8(v, zero));
            __m128i hi = scale(_mm_unpackhi_epi8(v, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_packus_epi16(lo, hi));
        }
        for (; x < width; ++x) {
            PF_Pixel p = src[x];
            p.red = static_cast<A_u_char>(p.red * kTint.red / 255);
            p.green = static_cast<A_u_char>(p.green * kTint.green / 255);
            p.blue = static_cast<A_u_char>(p.blue * kTint.blue / 255);
            dst[x] = p;
        }
    }
}
#else
void colorizer_sse2(World& in, World& out, int first, int last) { colorizer_plain(in, out, first, last); }
#endif

// The diffusion's arithmetic for rows scanned left to right onto black and
// white, each of width 1, initial phase black, error across 1, with no
// parameter records: running value plus input, nearest colour by squared
// distance (ties to black), error wrapped at 32 bits, scaled in single
// precision and truncated; with aside not 0, each pixel also takes the
// scaled error left at its column by the line before.
std::int32_t scaled(std::int32_t value, float factor)
{
    float p = static_cast<float>(value) * factor;
    if (!(p >= -2147483648.0f && p < 2147483648.0f)) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(p);
}

std::int32_t wrap(std::uint32_t v) { return static_cast<std::int32_t>(v); }

void diffusion_plain(World& in, World& out, int first, int last, float aside, std::vector<std::int32_t>& err)
{
    static const PF_Pixel palette[2] = {{255, 0, 0, 0}, {255, 255, 255, 255}};
    const float across = 1.0f;
    const int width = in.width();
    if (aside != 0.0f) std::fill(err.begin(), err.end(), 0);
    for (int y = first; y < last; ++y) {
        const PF_Pixel* src = row(in, y);
        PF_Pixel* dst = row(out, y);
        std::int32_t r = 0, g = 0, b = 0;
        for (int x = 0; x < width; ++x) {
            const PF_Pixel p = src[x];
            r = wrap(static_cast<std::uint32_t>(r) + p.red);
            g = wrap(static_cast<std::uint32_t>(g) + p.green);
            b = wrap(static_cast<std::uint32_t>(b) + p.blue);
            if (aside != 0.0f) {
                r = wrap(static_cast<std::uint32_t>(r) + static_cast<std::uint32_t>(err[3 * x]));
                g = wrap(static_cast<std::uint32_t>(g) + static_cast<std::uint32_t>(err[3 * x + 1]));
                b = wrap(static_cast<std::uint32_t>(b) + static_cast<std::uint32_t>(err[3 * x + 2]));
            }
            int best = 0;
            std::int32_t best_distance = 99999999;
            for (int i = 0; i < 2; ++i) {
                std::uint32_t dr = static_cast<std::uint32_t>(r) - palette[i].red;
                std::uint32_t dg = static_cast<std::uint32_t>(g) - palette[i].green;
                std::uint32_t db = static_cast<std::uint32_t>(b) - palette[i].blue;
                std::int32_t d = wrap(dr * dr + dg * dg + db * db);
                if (d < best_distance) {
                    best_distance = d;
                    best = i;
                }
            }
            PF_Pixel o = palette[best];
            o.alpha = p.alpha;
            dst[x] = o;
            r = wrap(static_cast<std::uint32_t>(r) - o.red);
            g = wrap(static_cast<std::uint32_t>(g) - o.green);
            b = wrap(static_cast<std::uint32_t>(b) - o.blue);
            if (aside != 0.0f) {
                err[3 * x] = scaled(r, aside);
                err[3 * x + 1] = scaled(g, aside);
                err[3 * x + 2] = scaled(b, aside);
            }
            r = scaled(r, across);
            g = scaled(g, across);
            b = scaled(b, across);
        }
    }
}

// A frei0r filter opened as a tool opens it, with one instance.
class Frei0rFilter {
public:
    Frei0rFilter(const std::string& path, int width, int height)
        : lib_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL), [](void* p) {
              if (p) dlclose(p);
          })
    {
        if (!lib_) throw std::runtime_error("cannot open " + path + ": " + dlerror());
        auto init = symbol<int (*)()>("f0r_init");
        construct_ = symbol<void* (*)(unsigned, unsigned)>("f0r_construct");
        destruct_ = symbol<void (*)(void*)>("f0r_destruct");
        set_ = symbol<void (*)(void*, void*, int)>("f0r_set_param_value");
        update_ = symbol<void (*)(void*, double, const std::uint32_t*, std::uint32_t*)>("f0r_update");
        init();
        instance_ = construct_(static_cast<unsigned>(width), static_cast<unsigned>(height));
        if (!instance_) throw std::runtime_error(path + " refused a frame of " + std::to_string(width) + "x" +
                                                 std::to_string(height));
    }
    ~Frei0rFilter()
    {
        if (instance_) destruct_(instance_);
    }
    Frei0rFilter(const Frei0rFilter&) = delete;
    Frei0rFilter& operator=(const Frei0rFilter&) = delete;

    void set(int index, double v) { set_(instance_, &v, index); }
    void set(int index, float r, float g, float b)
    {
        float c[3] = {r, g, b};  // frei0r's colour record
        set_(instance_, c, index);
    }
    void update(const std::vector<std::uint32_t>& in, std::vector<std::uint32_t>& out)
    {
        update_(instance_, 0.0, in.data(), out.data());
    }

private:
    template <class F>
    F symbol(const char* name)
    {
        void* s = dlsym(lib_.get(), name);
        if (!s) throw std::runtime_error(std::string("the frei0r filter has no ") + name);
        return reinterpret_cast<F>(s);
    }
    std::unique_ptr<void, void (*)(void*)> lib_;
    void* (*construct_)(unsigned, unsigned) = nullptr;
    void (*destruct_)(void*) = nullptr;
    void (*set_)(void*, void*, int) = nullptr;
    void (*update_)(void*, double, const std::uint32_t*, std::uint32_t*) = nullptr;
    void* instance_ = nullptr;
};

std::string frei0r_path(const char* name)
{
    const char* dir = std::getenv("FREI0R_PATH");
    return std::string(dir && *dir ? dir : VELTO_FREI0R_DIR) + "/" + name + ".so";
}

std::string plugin_path(const char* name)
{
    const char* dir = std::getenv("VELTO_PLUGIN_PATH");
    return std::string(dir && *dir ? dir : VELTO_PLUGIN_DIR) + "/" + name + ".so";
}

struct Bench {
    int width, height, threads;
    Team team;
    World in, out;
    std::vector<std::int32_t> err;
    std::unique_ptr<Host> colorizer, diffusion;
    std::unique_ptr<Frei0rFilter> f0r_colorizer, f0r_diffusion;
    std::vector<std::uint32_t> rgba_in, rgba_out;

    Bench(int w, int h, int t)
        : width(w), height(h), threads(t), team(t), in(test_card(w, h)), out(w, h),
          err(3 * static_cast<std::size_t>(w))
    {
    }

    Host& colorizer_host()
    {
        if (!colorizer) {
            HostOptions options;
            options.threads = threads;
            options.record_calls = false;
            colorizer = std::make_unique<Host>(Effect::load(plugin_path("velto_color_extract")), options);
            colorizer->start();
            colorizer->param_by_id(1)->def.u.cd.value = kTint;
            colorizer->param_by_id(2)->def.u.pd.value = 1;  // light
            colorizer->param_by_id(3)->def.u.pd.value = 1;  // colors
        }
        return *colorizer;
    }

    Host& diffusion_host(double aside)
    {
        if (!diffusion) {
            HostOptions options;
            options.threads = threads;
            options.record_calls = false;
            diffusion = std::make_unique<Host>(Effect::load(plugin_path("velto_diffusion")), options);
            diffusion->start();
        }
        diffusion->param_by_name("error aside")->def.u.fs_d.value = aside;
        return *diffusion;
    }

    // The frame as frei0r's RGBA, for the filters.
    void rgba_frame()
    {
        if (!rgba_in.empty()) return;
        rgba_in.resize(static_cast<std::size_t>(width) * height);
        rgba_out.resize(rgba_in.size());
        auto* b = reinterpret_cast<unsigned char*>(rgba_in.data());
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x, b += 4) {
                const PF_Pixel& p = in.at(x, y);
                b[0] = p.red;
                b[1] = p.green;
                b[2] = p.blue;
                b[3] = p.alpha;
            }
    }

    Frei0rFilter& frei0r_colorizer()
    {
        if (!f0r_colorizer) {
            rgba_frame();
            f0r_colorizer = std::make_unique<Frei0rFilter>(frei0r_path("velto_colorizer"), width, height);
            f0r_colorizer->set(0, 1.0f, 128.0f / 255, 0.0f);  // the tint
            f0r_colorizer->set(1, 0.25);                       // light
            f0r_colorizer->set(2, 1.0 / 6);                    // colors
        }
        return *f0r_colorizer;
    }

    Frei0rFilter& frei0r_diffusion()
    {
        if (!f0r_diffusion) {
            rgba_frame();
            f0r_diffusion = std::make_unique<Frei0rFilter>(frei0r_path("velto_diffusion"), width, height);
        }
        return *f0r_diffusion;
    }

    void render(Host& h)
    {
        if (PF_Err e = h.render(in, out))
            throw std::runtime_error("render failed with error " + std::to_string(e) + ": " + h.return_msg());
    }

    // One frame of JOB.
    void frame(const std::string& job)
    {
        if (job == "memcpy") {
            team.run(height, [&](int a, int b) {
                std::memcpy(row(out, a), row(in, a), static_cast<std::size_t>(b - a) * in.rowbytes());
            });
        } else if (job == "colorizer-plain") {
            team.run(height, [&](int a, int b) { colorizer_plain(in, out, a, b); });
        } else if (job == "colorizer-sse2") {
            team.run(height, [&](int a, int b) { colorizer_sse2(in, out, a, b); });
        } else if (job == "colorizer-host") {
            render(colorizer_host());
        } else if (job == "diffusion-plain") {
            team.run(height, [&](int a, int b) {
                std::vector<std::int32_t> none;
                diffusion_plain(in, out, a, b, 0.0f, none);
            });
        } else if (job == "diffusion-host") {
            render(diffusion_host(0.0));
        } else if (job == "diffusion-aside-plain") {
            diffusion_plain(in, out, 0, height, 0.5f, err);
        } else if (job == "diffusion-aside-host") {
            render(diffusion_host(0.5));
        } else if (job == "frei0r-colorizer") {
            frei0r_colorizer().update(rgba_in, rgba_out);
        } else if (job == "frei0r-diffusion") {
            frei0r_diffusion().update(rgba_in, rgba_out);
        } else {
            throw std::invalid_argument("unknown job " + job);
        }
    }

    double median_ms(const std::string& job, int frames)
    {
        // Warm-up: first touches, lazy loading, and a quarter of a second of
        // the job, so that cores left idle by the job before are awake (on
        // a virtual machine they take many milliseconds to get going).
        const auto warm = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
        do frame(job);
        while (std::chrono::steady_clock::now() < warm);
        std::vector<double> ms;
        for (int i = 0; i < frames; ++i) {
            auto t0 = std::chrono::steady_clock::now();
            frame(job);
            auto t1 = std::chrono::steady_clock::now();
            ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
        std::sort(ms.begin(), ms.end());
        const std::size_t n = ms.size();
        return n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
    }

    // Every reference against the bundle it stands for.
    void check()
    {
        const std::pair<const char*, const char*> pairs[] = {
            {"colorizer-plain", "colorizer-host"},
            {"colorizer-sse2", "colorizer-host"},
            {"diffusion-plain", "diffusion-host"},
            {"diffusion-aside-plain", "diffusion-aside-host"},
        };
        for (const auto& [reference, bundle] : pairs) {
            out.fill(PF_Pixel{1, 2, 3, 4});
            frame(bundle);
            World expected = out;
            out.fill(PF_Pixel{5, 6, 7, 8});
            frame(reference);
            if (!out.same_pixels(expected))
                throw std::runtime_error(std::string(reference) + " does not give the bytes of " + bundle +
                                         " at " + std::to_string(width) + "x" + std::to_string(height));
        }
    }
};

int number(const char* text, const char* what, int low, int high)
{
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < low || v > high)
        throw std::invalid_argument(std::string(what) + " " + text + " is not a number from " +
                                    std::to_string(low) + " to " + std::to_string(high));
    return static_cast<int>(v);
}

int usage()
{
    std::fprintf(stderr,
                 "usage: velto_bench_jobs WIDTH HEIGHT THREADS FRAMES [--check] JOB...\n"
                 "       velto_bench_jobs --write-frame WIDTH HEIGHT FILE.rgba\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        if (argc == 5 && std::strcmp(argv[1], "--write-frame") == 0) {
            World w = test_card(number(argv[2], "width", 1, 32767), number(argv[3], "height", 1, 32767));
            std::ofstream file(argv[4], std::ios::binary | std::ios::trunc);
            for (int y = 0; y < w.height(); ++y)
                for (int x = 0; x < w.width(); ++x) {
                    const PF_Pixel& p = w.at(x, y);
                    const char rgba[4] = {static_cast<char>(p.red), static_cast<char>(p.green),
                                          static_cast<char>(p.blue), static_cast<char>(p.alpha)};
                    file.write(rgba, 4);
                }
            file.close();
            if (!file) throw std::runtime_error(std::string("cannot write ") + argv[4]);
            return 0;
        }
        if (argc < 6) return usage();
        const int threads = number(argv[3], "threads", 1, 1024);
        // The frei0r filters read it once, when first used.
        setenv("VELTO_THREADS", std::to_string(threads).c_str(), 1);
        Bench bench(number(argv[1], "width", 1, 32767), number(argv[2], "height", 1, 32767), threads);
        const int frames = number(argv[4], "frames", 1, 100000);
        int first_job = 5;
        if (std::strcmp(argv[5], "--check") == 0) {
            bench.check();
            ++first_job;
        }
        for (int i = first_job; i < argc; ++i) {
            const double ms = bench.median_ms(argv[i], frames);
            std::printf("%s %.4f\n", argv[i], ms);
            std::fflush(stdout);
        }
        return 0;
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "velto_bench_jobs: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velto_bench_jobs: %s\n", e.what());
        return 1;
    }
}

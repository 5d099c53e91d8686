// Megapixels per second of both effects through the reference host, beside
// a peer measured in the same run: the colorizer's arithmetic as a plain
// loop over the same world, which is what the per-pixel path costs at best.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <thread>

#include "velto_ae_effect_framework.h"
#include "velto_host.h"

using velto::host::Effect;
using velto::host::Host;
using velto::host::HostOptions;
using velto::host::World;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

World test_card()
{
    World w(kWidth, kHeight);
    std::uint32_t s = 12345;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            s = s * 1664525u + 1013904223u;
            w.at(x, y) = PF_Pixel{255, static_cast<A_u_char>(x * 255 / kWidth),
                                  static_cast<A_u_char>(y * 255 / kHeight),
                                  static_cast<A_u_char>(s >> 24)};
        }
    return w;
}

void report(benchmark::State& state)
{
    const double pixels = static_cast<double>(kWidth) * kHeight;
    state.counters["MP/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Colorizer(benchmark::State& state)
{
    HostOptions options;
    options.threads = static_cast<int>(state.range(0));
    Host host(Effect::load(VELTO_PLUGIN_DIR "/velto_color_extract.so"), options);
    host.start();
    host.param_by_id(1)->def.u.cd.value = PF_Pixel{255, 255, 128, 0};
    host.param_by_id(2)->def.u.pd.value = static_cast<A_long>(state.range(1));
    World in = test_card(), out(kWidth, kHeight);
    for (auto _ : state) {
        if (host.render(in, out)) state.SkipWithError("render failed");
        benchmark::DoNotOptimize(out.at(0, 0));
    }
    report(state);
}

// The same light "colors" arithmetic with no host, framework or parameter
// lookups: one thread, straight over the rows.
void BM_ColorizerPlainLoop(benchmark::State& state)
{
    World in = test_card(), out(kWidth, kHeight);
    const PF_Pixel tint{255, 255, 128, 0};
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y) {
            const PF_Pixel* src = &in.at(0, y);
            PF_Pixel* dst = &out.at(0, y);
            for (int x = 0; x < kWidth; ++x) {
                PF_Pixel p = src[x];
                p.red = static_cast<A_u_char>(p.red * tint.red / 255);
                p.green = static_cast<A_u_char>(p.green * tint.green / 255);
                p.blue = static_cast<A_u_char>(p.blue * tint.blue / 255);
                dst[x] = p;
            }
        }
        benchmark::DoNotOptimize(out.at(0, 0));
    }
    report(state);
}

void BM_Diffusion(benchmark::State& state)
{
    HostOptions options;
    options.threads = 1;
    Host host(Effect::load(VELTO_PLUGIN_DIR "/velto_diffusion.so"), options);
    host.start();
    host.param_by_id(3)->def.u.pd.value = static_cast<A_long>(state.range(0));   // direction
    host.param_by_id(16)->def.u.sd.value = static_cast<A_long>(state.range(1));  // color count
    host.param_by_id(17)->def.u.fs_d.value = 0.5;                                // error aside
    World in = test_card(), out(kWidth, kHeight);
    for (auto _ : state) {
        if (host.render(in, out)) state.SkipWithError("render failed");
        benchmark::DoNotOptimize(out.at(0, 0));
    }
    report(state);
}

const int kCores = static_cast<int>(std::thread::hardware_concurrency());

}  // namespace

BENCHMARK(BM_ColorizerPlainLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Colorizer)
    ->ArgNames({"threads", "mode"})
    ->Args({1, 1})
    ->Args({1, 2})
    ->Args({kCores, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Diffusion)
    ->ArgNames({"direction", "colors"})
    ->Args({1, 2})
    ->Args({3, 2})
    ->Args({1, 6})
    ->Args({3, 6})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

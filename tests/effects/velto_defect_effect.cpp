// An effect that carries exactly one defect, chosen at build time, for the
// validator's tests: without a defect it inverts the colours of its input
// and passes every level. Each VELTO_DEFECT_* names the defect it adds:
//   LEAK     a handle allocated on every render is never disposed of
//   SUITE    a suite acquired on every render is never released
//   OVERRUN  every row is written one pixel past its end
//   THREADS  the frame is cut into one band per host thread, and it shows
//   STATE    every frame is marked with a count of the frames before it
//   CRASH    a frame one pixel high (and wider than one) crashes
//   HANG     a frame one pixel wide (and taller than one) never finishes
//   ALLOC    a failed handle allocation is written through
//   MESSAGE  every render succeeds and still asks the host to show an error
//   MALLOC   a block of 100 bytes malloc'd on every render is never freed
//   NEW      an int made with new on every parameter-UI update (which setup
//            runs) is never deleted
#include "velto_ae_effect_framework.h"
#include "velto_ae_graphics_utils.h"
#include "velto_platform_handles.h"

#include <cstdint>
#include <cstdlib>

enum { AMOUNT = 1 };

// The frame filter runs first (the defects that need it live there), then
// the pixel filter writes every output pixel.
// clang-format off
extern "C" const ns_ae_description g_d = {
    "velto defect effect",
    "inverts colours, with one defect for the validator to find",
    0, 1, 0, 0, 0,
    NS_AE_FRAME_FILTER | NS_AE_PIXEL_FILTER,
    0,
    0,
    {
        // kind id      name      name_right  min  max   dflt  misc
        {1,  AMOUNT,  "amount", nullptr,    0,   255,  255,  0},
    },
};
// clang-format on

namespace {

#if defined(VELTO_DEFECT_THREADS)
// The frame's height and the host's thread count, taken by the frame filter
// for the pixel filter after it.
A_long g_height = 1;
A_long g_bands = 1;
#endif

#if defined(VELTO_DEFECT_STATE)
std::uint32_t g_frames = 0;
#endif

#if defined(VELTO_DEFECT_MALLOC) || defined(VELTO_DEFECT_NEW)
// The last block only: each new one loses the one before.
void* volatile g_block = nullptr;
#endif

#if defined(VELTO_DEFECT_HANG)
volatile int g_spin = 1;
#endif

}  // namespace

extern "C" {

PF_Err nr_ae_pixel_filter(ns_ae_filter_context* c, A_long, A_long y, PF_Pixel* in, PF_Pixel* out)
{
    (void)y;
    const int amount = getParamInt(c->params, AMOUNT);
    PF_Pixel p = *in;
    p.red = static_cast<A_u_char>(p.red ^ amount);
    p.green = static_cast<A_u_char>(p.green ^ amount);
    p.blue = static_cast<A_u_char>(p.blue ^ amount);
#if defined(VELTO_DEFECT_THREADS)
    p.green = static_cast<A_u_char>(static_cast<std::int64_t>(y) * g_bands / g_height * 40);
#endif
#if defined(VELTO_DEFECT_STATE)
    p.blue = static_cast<A_u_char>(p.blue + g_frames);
#endif
    *out = p;
    return PF_Err_NONE;
}

PF_Err nr_ae_frame_filter(ns_ae_filter_context*, PF_LayerDef* layer_in, PF_LayerDef* layer_out, PF_InData* in_data,
                          PF_OutData* out_data, PF_ParamDef**)
{
    (void)layer_in;
    (void)layer_out;
    (void)in_data;
    (void)out_data;
#if defined(VELTO_DEFECT_MESSAGE)
    out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
    in_data->utils->ansi.sprintf(out_data->return_msg, "%s", "the frame could not be filtered");
#endif
#if defined(VELTO_DEFECT_LEAK)
    nr_ae_new_handle(in_data, 64);
#endif
#if defined(VELTO_DEFECT_MALLOC)
    g_block = std::malloc(100);
#endif
#if defined(VELTO_DEFECT_SUITE)
    const void* suite = nullptr;
    if (in_data->pica_basicP)
        in_data->pica_basicP->AcquireSuite(kPFParamUtilsSuite, kPFParamUtilsSuiteVersion1, &suite);
#endif
#if defined(VELTO_DEFECT_OVERRUN)
    for (A_long y = 0; y < layer_out->height; ++y) {
        char* row = reinterpret_cast<char*>(layer_out->data) + y * layer_out->rowbytes;
        reinterpret_cast<PF_Pixel*>(row)[layer_out->width] = PF_Pixel{255, 255, 0, 255};
    }
#endif
#if defined(VELTO_DEFECT_THREADS)
    g_height = layer_out->height > 0 ? layer_out->height : 1;
    g_bands = nr_ae_thread_count();
#endif
#if defined(VELTO_DEFECT_STATE)
    ++g_frames;
#endif
#if defined(VELTO_DEFECT_CRASH)
    if (layer_out->height == 1 && layer_out->width > 1) {
        // A wild address computed at run time (not null, which a sanitizer
        // would stop before the write), so the write really happens.
        volatile std::uintptr_t wild = 8;
        volatile PF_Pixel* nowhere = reinterpret_cast<PF_Pixel*>(wild);
        nowhere->red = 1;
    }
#endif
#if defined(VELTO_DEFECT_HANG)
    if (layer_out->width == 1 && layer_out->height > 1)
        while (g_spin) {}
#endif
#if defined(VELTO_DEFECT_ALLOC)
    PF_Handle h = nr_ae_new_handle(in_data, 256);
    char* block = static_cast<char*>(*h);  // unchecked: null when the host is out of memory
    block[0] = 1;
    nr_ae_dispose_handle(in_data, h);
#endif
    return PF_Err_NONE;
}

#if defined(VELTO_DEFECT_NEW)
PF_Err nr_ae_enable_params(ns_ae_filter_context*, PF_InData*, PF_OutData*, PF_ParamDef**)
{
    g_block = new int(7);
    return PF_Err_NONE;
}
#endif

}  // extern "C"

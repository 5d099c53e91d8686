// An effect that writes one hook, its frame filter (which copies the input
// with green set to 7), and leaves the framework to do without the others.
// Built three times: as it is (flags: a frame filter); with
// VELTO_HOOKS_NAMES_PIXEL, whose flags also name a pixel filter it lacks;
// with VELTO_HOOKS_NAMES_SETUP, whose flags name a frame setup it lacks.
// Both of those link (a filter is there) and are refused at global setup.
#include "velto_ae_effect_framework.h"

#if defined(VELTO_HOOKS_NAMES_PIXEL)
#define VELTO_HOOKS_FLAGS (NS_AE_FRAME_FILTER | NS_AE_PIXEL_FILTER)
#elif defined(VELTO_HOOKS_NAMES_SETUP)
#define VELTO_HOOKS_FLAGS (NS_AE_FRAME_FILTER | NS_AE_FRAME_SETUP)
#else
#define VELTO_HOOKS_FLAGS NS_AE_FRAME_FILTER
#endif

// clang-format off
extern "C" const ns_ae_description g_d = {
    "velto hooks effect",
    "a frame filter and nothing else",
    0, 1, 0, 0, 0,
    VELTO_HOOKS_FLAGS,
    0,
    0,
    {
        // kind             id  name    name_right min max dflt misc
        {PF_Param_CHECKBOX, 1,  "dummy", "on",     0,  0,  0,   0},
    },
};
// clang-format on

extern "C" PF_Err nr_ae_frame_filter(ns_ae_filter_context*, PF_LayerDef* layer_in, PF_LayerDef* layer_out,
                                     PF_InData*, PF_OutData*, PF_ParamDef**)
{
    for (A_long y = 0; y < layer_in->height && y < layer_out->height; ++y) {
        const char* in_row = reinterpret_cast<const char*>(layer_in->data) + y * layer_in->rowbytes;
        char* out_row = reinterpret_cast<char*>(layer_out->data) + y * layer_out->rowbytes;
        for (A_long x = 0; x < layer_in->width && x < layer_out->width; ++x) {
            PF_Pixel p = reinterpret_cast<const PF_Pixel*>(in_row)[x];
            p.green = 7;
            reinterpret_cast<PF_Pixel*>(out_row)[x] = p;
        }
    }
    return PF_Err_NONE;
}

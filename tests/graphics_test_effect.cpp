// The smallest effect the framework links with: one slider and a frame
// filter that runs whatever a test hands it. The host's callbacks answer
// only while a command runs, so tests of the utilities that call the host run
// them inside a render, exactly where effect code would.
#include "velto_ae_effect_framework.h"

extern "C" {

// Set by a test before a render; called by the frame filter with the
// render's records.
void (*graphics_test_action)(void* context, PF_InData* in_data, PF_LayerDef* layer_in,
                             PF_LayerDef* layer_out) = nullptr;
void* graphics_test_action_context = nullptr;

const ns_ae_description g_d = {
    "velto graphics test",
    "links the utilities for their tests",
    1, 0, 0, 0, 0,
    NS_AE_FRAME_FILTER,
    0,
    0,
    {
        // kind id  name      name_right  min  max  dflt  misc
        {1,    1,  "level",  nullptr,    0,   10,  5,    0},
    },
};

PF_Err nr_ae_pixel_filter(ns_ae_filter_context*, A_long, A_long, PF_Pixel* in, PF_Pixel* out)
{
    *out = *in;
    return PF_Err_NONE;
}

PF_Err nr_ae_frame_filter(ns_ae_filter_context*, PF_LayerDef* layer_in, PF_LayerDef* layer_out, PF_InData* in_data,
                          PF_OutData*, PF_ParamDef**)
{
    if (graphics_test_action) graphics_test_action(graphics_test_action_context, in_data, layer_in, layer_out);
    return PF_Err_NONE;
}

PF_Err nr_ae_frame_setup(ns_ae_filter_context*, PF_InData*, PF_OutData*, PF_ParamDef**) { return PF_Err_NONE; }

PF_Err nr_ae_enable_params(ns_ae_filter_context*, PF_InData*, PF_OutData*, PF_ParamDef**) { return PF_Err_NONE; }

}  // extern "C"

// The smallest effect the framework links with: one slider, no filter. The
// graphics and text tests call the utilities directly; this only completes
// the link.
#include "velto_ae_effect_framework.h"

extern "C" {

const ns_ae_description g_d = {
    "velto graphics test",
    "links the utilities for their tests",
    1, 0, 0, 0, 0,
    0,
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

PF_Err nr_ae_frame_filter(ns_ae_filter_context*, PF_LayerDef*, PF_LayerDef*, PF_InData*, PF_OutData*,
                          PF_ParamDef**)
{
    return PF_Err_NONE;
}

PF_Err nr_ae_frame_setup(ns_ae_filter_context*, PF_InData*, PF_OutData*, PF_ParamDef**) { return PF_Err_NONE; }

PF_Err nr_ae_enable_params(ns_ae_filter_context*, PF_InData*, PF_OutData*, PF_ParamDef**) { return PF_Err_NONE; }

}  // extern "C"

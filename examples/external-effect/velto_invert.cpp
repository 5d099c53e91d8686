// velto invert: turns every pixel into its negative (255 minus each colour
// channel); with "invert alpha" on, the alpha channel too.
#include "velto_ae_effect_framework.h"
#include "velto_ae_graphics_utils.h"
#include "velto_ae_param_help.h"

enum {
    ALPHA = 1  // invert alpha as well
};

// clang-format off
extern "C" const ns_ae_description g_d = {
    "velto invert",
    "every pixel's negative, alpha kept or inverted",
    0, 1, 0, 0, 0,                     // version 0.1
    NS_AE_PIXEL_FILTER,                // the iterate runs nr_ae_pixel_filter on every pixel
    PF_OutFlag_SEND_UPDATE_PARAMS_UI,  // out_flags
    0,                                 // out_flags2
    {
        // kind             id     name            name_right   min max dflt misc
        {PF_Param_CHECKBOX, ALPHA, "invert alpha", "alpha too", 0,  0,  0,   0},
    },
};
// clang-format on

// One line for each parameter: velto-host info shows it below the
// parameter's row, and editors as its tooltip.
extern "C" const ns_ae_param_help g_help[] = {
    {ALPHA, "invert the alpha channel as well as the colours"},
    {0, nullptr},
};

extern "C" {

PF_Err nr_ae_pixel_filter(ns_ae_filter_context* c, A_long, A_long, PF_Pixel* in, PF_Pixel* out)
{
    // The whole input pixel is read before anything is written: the host
    // may hand the same pixel as in and out.
    PF_Pixel p = *in;
    p.red = static_cast<A_u_char>(255 - p.red);
    p.green = static_cast<A_u_char>(255 - p.green);
    p.blue = static_cast<A_u_char>(255 - p.blue);
    if (getParamInt(c->params, ALPHA)) p.alpha = static_cast<A_u_char>(255 - p.alpha);
    *out = p;
    return PF_Err_NONE;
}

}  // extern "C"

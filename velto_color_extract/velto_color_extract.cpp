// velto colorizer: tints every pixel with one colour. "additive (light)"
// multiplies each channel by the colour's channel over 255; "subtractive
// (ink)" does the same on inverted pixel and colour and inverts the result.
// It draws the tinted colours, the colour alone scaled by each pixel's
// brightest tinted channel, or that brightest channel as a grey.
#include "velto_ae_effect_framework.h"

enum {
    COLOR = 1,  // the tint; its alpha is never used
    MODE = 2,   // 1 light, 2 ink
    DRAW = 3    // 1 colors, 2 one color, 3 greys
};

enum { MODE_INK = 2 };
enum { DRAW_COLORS = 1, DRAW_ONE_COLOR = 2, DRAW_GREYS = 3 };

extern "C" const ns_ae_description g_d = {
    "velto colorizer",
    "a simple but terribly useful colorizer supporting additive and subtractive tinting",
    0, 15, 0, 0, 0,                    // version 0.15
    NS_AE_PIXEL_FILTER,                // the iterate runs nr_ae_pixel_filter on every pixel
    PF_OutFlag_SEND_UPDATE_PARAMS_UI,  // out_flags
    0,                                 // out_flags2
    {
        // kind          id     name     name_right                            min max dflt                  misc
        {PF_Param_COLOR, COLOR, "color", nullptr,                              0,  0,  ns_ae_rgb(255, 0, 0), 0},
        {PF_Param_POPUP, MODE,  "mode",  "additive (light)|subtractive (ink)", 0,  2,  1,                    0},
        {PF_Param_POPUP, DRAW,  "draw",  "colors|one color|greys",             0,  3,  1,                    0},
    },
};

static void invert_pixel(PF_Pixel* p);
static A_u_char scale(unsigned channel, unsigned by);
static A_u_char brightest(const PF_Pixel& p);

extern "C" {

PF_Err nr_ae_pixel_filter(ns_ae_filter_context* c, A_long, A_long, PF_Pixel* in, PF_Pixel* out)
{
    PF_Err err = PF_Err_NONE;
    PF_Pixel p = c->params[COLOR]->u.cd.value;
    int mode = c->params[MODE]->u.pd.value;
    int keep_color = c->params[DRAW]->u.pd.value;

    // The whole input pixel is read before anything is written, so the host
    // may hand the same pixel as in and out.
    PF_Pixel in2 = *in;

    if (mode == MODE_INK) {
        invert_pixel(&p);
        invert_pixel(&in2);
    }

    in2.red = scale(in2.red, p.red);
    in2.green = scale(in2.green, p.green);
    in2.blue = scale(in2.blue, p.blue);

    if (keep_color == DRAW_GREYS) {
        A_u_char d = brightest(in2);
        in2.red = in2.green = in2.blue = d;
    } else if (keep_color == DRAW_ONE_COLOR) {
        A_u_char d = brightest(in2);
        in2.red = scale(p.red, d);
        in2.green = scale(p.green, d);
        in2.blue = scale(p.blue, d);
    }

    if (mode == MODE_INK) invert_pixel(&in2);

    *out = in2;
    return err;
}

PF_Err nr_ae_frame_filter(ns_ae_filter_context*, PF_LayerDef*, PF_LayerDef*, PF_InData*,
                          PF_OutData*, PF_ParamDef**)
{
    return PF_Err_NONE;
}

PF_Err nr_ae_frame_setup(ns_ae_filter_context*, PF_InData*, PF_OutData*, PF_ParamDef**)
{
    return PF_Err_NONE;
}

PF_Err nr_ae_enable_params(ns_ae_filter_context*, PF_InData*, PF_OutData*, PF_ParamDef**)
{
    return PF_Err_NONE;
}

}  // extern "C"

// Red, green and blue become 255 minus themselves; alpha stays.
static void invert_pixel(PF_Pixel* p)
{
    p->red = static_cast<A_u_char>(~p->red);
    p->green = static_cast<A_u_char>(~p->green);
    p->blue = static_cast<A_u_char>(~p->blue);
}

// channel * by / 255, truncated: the product is at most 255 * 255, so the
// quotient is a byte again.
static A_u_char scale(unsigned channel, unsigned by)
{
    return static_cast<A_u_char>(channel * by / 255u);
}

static A_u_char brightest(const PF_Pixel& p)
{
    A_u_char d = p.red;
    if (p.green > d) d = p.green;
    if (p.blue > d) d = p.blue;
    return d;
}

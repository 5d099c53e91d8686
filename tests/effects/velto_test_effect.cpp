// A test effect with a row of every kind (and a kind code no host knows),
// ids out of row order, and hooks whose results the tests choose through
// three sliders. Built five times: as "velto test effect" with every filter
// flag; with VELTO_TEST_PIXEL_ONLY, as the same effect that filters pixels
// only (no frame filter, no frame setup); with VELTO_TEST_EMPTY, as an effect with no rows and no filter;
// with VELTO_TEST_BAD_ROWS, as an effect whose descriptor parameter setup
// refuses (two rows share an id); and with VELTO_TEST_BAD_POPUP, as one whose
// pop-up offers more choices than it lists, which parameter setup refuses.
// Its rows break the descriptor's rules on purpose (a default outside its
// range, a name too long, a kind no host knows; shared ids and a pop-up that
// miscounts its choices in two of its builds), to test what the framework
// and the host do with them at load time: they are not checked as they
// compile.
#define VELTO_UNCHECKED_ROWS
#include "velto_ae_effect_framework.h"
#include "velto_ae_graphics_utils.h"

enum {
    EXTRA_LAYER = 1,
    COUNT = 2,
    AMOUNT = 3,
    ANGLE = 4,
    ENABLED = 5,
    TINT = 6,
    CENTRE = 7,
    DIRECTION = 8,
    MASK_PATH = 10,
    GROUP = 11,
    LEGACY = 12,
    GROUP_END = 13,
    LONG_NAME = 14,
    GAIN = 40,
    HOOK_ERROR = 86,
    PIXEL_ERROR = 87,
    FRAME_ERROR = 88
};

#if defined(VELTO_TEST_BAD_ROWS)
// clang-format off
extern "C" const ns_ae_description g_d = {
    "velto bad rows effect",
    "two rows with one id",
    0, 15, 0, 0, 0,
    NS_AE_FRAME_FILTER | NS_AE_PIXEL_FILTER | NS_AE_FRAME_SETUP,
    0,
    0,
    {
        // kind           id     name           name_right min max dflt misc
        {PF_Param_SLIDER, COUNT, "count",       nullptr,   2,  6,  2,   0},
        {PF_Param_SLIDER, COUNT, "count again", nullptr,   2,  6,  2,   0},
    },
};
// clang-format on
#elif defined(VELTO_TEST_BAD_POPUP)
// clang-format off
extern "C" const ns_ae_description g_d = {
    "velto bad popup",
    "a pop-up whose max is not its number of choices",
    0, 15, 0, 0, 0,
    0,
    0,
    0,
    {
        // kind           id         name         name_right            min max dflt misc
        {PF_Param_SLIDER, COUNT,     "count",     nullptr,              2,  6,  2,   0},
        {PF_Param_POPUP,  DIRECTION, "direction", "right|left|down|up", 0,  5,  1,   0},
    },
};
// clang-format on
#elif !defined(VELTO_TEST_EMPTY)
#if defined(VELTO_TEST_PIXEL_ONLY)
#define VELTO_TEST_FLAGS NS_AE_PIXEL_FILTER
#else
#define VELTO_TEST_FLAGS (NS_AE_FRAME_FILTER | NS_AE_PIXEL_FILTER | NS_AE_FRAME_SETUP)
#endif
// clang-format off
extern "C" const ns_ae_description g_d = {
    "velto test effect",
    "every kind of parameter, for the framework's tests",
    0, 15, 0, 0, 0,
    VELTO_TEST_FLAGS,
    0,
    0,
    {
        // kind                 id           name                                            name_right            min    max    dflt                   misc
        {PF_Param_LAYER,        EXTRA_LAYER, "extra layer",                                  nullptr,              0,     0,     2.9f,                  0},
        {PF_Param_SLIDER,       COUNT,       "count",                                        nullptr,              2,     6,     2,                     0},
        {PF_Param_FIX_SLIDER,   AMOUNT,      "amount",                                       nullptr,              0.5f,  100,   -1.25f,                0},
        {PF_Param_ANGLE,        ANGLE,       "angle",                                        nullptr,              0,     0,     90,                    0},
        {PF_Param_CHECKBOX,     ENABLED,     "enabled",                                      "on",                 0,     0,     1,                     0},
        {PF_Param_COLOR,        TINT,        "tint",                                         nullptr,              0,     0,     ns_ae_rgb(64, 64, 64), 0},
        {PF_Param_POINT,        CENTRE,      "centre",                                       nullptr,              20.7f, -3.2f, 0,                     0},
        {PF_Param_POPUP,        DIRECTION,   "direction",                                    "right|left|down|up", 0,     4,     1,                     0},
        {PF_Param_FLOAT_SLIDER, GAIN,        "gain",                                         nullptr,              0,     4,     1,                     0},
        {PF_Param_PATH,         MASK_PATH,   "mask path",                                    nullptr,              0,     0,     0,                     0},
        {PF_Param_GROUP_START,  GROUP,       "extras",                                       nullptr,              0,     0,     0,                     0},
        {8,                     LEGACY,      "legacy",                                       nullptr,              -2.9f, 10.9f, 3,                     0},
        {PF_Param_GROUP_END,    GROUP_END,   "extras end",                                   nullptr,              0,     0,     0,                     0},
        {PF_Param_SLIDER,       LONG_NAME,   "a name far longer than thirty-one characters", nullptr,              0,     1,     0,                     0},
        {PF_Param_SLIDER,       HOOK_ERROR,  "hook error",                                   nullptr,              0,     1000,  0,                     0},
        {PF_Param_SLIDER,       PIXEL_ERROR, "pixel error",                                  nullptr,              0,     1000,  0,                     0},
        {PF_Param_SLIDER,       FRAME_ERROR, "frame error",                                  nullptr,              0,     1000,  0,                     0},
    },
};
// clang-format on
#else
// clang-format off
extern "C" const ns_ae_description g_d = {
    "velto empty effect",
    "no rows and no filter",
    1, 16, 3, 2, 511,
    0,
    PF_OutFlag_SEND_UPDATE_PARAMS_UI,
    7,
    {},
};
// clang-format on
#endif

extern "C" {

// Marks the pixel so a test sees that it ran after the frame filter: red
// becomes one more than what the output held.
PF_Err nr_ae_pixel_filter(ns_ae_filter_context* c, A_long, A_long, PF_Pixel* in, PF_Pixel* out)
{
#ifndef VELTO_TEST_EMPTY
    PF_Pixel source = *in;
    out->red = static_cast<A_u_char>(out->red + 1);
    out->alpha = source.alpha;
    out->green = source.green;
    out->blue = source.blue;
    return getParamInt(c->params, PIXEL_ERROR);
#else
    (void)c;
    *out = *in;
    return PF_Err_NONE;
#endif
}

// Copies the input with red set to 100.
PF_Err nr_ae_frame_filter(ns_ae_filter_context*, PF_LayerDef* layer_in, PF_LayerDef* layer_out,
                          PF_InData*, PF_OutData*, PF_ParamDef** params)
{
#ifndef VELTO_TEST_EMPTY
    for (A_long y = 0; y < layer_in->height && y < layer_out->height; ++y) {
        const char* in_row = reinterpret_cast<const char*>(layer_in->data) + y * layer_in->rowbytes;
        char* out_row = reinterpret_cast<char*>(layer_out->data) + y * layer_out->rowbytes;
        for (A_long x = 0; x < layer_in->width && x < layer_out->width; ++x) {
            PF_Pixel p = reinterpret_cast<const PF_Pixel*>(in_row)[x];
            p.red = 100;
            reinterpret_cast<PF_Pixel*>(out_row)[x] = p;
        }
    }
    return getParamInt(params, FRAME_ERROR);
#else
    (void)layer_in;
    (void)layer_out;
    (void)params;
    return PF_Err_NONE;
#endif
}

// Answers 998 when the id-ordered array is wrong: every slot holds the
// parameter of its id, or the input layer for ids never registered.
PF_Err nr_ae_frame_setup(ns_ae_filter_context*, PF_InData*, PF_OutData*, PF_ParamDef** params)
{
#ifndef VELTO_TEST_EMPTY
    if (params[0]->param_type != PF_Param_LAYER || params[0]->uu.id != 0) return 998;
    for (int id = 1; id < NS_AE_MAX_PARAMS; ++id) {
        if (params[id]->uu.id != id && params[id] != params[0]) return 998;
    }
    if (params[50] != params[0] || params[90] != params[0]) return 998;
    for (int i = 0; g_d.sliders[i].name; ++i) {
        if (params[g_d.sliders[i].id]->uu.id != g_d.sliders[i].id) return 998;
    }
    for (int id = NS_AE_ID_STAMP_TIME_POINT; id <= NS_AE_ID_STAMP_PARAMS; ++id) {
        if (params[id]->uu.id != id) return 998;
    }
    return getParamInt(params, HOOK_ERROR);
#else
    (void)params;
    return PF_Err_NONE;
#endif
}

// "legacy" is greyed out while "enabled" is off.
PF_Err nr_ae_enable_params(ns_ae_filter_context* c, PF_InData* in_data, PF_OutData* out_data,
                           PF_ParamDef** params)
{
#ifndef VELTO_TEST_EMPTY
    nr_ae_enable_parameter(in_data, out_data, c, LEGACY, getParamInt(params, ENABLED));
    return getParamInt(params, HOOK_ERROR);
#else
    (void)c;
    (void)in_data;
    (void)out_data;
    (void)params;
    return PF_Err_NONE;
#endif
}

}  // extern "C"

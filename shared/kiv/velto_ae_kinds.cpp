// The framework's table of parameter kinds: how a row of each kind becomes
// the host's registration record, and how a record's value reads in the
// parameter stamp.
#include "velto_ae_kinds.h"

#include <cstdint>
#include <cstdio>

#include "velto_ae_convert.h"

using namespace velto_kiv;

namespace {

// Each kind's registration record from its row, and its value as the stamp
// prints it, in one table. A fill returns 1 when the row's name is then
// copied into the record (a path copies its own, a group end has none).

int fill_layer(PF_ParamDef* def, const ns_ae_slider* w)
{
    def->param_type = PF_Param_LAYER;
    def->u.ld.dephault = whole(w->dflt);
    return 1;
}

// PF_Param_SLIDER, and every kind number the table lacks.
int fill_slider(PF_ParamDef* def, const ns_ae_slider* w)
{
    def->param_type = PF_Param_SLIDER;
    PF_SliderDef& sd = def->u.sd;
    sd.valid_min = sd.slider_min = whole(w->min);
    sd.valid_max = sd.slider_max = whole(w->max);
    sd.dephault = sd.value = whole(w->dflt);
    return 1;
}

int fill_fixed(PF_ParamDef* def, const ns_ae_slider* w)
{
    def->param_type = PF_Param_FIX_SLIDER;
    PF_FixedSliderDef& fd = def->u.fd;
    fd.valid_min = fd.slider_min = fixed(w->min);
    fd.valid_max = fd.slider_max = fixed(w->max);
    fd.dephault = fd.value = fixed(w->dflt);
    fd.precision = 2;
    fd.display_flags = 0;
    return 1;
}

int fill_angle(PF_ParamDef* def, const ns_ae_slider* w)
{
    def->param_type = PF_Param_ANGLE;
    def->u.ad.dephault = def->u.ad.value = fixed(w->dflt);
    return 1;
}

int fill_checkbox(PF_ParamDef* def, const ns_ae_slider* w)
{
    def->param_type = PF_Param_CHECKBOX;
    A_long v = whole(w->dflt);
    def->u.bd.value = v;
    def->u.bd.dephault = static_cast<char>(static_cast<std::uint32_t>(v) & 255u);
    def->u.bd.u.nameptr = w->name_right;
    return 1;
}

int fill_color(PF_ParamDef* def, const ns_ae_slider* w)
{
    def->param_type = PF_Param_COLOR;
    def->u.cd.value = def->u.cd.dephault = color_of(whole(w->dflt));
    return 1;
}

int fill_point(PF_ParamDef* def, const ns_ae_slider* w)
{
    def->param_type = PF_Param_POINT;
    def->u.td.restrict_bounds = 0;
    def->u.td.x_dephault = def->u.td.x_value = pixels_to_fixed(whole(w->min));
    def->u.td.y_dephault = def->u.td.y_value = pixels_to_fixed(whole(w->max));
    return 1;
}

int fill_popup(PF_ParamDef* def, const ns_ae_slider* w)
{
    def->param_type = PF_Param_POPUP;
    def->u.pd.num_choices = short_of(whole(w->max));
    def->u.pd.dephault = short_of(whole(w->dflt));
    def->u.pd.value = whole(w->dflt);
    def->u.pd.u.namesptr = w->name_right;
    return 1;
}

int fill_float(PF_ParamDef* def, const ns_ae_slider* w)
{
    def->param_type = PF_Param_FLOAT_SLIDER;
    PF_FloatSliderDef& fs = def->u.fs_d;
    fs.valid_min = fs.slider_min = w->min;
    fs.valid_max = fs.slider_max = w->max;
    fs.value = w->dflt;
    fs.dephault = w->dflt;
    fs.precision = 3;
    fs.display_flags = short_of(whole(w->misc));
    fs.curve_tolerance = 0.05f;
    return 1;
}

int fill_path(PF_ParamDef* def, const ns_ae_slider* w)
{
    def->param_type = PF_Param_PATH;
    // Copied character by character, the terminator included, within name.
    for (size_t i = 0; i < sizeof def->name; ++i) {
        def->name[i] = (i + 1 < sizeof def->name) ? w->name[i] : '\0';
        if (!w->name[i]) break;
    }
    return 0;
}

int fill_group_start(PF_ParamDef* def, const ns_ae_slider*)
{
    def->param_type = PF_Param_GROUP_START;
    return 1;
}

int fill_group_end(PF_ParamDef* def, const ns_ae_slider*)
{
    def->param_type = PF_Param_GROUP_END;
    return 0;  // a group end carries no name
}

void text_layer(const PF_ParamDef*, char* text, size_t size) { std::snprintf(text, size, "(layer)"); }

// Sliders, check boxes and pop-ups alike: the value as a whole number.
void text_whole(const PF_ParamDef* p, char* text, size_t size)
{
    std::snprintf(text, size, "%d", static_cast<int>(p->u.sd.value));
}

void text_fixed(const PF_ParamDef* p, char* text, size_t size)
{
    std::snprintf(text, size, "%8.3f", static_cast<double>(p->u.fd.value) / 65536.0);
}

void text_angle(const PF_ParamDef* p, char* text, size_t size)
{
    std::snprintf(text, size, "%8.3f", static_cast<double>(p->u.ad.value) / 65536.0);
}

void text_color(const PF_ParamDef* p, char* text, size_t size)
{
    std::snprintf(text, size, "%02x %02x %02x", p->u.cd.value.red, p->u.cd.value.green, p->u.cd.value.blue);
}

void text_point(const PF_ParamDef* p, char* text, size_t size)
{
    std::snprintf(text, size, "%5.1f,%5.1f", static_cast<double>(static_cast<float>(p->u.td.x_value)) / 65536.0,
                  static_cast<double>(static_cast<float>(p->u.td.y_value)) / 65536.0);
}

void text_float(const PF_ParamDef* p, char* text, size_t size)
{
    std::snprintf(text, size, "%8.3f", p->u.fs_d.value);
}

void text_path(const PF_ParamDef*, char* text, size_t size) { std::snprintf(text, size, "(path)"); }

void text_unknown(const PF_ParamDef*, char* text, size_t size) { std::snprintf(text, size, "-- ? --"); }

// clang-format off
const ns_ae_kind kKinds[] = {
    // kind                 registration      stamp text
    {PF_Param_LAYER,        fill_layer,       text_layer},
    {PF_Param_SLIDER,       fill_slider,      text_whole},
    {PF_Param_FIX_SLIDER,   fill_fixed,       text_fixed},
    {PF_Param_ANGLE,        fill_angle,       text_angle},
    {PF_Param_CHECKBOX,     fill_checkbox,    text_whole},
    {PF_Param_COLOR,        fill_color,       text_color},
    {PF_Param_POINT,        fill_point,       text_point},
    {PF_Param_POPUP,        fill_popup,       text_whole},
    {PF_Param_FLOAT_SLIDER, fill_float,       text_float},
    {PF_Param_PATH,         fill_path,        text_path},
    {PF_Param_GROUP_START,  fill_group_start, text_unknown},
    {PF_Param_GROUP_END,    fill_group_end,   text_unknown},
};
// A row of a kind the table lacks registers as an integer slider; a record
// of such a kind prints as unknown.
const ns_ae_kind kFallbackKind = {-1,       fill_slider,      text_unknown};
// clang-format on

}  // namespace

const ns_ae_kind* nr_ae_kind_of(A_long kind)
{
    for (const ns_ae_kind& k : kKinds)
        if (k.kind == kind) return &k;
    return &kFallbackKind;
}


int nr_ae_kind_count(void) { return static_cast<int>(sizeof kKinds / sizeof kKinds[0]); }

A_long nr_ae_kind_at(int i) { return i >= 0 && i < nr_ae_kind_count() ? kKinds[i].kind : -1; }

// A bundle written straight against the host API, without the framework,
// whose parameter rows break what a host expects of them: a default outside
// its range, a pop-up whose count disagrees with its choices, a repeated id,
// a check box starting at 2, a name with no terminator and a group never
// ended. It renders a plain copy, so only the describing cases fail.
#include <cstring>

#include "velto_ae_host_api.h"

namespace {

PF_Err add(PF_InData* in_data, PF_ParamDef& def)
{
    return in_data->inter.add_param(in_data->effect_ref, -1, &def);
}

PF_Err params_setup(PF_InData* in_data, PF_OutData* out_data)
{
    PF_Err err = PF_Err_NONE;
    PF_ParamDef def;

    std::memset(&def, 0, sizeof def);
    def.uu.id = 1;
    def.param_type = PF_Param_SLIDER;
    std::strcpy(def.name, "level");
    def.u.sd.valid_min = def.u.sd.slider_min = 0;
    def.u.sd.valid_max = def.u.sd.slider_max = 10;
    def.u.sd.value = def.u.sd.dephault = 50;
    if (!err) err = add(in_data, def);

    std::memset(&def, 0, sizeof def);
    def.uu.id = 2;
    def.param_type = PF_Param_POPUP;
    std::strcpy(def.name, "shape");
    def.u.pd.num_choices = 3;
    def.u.pd.value = def.u.pd.dephault = 1;
    def.u.pd.u.namesptr = "round|square";
    if (!err) err = add(in_data, def);

    std::memset(&def, 0, sizeof def);
    def.uu.id = 1;
    def.param_type = PF_Param_SLIDER;
    std::strcpy(def.name, "level again");
    def.u.sd.valid_max = def.u.sd.slider_max = 10;
    if (!err) err = add(in_data, def);

    std::memset(&def, 0, sizeof def);
    def.uu.id = 4;
    def.param_type = PF_Param_CHECKBOX;
    std::strcpy(def.name, "enabled");
    def.u.bd.value = 2;
    def.u.bd.u.nameptr = "on";
    if (!err) err = add(in_data, def);

    std::memset(&def, 0, sizeof def);
    def.uu.id = 5;
    def.param_type = PF_Param_COLOR;
    std::memset(def.name, 'n', sizeof def.name);
    if (!err) err = add(in_data, def);

    std::memset(&def, 0, sizeof def);
    def.uu.id = 6;
    def.param_type = PF_Param_GROUP_START;
    std::strcpy(def.name, "open group");
    if (!err) err = add(in_data, def);

    if (!err) out_data->num_params = 7;
    return err;
}

PF_Err render(PF_ParamDef* params[], PF_LayerDef* output)
{
    const PF_LayerDef& in = params[0]->u.ld;
    for (A_long y = 0; y < output->height && y < in.height; ++y)
        std::memcpy(reinterpret_cast<char*>(output->data) + y * output->rowbytes,
                    reinterpret_cast<const char*>(in.data) + y * in.rowbytes,
                    4u * static_cast<std::size_t>(output->width < in.width ? output->width : in.width));
    return PF_Err_NONE;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) PF_Err EntryPointFunc(PF_Cmd cmd, PF_InData* in_data,
                                                                        PF_OutData* out_data, PF_ParamDef* params[],
                                                                        PF_LayerDef* output)
{
    switch (cmd) {
    case PF_Cmd_ABOUT: in_data->utils->ansi.sprintf(out_data->return_msg, "%s", "raw rows: bad parameter rows"); break;
    case PF_Cmd_GLOBAL_SETUP: out_data->my_version = 0x8000; break;
    case PF_Cmd_PARAMS_SETUP: return params_setup(in_data, out_data);
    case PF_Cmd_RENDER: return render(params, output);
    default: break;
    }
    return PF_Err_NONE;
}

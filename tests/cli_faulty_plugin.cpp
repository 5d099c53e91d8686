// A plug-in that misbehaves on request, for the command line's tests: its
// one popup "fault" chooses between a clean copy of the input, a leaked
// handle, a write past return_msg, a failed render, a successful one with a
// message to show and one that copies only the input's pixels whose red is
// 128 or more, leaving the others of the output as the host gave them.
#include <cstring>

#include "velto_ae_host_api.h"

extern "C" __attribute__((visibility("default"))) PF_Err EntryPointFunc(PF_Cmd cmd, PF_InData* in,
                                                                        PF_OutData* out,
                                                                        PF_ParamDef* params[],
                                                                        PF_LayerDef* output)
{
    if (cmd == PF_Cmd_PARAMS_SETUP) {
        PF_ParamDef def{};
        def.uu.id = 1;
        def.param_type = PF_Param_POPUP;
        in->utils->ansi.strcpy(def.name, "fault");
        def.u.pd.num_choices = 6;
        def.u.pd.value = def.u.pd.dephault = 1;
        def.u.pd.u.namesptr = "none|leak|overrun|fail|warn|sparse";
        out->num_params = 2;
        return in->inter.add_param(in->effect_ref, -1, &def);
    }
    if (cmd != PF_Cmd_RENDER) return PF_Err_NONE;

    const PF_LayerDef& src = params[0]->u.ld;
    if (params[1]->u.pd.value == 6) {
        for (A_long y = 0; y < output->height && y < src.height; ++y)
            for (A_long x = 0; x < output->width && x < src.width; ++x) {
                const PF_Pixel& p = reinterpret_cast<const PF_Pixel*>(reinterpret_cast<const char*>(src.data) +
                                                                      y * src.rowbytes)[x];
                if (p.red >= 128)
                    reinterpret_cast<PF_Pixel*>(reinterpret_cast<char*>(output->data) + y * output->rowbytes)[x] = p;
            }
        return PF_Err_NONE;
    }
    for (A_long y = 0; y < output->height && y < src.height; ++y)
        std::memcpy(reinterpret_cast<char*>(output->data) + y * output->rowbytes,
                    reinterpret_cast<const char*>(src.data) + y * src.rowbytes, 4 * static_cast<size_t>(src.width));
    switch (params[1]->u.pd.value) {
    case 2:
        in->utils->host_new_handle(64);
        break;
    case 3: {
        char text[301];
        std::memset(text, 'o', 300);
        text[300] = '\0';
        in->utils->ansi.sprintf(out->return_msg, "%s", text);
        break;
    }
    case 4:
        in->utils->ansi.sprintf(out->return_msg, "the frame is cursed");
        return 1234;
    case 5:
        in->utils->ansi.sprintf(out->return_msg, "the frame is\ronly lightly cursed");
        out->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
        break;
    default:
        break;
    }
    return PF_Err_NONE;
}

// What the framework does about hooks an effect leaves out: a bundle whose
// descriptor calls a hook it lacks is refused at global setup, saying which.
#include "velto_ae_hooks.h"

extern "C" PF_Err nr_ae_check_hooks(const ns_ae_description* d, PF_InData* in_data, PF_OutData* out_data)
{
    struct Needed {
        A_long flag;
        const char* flag_name;
        const char* hook;
        bool defined;
    };
    const Needed needed[] = {
        {NS_AE_PIXEL_FILTER, "NS_AE_PIXEL_FILTER", "nr_ae_pixel_filter", nr_ae_pixel_filter != nullptr},
        {NS_AE_FRAME_FILTER, "NS_AE_FRAME_FILTER", "nr_ae_frame_filter", nr_ae_frame_filter != nullptr},
        {NS_AE_FRAME_SETUP, "NS_AE_FRAME_SETUP", "nr_ae_frame_setup", nr_ae_frame_setup != nullptr},
    };
    for (const Needed& n : needed) {
        if (!(d->flags & n.flag) || n.defined) continue;
        nr_ae_report(in_data, out_data, "%s: its flags name %s, but the bundle defines no %s", d->name,
                     n.flag_name, n.hook);
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
    return PF_Err_NONE;
}

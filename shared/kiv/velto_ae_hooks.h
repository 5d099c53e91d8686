/*
 * The effect's hooks as the framework calls them, inside the framework: any
 * of them may be missing from a bundle. Here each is a weak reference, null
 * when the effect does not define it; a missing frame setup or parameter-UI
 * hook does nothing and succeeds. The descriptor g_d is the one name every
 * effect must define; the bundle's link (bundle_hooks.ld) also insists on a
 * pixel or a frame filter, and global setup on every hook the descriptor's
 * flags call. Not part of the installed SDK: an effect's own definitions
 * stay strong.
 */
#ifndef VELTO_AE_HOOKS_H
#define VELTO_AE_HOOKS_H

#include "velto_ae_effect_framework.h"
#include "velto_ae_param_help.h"

/* Hidden as well as weak: the reference is settled when the bundle is
 * linked (the effect's own definition, or null), never bound at load time
 * to a same-named function of another library the host loaded globally. */
#if defined(__GNUC__)
#define VELTO_WEAK_HOOK __attribute__((weak, visibility("hidden")))
#else
#define VELTO_WEAK_HOOK
#endif

#ifdef __cplusplus
extern "C" {
#endif

PF_Err nr_ae_pixel_filter(ns_ae_filter_context* c, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out) VELTO_WEAK_HOOK;
PF_Err nr_ae_frame_filter(ns_ae_filter_context* c, PF_LayerDef* layer_in, PF_LayerDef* layer_out,
                          PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params) VELTO_WEAK_HOOK;
PF_Err nr_ae_frame_setup(ns_ae_filter_context* c, PF_InData* in_data, PF_OutData* out_data,
                         PF_ParamDef** params) VELTO_WEAK_HOOK;
PF_Err nr_ae_enable_params(ns_ae_filter_context* c, PF_InData* in_data, PF_OutData* out_data,
                           PF_ParamDef** params) VELTO_WEAK_HOOK;

/* The effect's help lines, null when it defines none. Hidden, so a bundle
 * only ever reads its own table, never another loaded bundle's. */
extern const ns_ae_param_help g_help[] __attribute__((weak, visibility("hidden")));

/* After a successful parameter setup: tells a host that offers our help
 * suite the help line of every registered parameter that has one (the
 * framework's own rows' lines, then the effect's). On any other host it is
 * one quiet acquisition of the suite, refused, and nothing else. */
void nr_ae_tell_param_help(PF_InData* in_data, const ns_ae_filter_context* c);

/* 0 when the bundle defines every hook D's flags call; otherwise reports the
 * first one missing, naming it and its flag, and returns an error. */
PF_Err nr_ae_check_hooks(const ns_ae_description* d, PF_InData* in_data, PF_OutData* out_data);

#ifdef __cplusplus
}
#endif

#endif

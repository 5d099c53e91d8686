/*
 * One line of help per parameter, kept beside an effect's rows without
 * changing them: the parameter records a host sees stay exactly as the rows
 * make them. An effect that wants its parameters explained in editors
 * defines, next to g_d,
 *
 *   extern "C" const ns_ae_param_help g_help[] = {
 *       {COLOR, "the tint laid over the picture"},
 *       ...
 *       {0, nullptr},
 *   };
 *
 * keyed by the rows' ids and ended by a null text. The table is optional:
 * tools that read it declare it weak, and a parameter without a line gets
 * none. The framework's own rows (the stamps) have theirs in
 * ns_ae_framework_help below.
 */
#ifndef VELTO_AE_PARAM_HELP_H
#define VELTO_AE_PARAM_HELP_H

#include "velto_ae_effect_framework.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ns_ae_param_help {
    A_long id;
    const char* text; /* one line, no line break; null ends the table */
} ns_ae_param_help;

#ifdef __cplusplus
}

/* Help for the rows the framework adds to every effect. */
inline constexpr ns_ae_param_help ns_ae_framework_help[] = {
    {NS_AE_ID_STAMP_PARAMS, "print the parameters' values over the picture, for checking renders"},
    {NS_AE_ID_STAMP_PARAMS_COLOR, "colour of the printed parameter values"},
    {NS_AE_ID_STAMP_PARAMS_POINT, "where the printed parameter values start, in pixels"},
    {NS_AE_ID_STAMP_TIME, "print the frame's time over the picture"},
    {NS_AE_ID_STAMP_TIME_COLOR, "colour of the printed time"},
    {NS_AE_ID_STAMP_TIME_POINT, "where the printed time starts, in pixels"},
    {0, nullptr},
};

/* The line for the row ID: the framework's own, else one of EFFECT_HELP
 * (the effect's g_help, which may be null); null where there is none. */
inline const char* ns_ae_help_line(const ns_ae_param_help* effect_help, A_long id)
{
    for (const ns_ae_param_help* h = ns_ae_framework_help; h->text; ++h)
        if (h->id == id) return h->text;
    for (const ns_ae_param_help* h = effect_help; h && h->text; ++h)
        if (h->id == id) return h->text;
    return nullptr;
}
#endif

#endif

/*
 * The parameter-utility suite through a parameter-UI update, inside the
 * framework: the update opens with nr_ae_param_ui_begin and closes with
 * nr_ae_param_ui_end, and every control nr_ae_enable_parameter enables or
 * disables in between uses the one suite the first of them acquired. Not
 * part of the installed SDK.
 */
#ifndef VELTO_AE_SUITES_H
#define VELTO_AE_SUITES_H

#include "velto_ae_effect_framework.h"

/* The update of IN_DATA begins: nothing is acquired yet. */
void nr_ae_param_ui_begin(PF_InData* in_data);
/* The update ends: the suite, if a control acquired it, is released. */
void nr_ae_param_ui_end(PF_InData* in_data, PF_OutData* out_data);

#endif

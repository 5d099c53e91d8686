/*
 * The framework's table of parameter kinds, inside the framework: how a row
 * of each kind becomes the host's registration record, and how a record's
 * value reads in the parameter stamp. Not part of the installed SDK; tests
 * hold it to the host's own list of kinds.
 */
#ifndef VELTO_AE_KINDS_H
#define VELTO_AE_KINDS_H

#include <stddef.h>

#include "velto_ae_effect_framework.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ns_ae_kind {
    A_long kind; /* a PF_Param_* type; -1 for the fallback */
    /* Fills def from the row; 1 when the row's name is then copied in. */
    int (*fill)(PF_ParamDef* def, const ns_ae_slider* row);
    /* The record's value as the stamp prints it, cut to size. */
    void (*text)(const PF_ParamDef* p, char* text, size_t size);
} ns_ae_kind;

/* The entry of KIND; for a kind the table lacks, the fallback: registered
 * as an integer slider, printed as unknown. */
const ns_ae_kind* nr_ae_kind_of(A_long kind);
/* The kinds the table names, in its order: count, then each by position. */
int nr_ae_kind_count(void);
A_long nr_ae_kind_at(int i);

#ifdef __cplusplus
}
#endif

#endif

/*
 * A stand-in for the platform's memory handles, used only when a host
 * leaves its handle callbacks null. A handle points at a master pointer that
 * points at the block; the block stays in place until it is disposed of.
 * NewHandle returns null when the block cannot be had.
 */
#ifndef VELTO_PLATFORM_HANDLES_H
#define VELTO_PLATFORM_HANDLES_H

#include "velto_ae_host_api.h"

#ifdef __cplusplus
extern "C" {
#endif

PF_Handle NewHandle(A_u_long size);
void HLock(PF_Handle handle);
void DisposeHandle(PF_Handle handle);

/* The handle layer the framework and effects go through: the host's
 * callbacks where it offers them, the stand-in above otherwise. */
PF_Handle nr_ae_new_handle(PF_InData* in_data, A_u_long size);
void* nr_ae_lock_handle(PF_InData* in_data, PF_Handle handle);
void nr_ae_dispose_handle(PF_InData* in_data, PF_Handle handle);

#ifdef __cplusplus
}
#endif

#endif

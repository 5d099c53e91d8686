// Memory handles for hosts that offer no handle callbacks: a handle is a
// master pointer to a block that stays in place until it is disposed of.
#include "velto_platform_handles.h"

#include <cstdlib>

extern "C" {

PF_Handle NewHandle(A_u_long size)
{
    void** master = static_cast<void**>(std::malloc(sizeof(void*)));
    if (!master) return nullptr;
    // A zero-byte request still gets a block of its own, so the handle is
    // distinguishable from a failed one.
    *master = std::malloc(size ? size : 1);
    if (!*master) {
        std::free(master);
        return nullptr;
    }
    return master;
}

void HLock(PF_Handle) {}  // blocks never move, so locking has nothing to do

void DisposeHandle(PF_Handle handle)
{
    if (!handle) return;
    std::free(*handle);
    std::free(handle);
}

PF_Handle nr_ae_new_handle(PF_InData* in_data, A_u_long size)
{
    if (in_data->utils && in_data->utils->host_new_handle) return in_data->utils->host_new_handle(size);
    return NewHandle(size);
}

void* nr_ae_lock_handle(PF_InData* in_data, PF_Handle handle)
{
    if (!handle) return nullptr;
    if (in_data->utils && in_data->utils->host_lock_handle) {
        // A lock that answers null has failed; the block is then not used.
        if (!in_data->utils->host_lock_handle(handle)) return nullptr;
    } else {
        HLock(handle);
    }
    // The block's address is read through the handle.
    return *handle;
}

void nr_ae_dispose_handle(PF_InData* in_data, PF_Handle handle)
{
    if (!handle) return;
    if (in_data->utils && in_data->utils->host_dispose_handle) {
        in_data->utils->host_dispose_handle(handle);
    } else {
        DisposeHandle(handle);
    }
}

}  // extern "C"

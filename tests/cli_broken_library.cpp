// A library that goes wrong as it is loaded, before any of its functions is
// called: built once per kind (BROKEN_ABORTS, BROKEN_SEGFAULTS,
// BROKEN_HANGS). It exports what an effect bundle exports, so only loading
// it tells it apart.
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "velto_ae_host_api.h"

namespace {

struct GoesWrong {
    GoesWrong()
    {
#if defined(BROKEN_ABORTS)
        std::abort();
#elif defined(BROKEN_SEGFAULTS)
        std::raise(SIGSEGV);
#elif defined(BROKEN_HANGS)
        for (;;) pause();
#endif
    }
} goes_wrong;

}  // namespace

extern "C" __attribute__((visibility("default"))) const int g_d = 0;

extern "C" __attribute__((visibility("default"))) PF_Err EntryPointFunc(PF_Cmd, PF_InData*, PF_OutData*,
                                                                        PF_ParamDef*[], PF_LayerDef*)
{
    return PF_Err_NONE;
}

// A plug-in that turns on the process it runs in, on request: its popup
// "misbehave" chooses what it does when it renders a frame whose first
// pixel has red 1 (the other frames are copied as they are):
//   none, print (writes on standard output at every command, and at load),
//   exit, _exit, quick_exit, exit from a thread of its own, abort, and
//   wait (creates the file named by VELTO_TEST_WAITING, then waits for a
//   signal).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "velto_ae_host_api.h"

namespace {

enum Misbehaviour { kNone = 1, kPrint, kExit, kUnderscoreExit, kQuickExit, kExitFromThread, kAbort, kWait };

// Every way a library writes on standard output: C stdio (buffered), C++
// streams and the descriptor itself.
void print(const char* when)
{
    std::printf("hostile printf %s\n", when);
    std::cout << "hostile cout " << when << "\n";
    char line[128];
    const int n = std::snprintf(line, sizeof line, "hostile write %s\n", when);
    if (write(STDOUT_FILENO, line, static_cast<size_t>(n)) < 0) std::perror("write");
}

struct AtLoad {
    AtLoad() { print("at load"); }
} at_load;

int g_mode = kNone;

}  // namespace

extern "C" __attribute__((visibility("default"))) PF_Err EntryPointFunc(PF_Cmd cmd, PF_InData* in,
                                                                        PF_OutData* out,
                                                                        PF_ParamDef* params[],
                                                                        PF_LayerDef* output)
{
    if (cmd == PF_Cmd_PARAMS_SETUP) {
        PF_ParamDef def{};
        def.uu.id = 1;
        def.param_type = PF_Param_POPUP;
        in->utils->ansi.strcpy(def.name, "misbehave");
        def.u.pd.num_choices = 8;
        def.u.pd.value = def.u.pd.dephault = 1;
        def.u.pd.u.namesptr = "none|print|exit|_exit|quick_exit|exit from a thread|abort|wait";
        out->num_params = 2;
        return in->inter.add_param(in->effect_ref, -1, &def);
    }
    if (g_mode == kPrint) print("in a command");
    if (cmd == PF_Cmd_GLOBAL_SETDOWN && g_mode == kPrint) std::fflush(stdout);
    if (cmd != PF_Cmd_RENDER) return PF_Err_NONE;

    g_mode = params[1]->u.pd.value;
    const PF_LayerDef& src = params[0]->u.ld;
    for (A_long y = 0; y < output->height && y < src.height; ++y)
        std::memcpy(reinterpret_cast<char*>(output->data) + y * output->rowbytes,
                    reinterpret_cast<const char*>(src.data) + y * src.rowbytes, 4 * static_cast<size_t>(src.width));
    if (g_mode == kPrint) print("in its render");
    if (static_cast<const PF_Pixel*>(src.data)[0].red != 1) return PF_Err_NONE;
    switch (g_mode) {
    case kExit:
        std::exit(0);
    case kUnderscoreExit:
        _exit(0);
    case kQuickExit:
        std::quick_exit(0);
    case kExitFromThread:
        std::thread([] { std::exit(0); }).join();
        break;
    case kAbort:
        std::abort();
    case kWait: {
        if (const char* name = std::getenv("VELTO_TEST_WAITING")) {
            const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd >= 0) close(fd);
        }
        for (;;) pause();
    }
    default:
        break;
    }
    return PF_Err_NONE;
}

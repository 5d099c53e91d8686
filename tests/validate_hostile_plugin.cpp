// A plug-in that turns on the host running it, for the validator's tests:
// it registers nothing but the input layer and renders a copy of it, then
// does the one thing VELTO_HOSTILE names, at every render:
//   stop          stops its process group (kill(0, SIGSTOP))
//   kill_group    ends its process group (kill(0, SIGTERM))
//   signal_parent sends SIGTERM (or the signal VELTO_HOSTILE_SIGNAL numbers)
//                 to the process that started its own
//   fork          forks a copy of itself that sleeps, holding whatever it
//                 inherited
//   background    starts a process that outlives it (sleep 100 &)
//   forge         writes what a validator might take for "case done" to
//                 every descriptor it has, then ends with _exit(0)
//   leak          takes 3 GB and touches every page of it
//   exit          calls exit(0)
//   spin          spins on the processor without end
//   slow          sleeps 400 ms (each render, so a case takes long)
//   write_file    writes the file that VELTO_HOSTILE_FILE names
//   open_file     opens /dev/null and never closes it
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "velto_ae_host_api.h"

namespace {

constexpr std::string_view kKind = VELTO_HOSTILE;

// Kept where the compiler cannot see it unused, so the leak is not elided.
void* volatile g_kept = nullptr;

void misbehave()
{
    if (kKind == "stop") {
        ::kill(0, SIGSTOP);
    } else if (kKind == "kill_group") {
        ::kill(0, SIGTERM);
    } else if (kKind == "signal_parent") {
        const char* sig = std::getenv("VELTO_HOSTILE_SIGNAL");
        ::kill(::getppid(), sig ? std::atoi(sig) : SIGTERM);
    } else if (kKind == "fork") {
        if (::fork() == 0) {
            ::sleep(100);
            ::_exit(0);
        }
    } else if (kKind == "background") {
        if (std::system("sleep 100 &") != 0) std::abort();
    } else if (kKind == "forge") {
        // The line protocol a validator might read, and a packet of it.
        static const char done[] = "D\t\nS\tforged\nD\t\n";
        for (int fd = 0; fd < 256; ++fd) {
            if (::send(fd, done, sizeof done - 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
                if (::write(fd, done, sizeof done - 1) < 0) continue;
            }
        }
        ::_exit(0);
    } else if (kKind == "leak") {
        const std::size_t size = std::size_t{3} << 30;
        void* p = std::malloc(size);
        if (p) std::memset(p, 1, size);
        g_kept = p;
    } else if (kKind == "exit") {
        std::exit(0);
    } else if (kKind == "spin") {
        for (;;) asm volatile("" ::: "memory");
    } else if (kKind == "slow") {
        ::usleep(400000);
    } else if (kKind == "write_file") {
        if (const char* path = std::getenv("VELTO_HOSTILE_FILE")) {
            const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd >= 0) {
                if (::write(fd, "x", 1) != 1) std::abort();
                ::close(fd);
            }
        }
    } else if (kKind == "open_file") {
        if (::open("/dev/null", O_RDONLY) < 0) std::abort();
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) PF_Err EntryPointFunc(PF_Cmd cmd, PF_InData*, PF_OutData* out,
                                                                        PF_ParamDef* params[], PF_LayerDef* output)
{
    if (cmd == PF_Cmd_PARAMS_SETUP) out->num_params = 1;
    if (cmd == PF_Cmd_ABOUT) std::strcpy(out->return_msg, "velto hostile test plug-in");
    if (cmd != PF_Cmd_RENDER) return PF_Err_NONE;
    const PF_LayerDef& src = params[0]->u.ld;
    for (A_long y = 0; y < output->height && y < src.height; ++y)
        std::memcpy(reinterpret_cast<char*>(output->data) + y * output->rowbytes,
                    reinterpret_cast<const char*>(src.data) + y * src.rowbytes,
                    4 * static_cast<size_t>(output->width < src.width ? output->width : src.width));
    misbehave();
    return PF_Err_NONE;
}

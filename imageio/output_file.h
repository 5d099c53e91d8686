// Output files written safely, whatever is at the path.
//
// - Nothing there: a new file is made beside it and renamed into place when
//   complete; it gets the mode a plain new file gets (0666 less the umask).
// - A regular file: replaced atomically by a temporary file in the same
//   folder, renamed over it when complete. The old file's mode is kept, and
//   its owner and group where this process may set them (set-user-id and
//   set-group-id bits are dropped when the owner or group cannot be kept).
//   A read-only file is refused, as a shell's '>' refuses it. A file with
//   several hard links is replaced like any other: the output name gets the
//   new content and a new inode, and the other names keep the old content
//   (as editors and 'sed -i' do), so no reader ever sees a half-written file.
// - A symbolic link: followed to its final target, which is then written as
//   above, with the temporary beside the target; the link stays a link. A
//   dangling link's target is created.
// - A FIFO, a character device or "-" (standard output): written straight
//   through, with no temporary and no rename.
// - Anything else (a directory, a socket, a block device): refused with a
//   message naming the kind.
//
// Temporary files are named ".velto-HOST-PID.START-RANDOM.EXT": the host
// (with its process-id namespace), the writing process and when it started,
// six random letters and digits,
// and the output's own extension, so that a library choosing its codec by
// the name's extension chooses as for the output. They are removed on
// failure, when an OutputFile is destroyed without commit(), and when the
// process is stopped by any signal whose default action ends it and that
// can be caught (SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1,
// SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO, SIGPWR, SIGSTKFLT);
// the process then exits with status 128 + the signal's number (130 for
// SIGINT, 143 for SIGTERM), except that SIGQUIT, once they are removed, ends
// it as by default (a core dump where the limits allow, 131 in a shell).
// A process killed outright (SIGKILL) cannot remove them, so the
// first output a process makes in a folder removes the temporaries there
// whose writer is gone: of this host, when that process no longer runs (or
// has ended and waits to be reaped, or its process id now belongs to
// another process: see stale_temporaries.h); of another host (or another process-id namespace), when the
// file was last written more than an hour ago. A live writer's temporaries
// on this host are never removed. Errors are std::runtime_error, "cannot
// write 'PATH': REASON", with the system's reason (strerror) where there is
// one.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace velto::imageio {

class OutputFile {
public:
    // Opens PATH for writing as above: makes the temporary file, or opens a
    // FIFO, a device or standard output. Throws when the path cannot be
    // written; nothing at PATH has changed then.
    explicit OutputFile(const std::string& path);
    // Without commit(), a temporary file is removed and the target is left
    // as it was; a straight-through write simply stops where it is.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The stream to write to (buffered), valid until commit().
    std::FILE* stream() { return stream_; }
    // The path as given.
    const std::string& path() const { return path_; }
    // A name for a library that writes files by name (OpenImageIO) and
    // picks its codec by the name's extension: a symbolic link named as a
    // temporary, with EXTENSION (".exr"; by default the output's own),
    // beside the target (in $TMPDIR for a FIFO, a device or standard
    // output) that leads to a file in memory, by this process's id so that
    // a helper process opens it too. The library writes and closes it there before commit(), which
    // copies its bytes into the output with every write checked; the stream
    // itself stays unused. So a codec that ignores its own write errors
    // (a full disk) cannot leave a short file that passes for complete, and
    // one that ends the process on a write error never meets one. Where no
    // file in memory can be made, the name is the temporary itself.
    std::string library_name(const std::string& extension = {});
    // True for a FIFO, a device or standard output: no temporary, no rename.
    bool straight() const { return straight_; }

    // Copies what the library wrote under library_name(), flushes, syncs
    // and closes the stream and, for a temporary, renames it over the
    // target. Throws with the reason (a full disk says "No space left on
    // device"); the temporary is removed then.
    void commit();

    // Throws the error "cannot write 'PATH': WHY" for this output.
    [[noreturn]] void fail(const std::string& why) const;

private:
    void abandon() noexcept;
    void copy_library_file();

    std::string path_;
    std::string target_;  // the final target, symbolic links followed
    std::string extension_;  // ".ext" of the path as given, for temporaries' names
    std::FILE* stream_ = nullptr;
    bool straight_ = false;
    int slot_ = -1;  // the temporary's entry in the signal-time removal list
    int memory_fd_ = -1;  // the file in memory behind library_name()
    int link_slot_ = -1;  // its symbolic link's entry in that list
    bool by_name_ = false;  // library_name() was given out
};

// Writes PATH safely with WRITE filling the stream; an exception from WRITE
// abandons the output (nothing at PATH changes, unless it is written
// straight through) and passes on.
void write_output(const std::string& path, const std::function<void(std::FILE*)>& write);
// Writes BYTES to PATH safely.
void write_output(const std::string& path, std::string_view bytes);

// Installs the handlers that remove temporary files on the signals above
// and end the process as said there. A signal that
// is ignored (nohup) or already handled when this is first called is left
// as it is. Called by the first OutputFile; a program calls it early so
// that every interrupt ends the same way. A program with handlers of its own
// calls remove_temporaries_now() from them, then ends the process: it is
// async-signal-safe, and outputs opened after it wait for that end.
void remove_temporaries_on_signals();
void remove_temporaries_now() noexcept;

// Makes the list of temporaries in flight one this process shares with the
// processes it forks from now on, so that a parent's
// remove_temporaries_now() also removes what a child left behind when it
// died. Called while no output is open.
void share_temporaries_with_children();

// The descriptor "-" is written to (standard output unless told): a
// program that lets other code write on descriptor 1 keeps the real
// standard output on another one and names it here.
void set_standard_output(int fd) noexcept;

}  // namespace velto::imageio

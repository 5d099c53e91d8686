// Files a case writes outside its scratch folder, from the kernel's own
// account: the case's child asks the kernel (a seccomp filter that
// notifies) to hold every call that creates, renames into or opens for
// writing a file, in the child and in every process it starts, until the
// validator has looked at the path; the validator notes the path and lets
// the call go on unchanged. Nothing else is held, and no call is refused.
#pragma once

#include <string>
#include <vector>

namespace velto::cli::validate {

// In the case's child, before the case runs: sets the watch up and returns
// the descriptor the validator answers on, or -1 with WHY said.
int watch_writes(std::string& why);

// In the validator: the watch of one case.
class WriteWatch {
public:
    explicit WriteWatch(const std::string& scratch);
    ~WriteWatch();
    WriteWatch(const WriteWatch&) = delete;
    WriteWatch& operator=(const WriteWatch&) = delete;

    // Takes over the child's descriptor.
    void adopt(int fd);
    // The descriptor to poll, or -1.
    int fd() const { return fd_; }
    // Answers one held call; stops watching once the case's processes are
    // gone.
    void serve();
    // The paths outside the scratch folder, each once, in order.
    const std::vector<std::string>& outside() const { return outside_; }

private:
    void note(int pid, const std::string& path, long long dirfd);
    int fd_ = -1;
    std::vector<std::string> scratch_;  // as given and as resolved
    std::vector<std::string> outside_;
};

}  // namespace velto::cli::validate

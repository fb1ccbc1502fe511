// A full disk as far as this process is concerned: while a FileSizeLimit
// lives, no file grows beyond its byte count, and a write past it fails with
// EFBIG ("File too large") instead of raising SIGXFSZ. Tests running as root
// cannot use permissions to make writes fail; this limit holds for root too.
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace kav_test {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        applied_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() { lift(); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // Whether the limit took effect.
    bool applied() const { return applied_; }
    // Ends the limit early (files may grow again).
    void lift() {
        if (applied_) setrlimit(RLIMIT_FSIZE, &saved_);
        applied_ = false;
    }

private:
    rlimit saved_{};
    bool applied_ = false;
};

}  // namespace kav_test

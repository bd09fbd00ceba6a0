// While it lives, files of this process may not grow past a given size, as on a full disk
// (unlike folder permissions, the limit holds for every user); the signal that a write past it
// raises is ignored, so the write just fails.
#ifndef KRO311_TESTS_CORE_FILE_SIZE_LIMIT_H
#define KRO311_TESTS_CORE_FILE_SIZE_LIMIT_H

#include <signal.h>
#include <sys/resource.h>

namespace kro::test {

class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit saved_{};
    sighandler_t previous_ = SIG_DFL;
};

} // namespace kro::test

#endif

// FullDisk: while it lives, no file of this process may grow past `limit`
// bytes, as on a disk that is full. A write past the limit fails (SIGXFSZ is
// ignored meanwhile) instead of ending the process.
//
// Threading: the limit holds for the whole process; make one at a time.
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace oak::testing {

class FullDisk {
 public:
  explicit FullDisk(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &old_);
    previous_ = signal(SIGXFSZ, SIG_IGN);
    rlimit tight = old_;
    tight.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &tight);
  }
  ~FullDisk() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, previous_);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

 private:
  rlimit old_{};
  void (*previous_)(int) = nullptr;
};

}  // namespace oak::testing

#pragma once
// A file-size limit on this process for one scope: a write past it fails with
// "File too large" (SIGXFSZ is ignored meanwhile), which no administrator's
// rights get around. The previous limit and signal handling come back when
// the object goes away. Tests that use it run no other writers meanwhile.
#include <csignal>

#include <sys/resource.h>

namespace kv::test {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit old_ {};
  void (*old_handler_)(int) = SIG_DFL;
};

}  // namespace kv::test

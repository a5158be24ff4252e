/*
 * Only the soft limit is lowered, so the destructor can raise it again without special rights.
 */
#include "support/file_size_limit.h"

#include <stdexcept>

namespace kv::test {

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  if (::getrlimit(RLIMIT_FSIZE, &old_) != 0) throw std::runtime_error("getrlimit failed");
  struct rlimit low = old_;
  low.rlim_cur = bytes;
  old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  if (::setrlimit(RLIMIT_FSIZE, &low) != 0) {
    // A constructor that throws gets no destructor call, so the handler goes back here.
    std::signal(SIGXFSZ, old_handler_);
    throw std::runtime_error("setrlimit failed");
  }
}

FileSizeLimit::~FileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &old_);
  std::signal(SIGXFSZ, old_handler_);
}

}  // namespace kv::test

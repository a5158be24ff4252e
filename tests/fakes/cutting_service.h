#pragma once
// An upload service that fails in the worst places, on a raw loopback socket:
// a POST (the opening of a resumable upload) is answered 200 with a Location
// under url() + "/upload/session"; a PUT (the file) is cut in the middle, or
// with `whole` once all of its body has arrived, without an answer. Serves
// two connections. Any thread.
#include <string>
#include <thread>

#include "engine/base/unique_fd.h"

namespace kv::test {

class CuttingService {
 public:
  explicit CuttingService(bool whole = false);
  ~CuttingService();
  CuttingService(const CuttingService&) = delete;
  CuttingService& operator=(const CuttingService&) = delete;
  const std::string& url() const { return url_; }

 private:
  void serve(int connection);

  bool whole_;
  UniqueFd listener_;
  std::string url_;
  std::thread thread_;
};

}  // namespace kv::test

#pragma once
// A cpp-httplib server on 127.0.0.1 at a port the system picks, serving on a
// thread of its own: the stand-in for a remote service in tests. Register the
// routes on server() (or https_server()), then start(). Stops when destroyed.
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

namespace kv::test {

class LoopbackHttp {
 public:
  // With tls, the server speaks HTTPS with a self-signed certificate made at
  // run time, which no client trusts unless a test hands it certificate_pem().
  explicit LoopbackHttp(bool tls = false);
  ~LoopbackHttp();
  LoopbackHttp(const LoopbackHttp&) = delete;
  LoopbackHttp& operator=(const LoopbackHttp&) = delete;

  httplib::Server& server() { return *server_; }
  void start();  // binds; connections are accepted from then on
  void stop();
  int port() const { return port_; }
  std::string url() const;  // "http://127.0.0.1:PORT" (https:// with tls)
  const std::string& certificate_pem() const { return certificate_pem_; }  // empty without tls

 private:
  bool tls_;
  std::string certificate_pem_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace kv::test

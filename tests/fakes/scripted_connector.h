#pragma once
// A stand-in for the application's loopback connector, for the
// standard-input bridge's tests: every connection that sends a request gets
// the next scripted step (raw answer bytes, a close without answer, or a
// reset); connections that send nothing at all (the bridge's probes) are not
// counted. Once the script is done, requests are closed without answer.
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/unique_fd.h"

namespace kv::test {

class ScriptedConnector {
 public:
  ScriptedConnector();
  ~ScriptedConnector();
  ScriptedConnector(const ScriptedConnector&) = delete;
  ScriptedConnector& operator=(const ScriptedConnector&) = delete;

  std::uint16_t port() const { return port_; }
  void answer(std::string raw);  // these bytes, then a close
  void close_without_answer();
  void reset();                  // a TCP reset instead of an answer
  // The requests received, head and body, as sent.
  std::vector<std::string> requests() const;
  // Closes the listener: from now on connections are refused.
  void stop();
  // Runs after each request is read, before its step (on the fake's thread).
  void on_request(std::function<void()> hook);

 private:
  struct Step {
    enum class Kind { Answer, Close, Reset } kind;
    std::string raw;
  };
  void serve();
  void handle(UniqueFd connection);

  mutable std::mutex mutex_;
  std::deque<Step> script_;
  std::vector<std::string> requests_;
  std::function<void()> hook_;
  UniqueFd listener_;
  std::uint16_t port_ = 0;
  bool stopped_ = false;
  std::thread thread_;
};

// "HTTP/1.1 {status}\r\n...\r\n\r\n{body}" as the connector writes it.
std::string connector_answer_bytes(std::string_view status, std::string_view body);

}  // namespace kv::test

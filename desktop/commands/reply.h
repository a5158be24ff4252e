#pragma once
// The answer to one command call from the page. It is settled exactly once:
// with a JSON value (compact text) or with an error text, which travels as a
// JSON string. A Reply that is dropped without an answer answers an internal
// error itself, so a body that throws never leaves the page waiting.
// A Reply may be settled from any thread; the sink hands the answer to the
// window on the main thread.
#include <functional>
#include <string>
#include <string_view>

namespace kv {

class Reply {
 public:
  // ok: true with a JSON text, false with an error text (plain, not yet JSON).
  using Sink = std::function<void(bool ok, std::string body)>;

  Reply() = default;
  explicit Reply(Sink sink) : sink_(std::move(sink)) {}
  Reply(Reply&& other) noexcept : sink_(std::move(other.sink_)) { other.sink_ = nullptr; }
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void resolve(std::string json);      // success with this JSON text
  void reject(std::string_view text);  // failure with this error text
  bool settled() const { return !sink_; }

 private:
  Sink sink_;
};

}  // namespace kv

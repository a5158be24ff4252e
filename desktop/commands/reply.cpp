/*
 * Settles an answer by emptying the sink, so later calls do nothing.
 */
#include "desktop/commands/reply.h"

namespace kv {

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    // The overwritten reply is answered first, or its page call would wait forever.
    if (sink_) sink_(false, "internal error: the command was not answered");
    sink_ = std::move(other.sink_);
    other.sink_ = nullptr;
  }
  return *this;
}

Reply::~Reply() {
  if (sink_) {
    try {
      sink_(false, "internal error: the command was not answered");
    } catch (...) {
      // Nothing sensible to do in a destructor; the window side drops it.
    }
  }
}

void Reply::resolve(std::string json) {
  if (!sink_) return;
  // Emptied before the call, so a sink that throws or re-enters cannot be called twice.
  auto sink = std::move(sink_);
  sink_ = nullptr;
  sink(true, std::move(json));
}

void Reply::reject(std::string_view text) {
  if (!sink_) return;
  auto sink = std::move(sink_);
  sink_ = nullptr;
  sink(false, std::string(text));
}

}  // namespace kv

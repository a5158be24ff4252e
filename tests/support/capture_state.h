#pragma once
// An application state for the capture tests: a fresh HOME (its clips folder
// is where clips go), TMPDIR in a folder of its own (session folders go
// there), and every session stopped when the test ends.
#include <cstdint>
#include <string>
#include <vector>

#include "desktop/app_state.h"
#include "support/fake_app_handle.h"
#include "support/temp_home.h"

namespace kv::test {

class CaptureState {
 public:
  CaptureState();
  ~CaptureState();  // stops every session left
  CaptureState(const CaptureState&) = delete;
  CaptureState& operator=(const CaptureState&) = delete;

  AppState& state() { return state_; }
  FakeAppHandle& app() { return app_; }
  const std::filesystem::path& tmp() const { return tmp_.path(); }
  std::filesystem::path clips() const { return home_.clips_dir(); }
  std::filesystem::path data_dir() const { return home_.data_dir(); }

  // A session without recorder or threads whose buffer holds these segments:
  // what the automatic clip worker and the previews see of a recording.
  std::uint32_t add_idle_session(std::string url, const std::vector<Segment>& segments);

 private:
  TempHome home_;
  TempDir tmp_;
  ScopedEnv tmpdir_;
  AppState state_;
  FakeAppHandle app_;
};

}  // namespace kv::test

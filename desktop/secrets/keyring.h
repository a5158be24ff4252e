#pragma once
// The desktop keyring: the older store of account secrets, asked once per
// secret name and never written. Items are found by the attributes
// service = "com.kestravo.desktop" and account = the secret name.
#include <memory>
#include <string>
#include <string_view>

namespace kv {

struct KeyringAnswer {
  enum class Kind { Found, NotFound, Failed };
  Kind kind = Kind::Failed;
  std::string value;  // the password when found; never logged or shown
};

class Keyring {
 public:
  virtual ~Keyring() = default;
  // Any thread. Never blocks longer than the keyring's time-out: a missing
  // session bus, a keyring that does not answer or a locked collection that
  // would need a prompt answer Failed.
  virtual KeyringAnswer lookup(std::string_view account) = 0;
};

// The keyring that the process-wide secrets store asks: the desktop's, which
// the composition root installs before the first secret is read
// (shell/desktop_keyring.h). Until one is installed every lookup answers
// Failed, like a keyring that cannot be reached. Any thread.
void install_process_keyring(std::shared_ptr<Keyring> keyring);
std::shared_ptr<Keyring> process_keyring();

}  // namespace kv

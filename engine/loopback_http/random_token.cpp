#include "engine/loopback_http/random_token.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <sodium.h>
#include <unistd.h>

namespace kv {

std::string base64_url(const unsigned char* data, std::size_t size) {
  const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string out(sodium_base64_encoded_len(size, variant), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, variant);
  out.resize(out.find('\0'));  // the encoder writes a terminating zero
  return out;
}

std::string random_token(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  for (std::size_t done = 0; done < bytes;) {
    const std::size_t step = std::min<std::size_t>(256, bytes - done);
    if (getentropy(raw.data() + done, step) != 0) std::abort();
    done += step;
  }
  std::string token = base64_url(raw.data(), raw.size());
  // The raw bytes are the token too: they do not stay behind in freed memory.
  sodium_memzero(raw.data(), raw.size());
  return token;
}

}  // namespace kv

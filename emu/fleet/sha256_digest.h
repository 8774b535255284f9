// A SHA-256 taken over bytes as they pass, for a file streamed over the bus: the station's
// over what it sends, puxfleet's over what it receives.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

struct evp_md_ctx_st;

namespace emu::fleet {

class Sha256Digest {
 public:
  Sha256Digest();
  ~Sha256Digest();
  Sha256Digest(const Sha256Digest&) = delete;
  Sha256Digest& operator=(const Sha256Digest&) = delete;
  void Add(const void* data, std::size_t size);
  // The digest in lower-case hex; the object starts again afterwards.
  std::string Hex();

 private:
  evp_md_ctx_st* ctx_;
};

}  // namespace emu::fleet

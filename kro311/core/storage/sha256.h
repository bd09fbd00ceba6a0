// SHA-256 (FIPS 180-4): the digest the link cache keeps of the data a cached link was built
// from, so that a file whose name matches is used only for the same sources.
#ifndef KRO311_CORE_STORAGE_SHA256_H
#define KRO311_CORE_STORAGE_SHA256_H

#include <array>
#include <cstdint>
#include <span>

namespace kro {

using Sha256Digest = std::array<uint8_t, 32>;

class Sha256 {
  public:
    Sha256();
    void Update(std::span<const uint8_t> bytes);
    void Update(const void* bytes, size_t size) {
        Update(std::span<const uint8_t>(static_cast<const uint8_t*>(bytes), size));
    }
    // The digest of everything given; the hasher is spent afterwards.
    Sha256Digest Finish();

  private:
    void Block(const uint8_t* block);

    std::array<uint32_t, 8> state_;
    std::array<uint8_t, 64> pending_{};
    size_t pendingSize_ = 0;
    uint64_t totalBytes_ = 0;
};

} // namespace kro

#endif

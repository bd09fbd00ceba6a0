// SHA-256 (FIPS 180-4): the digest the link cache keeps of the data a cached link was built
// from, so that a file whose name matches is used only for the same sources.
#ifndef KRO311_CORE_STORAGE_SHA256_H
#define KRO311_CORE_STORAGE_SHA256_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kro {

using Sha256Digest = std::array<uint8_t, 32>;

// The block functions over whole 64-byte blocks: the portable form and the processor's SHA
// instructions (SHA-NI), which give the same state several times faster.
enum class Sha256Form {
    kPortable,
    kProcessor, // the SHA instructions where the processor has them, else the portable form
};

bool Sha256ProcessorFormAvailable();
// Runs `count` blocks of 64 bytes into the eight state words.
void Sha256Blocks(Sha256Form form, uint32_t state[8], const uint8_t* blocks, size_t count);

class Sha256 {
  public:
    // The processor's SHA instructions where it has them; the portable form gives the same
    // digest (the tests hold the two equal).
    explicit Sha256(Sha256Form form = Sha256Form::kProcessor);
    void Update(std::span<const uint8_t> bytes);
    void Update(const void* bytes, size_t size) {
        Update(std::span<const uint8_t>(static_cast<const uint8_t*>(bytes), size));
    }
    // The digest of everything given; the hasher is spent afterwards.
    Sha256Digest Finish();

  private:
    Sha256Form form_;
    std::array<uint32_t, 8> state_;
    std::array<uint8_t, 64> pending_{};
    size_t pendingSize_ = 0;
    uint64_t totalBytes_ = 0;
};

} // namespace kro

#endif

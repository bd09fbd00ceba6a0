// SHA-256 against the published test vectors, fed whole and in uneven pieces.
#include <gtest/gtest.h>

#include <string>

#include "kro311/core/storage/sha256.h"

namespace kro {
namespace {

// Writes the high half of each byte first, so 0xe3 gives "e3".
std::string Hex(const Sha256Digest& d) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : d) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// A null digest marks a message with no expected value here; its pieces are then compared only
// with the whole message's own digest.
struct Vector {
    std::string message;
    const char* digest;
};

TEST(Sha256, PublishedVectorsWholeAndInPieces) {
    const Vector vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // 55, 56 and 64 bytes: the padding's edges.
        {std::string(55, 'x'), nullptr},
        {std::string(56, 'x'), nullptr},
        {std::string(64, 'x'), nullptr},
    };
    // SHA-256 padding needs at least nine bytes, one marker and eight of length. 55 bytes fill a
    // 64-byte block exactly with it, while 56 push the padding into a second block.
    for (const Vector& v : vectors) {
        Sha256 whole;
        whole.Update(v.message.data(), v.message.size());
        const std::string expected = Hex(whole.Finish());
        if (v.digest != nullptr) {
            EXPECT_EQ(expected, v.digest) << v.message.size();
        }
        // Sizes just below, at and above the 64-byte block, and small ones that leave a partly
        // filled block between calls.
        for (size_t piece : {1u, 3u, 63u, 64u, 65u}) {
            Sha256 split;
            // min shortens the last piece. The empty message gets no Update at all, which must
            // equal one Update of zero bytes.
            for (size_t at = 0; at < v.message.size(); at += piece)
                split.Update(v.message.data() + at, std::min(piece, v.message.size() - at));
            EXPECT_EQ(Hex(split.Finish()), expected) << v.message.size() << " by " << piece;
        }
    }
}

} // namespace
} // namespace kro

// SHA-256 against the published test vectors, fed whole and in uneven pieces, by the portable
// block function and by the processor's SHA instructions; and the two forms equal on long runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kro311/core/storage/sha256.h"
#include "tests/core/sha256_hex.h"

namespace kro {
namespace {

using test::Sha256Hex;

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
    for (const Vector& v : vectors)
        for (Sha256Form form : {Sha256Form::kPortable, Sha256Form::kProcessor}) {
            Sha256 whole(form);
            whole.Update(v.message.data(), v.message.size());
            const std::string expected = Sha256Hex(whole.Finish());
            if (v.digest != nullptr) {
                EXPECT_EQ(expected, v.digest) << v.message.size();
            }
            for (size_t piece : {1u, 3u, 63u, 64u, 65u}) {
                Sha256 split(form);
                for (size_t at = 0; at < v.message.size(); at += piece)
                    split.Update(v.message.data() + at, std::min(piece, v.message.size() - at));
                EXPECT_EQ(Sha256Hex(split.Finish()), expected)
                    << v.message.size() << " by " << piece;
            }
        }
}

// Bytes of every value at lengths around block edges and a long run of many blocks in one call:
// the processor's form (where the processor has it) gives the portable digest.
TEST(Sha256, ProcessorFormGivesThePortableDigest) {
    if (!Sha256ProcessorFormAvailable()) GTEST_SKIP() << "no SHA instructions on this processor";
    std::vector<uint8_t> bytes(100000);
    uint32_t state = 7;
    for (uint8_t& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = uint8_t(state >> 24);
    }
    for (size_t length : {size_t(0), size_t(1), size_t(63), size_t(64), size_t(65), size_t(127),
                          size_t(128), size_t(129), size_t(4096), bytes.size()}) {
        Sha256 portable(Sha256Form::kPortable);
        Sha256 processor(Sha256Form::kProcessor);
        portable.Update(bytes.data(), length);
        processor.Update(bytes.data(), length);
        EXPECT_EQ(Sha256Hex(processor.Finish()), Sha256Hex(portable.Finish())) << length;
    }
}

} // namespace
} // namespace kro

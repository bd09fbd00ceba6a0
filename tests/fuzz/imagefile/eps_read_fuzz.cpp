// The EPS and DCS readers from a buffer stream: the identification picks EPS or DCS (plates
// inside the main file; separate plate files cannot be named from a stream); the ICC profile
// comments are also decoded on their own, since the open reaches them only after a readable
// raster.
#include "kro311/imagefile/eps/eps_icc_comments.h"
#include "tests/fuzz/image_read_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kro::test::ReadImageFromMemory(data, size, 3);
    kro::test::ReadImageFromMemory(data, size, 4);
    LibraryContext context{};
    std::vector<uint8_t> bytes(data, data + size);
    kro::Stream* stream = nullptr;
    kro::EpsIccProfile profile;
    kro::RunInFrame(&context, [&] {
        stream = kro::NewBufferStream(bytes.data(), int64_t(bytes.size()), &context);
        kro::ReadEpsIccProfileComments(stream, kro::StreamLength(stream), &profile, &context);
    });
    if (stream != nullptr) kro::CloseStream(stream, &context);
    return 0;
}

// The PSD reader from a buffer stream: the header, the layer records and channel tables, the
// global mask, then every row of the composite image and of every layer.
#include <vector>

#include "kro311/imagefile/psd/psd_state.h"
#include "kro311/imagefile/psd/psd_writer.h"
#include "tests/fuzz/image_read_harness.h"

namespace {

void ReadEveryLayer(const uint8_t* data, size_t size) {
    LibraryContext context{};
    std::vector<uint8_t> bytes(data, data + size);
    kro::Stream* stream = nullptr;
    if (!kro::RunInFrame(&context, [&] {
            stream = kro::NewBufferStream(bytes.data(), int64_t(bytes.size()), &context);
        }))
        return;
    ImageFile file{};
    file.callerStream = stream;
    ImageBufferDescriptor d{};
    if (!kro::RunInFrame(&context, [&] {
            kro::OpenImageFileForReading(nullptr, &d, &file, kro::kImageFormatPsd, &context);
        }))
        return;
    // A writer state prepared from the reader steps along with it.
    ImageFile writer{};
    writer.format = kro::kImageFormatPsd;
    kro::PrepareSubImageWriter(&file, &writer, d.channelCount, &context);
    ImageBufferDescriptor lines = d;
    ImageBufferDescriptor writerLines = d;
    for (int32_t image = 0; image < 64; ++image) {
        std::vector<std::vector<uint8_t>> rows(size_t(lines.channelCount));
        for (int32_t c = 0; c < lines.channelCount; ++c) {
            rows[size_t(c)].resize(size_t(lines.channel[c].lineStride) + 1);
            lines.channel[c].data = rows[size_t(c)].data();
        }
        lines.regionHeight = 1;
        for (int32_t y = 0; y < lines.fullHeight && y < 4096; ++y) {
            lines.regionY = y;
            if (kro::ReadImageFileLines(&file, &lines, &context) != 0) break;
        }
        int16_t stepped = 0;
        kro::AdvanceToNextSubImage(&file, &writer, &lines, &writerLines, &stepped, &context);
        if (stepped == 0) break;
    }
    if (writer.state != nullptr)
        kro::FreePsdState(static_cast<kro::PsdState*>(writer.state), false, &context);
    kro::CloseImageFileAfterReading(&file, &d, &context);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ReadEveryLayer(data, size);
    return 0;
}

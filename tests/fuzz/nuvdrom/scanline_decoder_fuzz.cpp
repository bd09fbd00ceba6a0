// Both scan-line decoders over arbitrary bytes. The input: a format byte (bit 0 the delta
// code, bit 1 colour, bit 2 the delta code's portable kernel), two bytes of samples per channel
// line, a byte of lines to ask for, a byte of the piece size the stream arrives in, then the
// stream. Decoding never reads past the fill, never answers more lines than asked, and leaves the
// fill within the buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "nuvdrom/drom_decompressor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    bool delta = (data[0] & 1) != 0;
    int channels = (data[0] & 2) != 0 ? 3 : 1;
    int samples = 1 + (data[1] | data[2] << 8) % 2048;
    int lines = 1 + data[3] % 16;
    size_t piece = 1 + data[4];
    const uint8_t* stream = data + 5;
    size_t left = size - 5;
    std::unique_ptr<ScanLineDecompressor> d;
    if (delta) {
        auto deltaCode = std::make_unique<DeltaCodeDecompressor>();
        if ((data[0] & 4) != 0) deltaCode->SelectKernel(DeltaCodeKernel::kPortable);
        d = std::move(deltaCode);
    } else {
        d = std::make_unique<ScanLineDecompressor>();
    }
    d->Init(static_cast<int>(std::max<size_t>(left, 64)), 1.0);
    if (!d->HasBuffer()) return 0;
    d->SetLineFormat(samples * channels, channels);
    std::vector<uint8_t> out(static_cast<size_t>(samples) * channels * lines);
    while (left > 0) {
        size_t n = std::min({piece, left, static_cast<size_t>(d->GetFreeSpace())});
        if (n == 0) break;
        std::memcpy(d->GetWritePointer(), stream, n);
        d->AddBytes(static_cast<int>(n));
        stream += n;
        left -= n;
        int decoded = d->DecodeLines(out.data(), lines);
        if (decoded < 0 || decoded > lines) std::abort();
        if (d->GetFill() < 0 || d->GetFill() > d->GetCapacity()) std::abort();
    }
    return 0;
}

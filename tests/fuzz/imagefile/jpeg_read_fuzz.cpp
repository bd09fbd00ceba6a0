// The JPEG reader from a buffer stream: the source manager, the APP13 resolution walk and every
// way libjpeg leaves through the error exit. A file that libjpeg decodes only with a warning or
// an error, as djpeg does, is never read whole with success.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

// after cstdio, which it needs
#include <jpeglib.h>

#include "tests/fuzz/image_read_harness.h"

namespace {

struct PlainErrors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void LeaveDecoding(j_common_ptr codec) {
    std::longjmp(reinterpret_cast<PlainErrors*>(codec->err)->jump, 1);
}

void Silent(j_common_ptr) {}

// Whether libjpeg's own decoding of every row, as djpeg runs it, ends without a warning or
// an error.
bool DecodesCleanly(const uint8_t* data, size_t size) {
    jpeg_decompress_struct codec{};
    PlainErrors errors{};
    codec.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = LeaveDecoding;
    errors.pub.output_message = Silent;
    std::vector<JSAMPLE> row;
    volatile bool clean = false;
    if (setjmp(errors.jump) == 0) {
        jpeg_create_decompress(&codec);
        codec.mem->max_memory_to_use = long(512) << 20;
        jpeg_mem_src(&codec, data, static_cast<unsigned long>(size));
        jpeg_read_header(&codec, TRUE);
        jpeg_start_decompress(&codec);
        row.resize(size_t(codec.output_width) * size_t(codec.output_components));
        while (codec.output_scanline < codec.output_height) {
            JSAMPROW rows[1] = {row.data()};
            jpeg_read_scanlines(&codec, rows, 1);
        }
        jpeg_finish_decompress(&codec);
        clean = errors.pub.num_warnings == 0;
    }
    jpeg_destroy_decompress(&codec);
    return clean;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const kro::test::MemoryRead read = kro::test::ReadImageFromMemory(data, size, 5);
    if (read.whole && !DecodesCleanly(data, size)) std::abort();
    return 0;
}

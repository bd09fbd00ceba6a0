// Every reader answers one code, 8, for a file of another format: a host that asks for the
// wrong format is told so, not that the file is damaged (6), missing (4) or of a kind not read
// (17).
#include <gtest/gtest.h>

#include <string>

#include "tests/imagefile/eps/eps_support.h"
#include "tests/imagefile/instance.h"

namespace kro::test {
namespace {

TEST(OtherFormat, EveryReaderAnswersEightForAFileOfAnotherFormat) {
    TestInstance kro;
    ASSERT_TRUE(kro);
    struct Written {
        const char* name;
        int32_t format;
    };
    // EPS and DCS are one family: a DCS file is an EPS file with plates.
    const Written files[] = {{"tiff", 0}, {"psd", 1}, {"sun", 2},
                             {"eps", 3},  {"dcs", 4}, {"jpeg", 5}};
    const auto family = [](int32_t format) { return format == 4 ? 3 : format; };
    for (const Written& w : files) {
        const uint32_t space = w.format == 4 ? color_space::kCMYK : color_space::kRGB;
        const int32_t channels = w.format == 4 ? 4 : 3;
        EpsImage image =
            EpsImage::Make(6, 4, channels, 8, space, [](int32_t x, int32_t y, int32_t c) {
                return uint32_t(x * 30 + y * 10 + c * 50);
            });
        EpsWrite how;
        how.format = w.format;
        const std::string path = kro.Folder() / w.name;
        WriteEpsFile(kro, path, image, how);
        ASSERT_EQ(how.close, 0) << w.name;
        for (const Written& reader : files) {
            SCOPED_TRACE(std::string(w.name) + " read as " + reader.name);
            ImageFile file{};
            ImageBufferDescriptor d{};
            const int32_t opened = kro->OpenImageRead(path.c_str(), &d, reader.format, &file);
            if (family(reader.format) == family(w.format)) {
                if (opened == 0) kro->CloseImageRead(&file, &d);
                continue;
            }
            EXPECT_EQ(opened, 1);
            EXPECT_EQ(kro->GetLastError(), kKroErrorNotSuitable);
        }
    }
}

} // namespace
} // namespace kro::test

// A link built from two profiles and saved (CreateLinkFile), loaded back with LoadObject: the
// file holds the link's grid, a Table4d, which converts through an Evaluator made of it (an
// 8-bit conversion asked of the grid itself is refused as of no evaluator, 13). The grid saved
// again in each form reloads to the same colours, and they are the two tags' chain within the
// rounding of 8-bit values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "kro311/core/storage/object_file.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/transform/evaluator.h"
#include "tests/objects/library_fixture.h"
#include "tests/profiles/icc/icc_test_profiles.h"

namespace kro {
namespace {

class LinkFileRoundTrip : public test::LibraryTest {
  protected:
    int32_t Code(int32_t answer) { return answer == 0 ? 0 : LastError(); }
    std::string WriteProfile(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = root_.Path() + name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    // The 8-bit colours of a 5 x 5 x 5 grid through an evaluator made of the link's grid.
    std::vector<uint8_t> Colours8(kroobject* grid) {
        test::Handle copy(kro_.get()), evaluator(kro_.get());
        EXPECT_EQ(kro_->CopyObject(grid, &copy.object), 0) << LastError();
        EXPECT_EQ(Code(kro311::Create(*kro_, kEvaluatorTypeId, &evaluator.object,
                                      kEvaluatorSourceKey, &copy.object)),
                  0);
        std::vector<uint8_t> colours;
        for (int i = 0; i < 125; ++i) {
            const uint8_t in[4] = {uint8_t(i % 5 * 63), uint8_t(i / 5 % 5 * 63),
                                   uint8_t(i / 25 * 63), 0};
            uint8_t out[4] = {};
            EXPECT_EQ(Code(kro_->ConvertColor8(&evaluator.object, in, out)), 0) << i;
            colours.insert(colours.end(), out, out + 3);
        }
        return colours;
    }
};

TEST_F(LinkFileRoundTrip, TheSavedLinkConvertsThroughAnEvaluatorInEachForm) {
    const std::string display = WriteProfile("display.icc", test::MatrixTrcProfile().Build());
    const std::string gamma = WriteProfile("gamma.icc", test::GammaDisplay(0x1cd));
    ASSERT_EQ(kro_->CreateLinkFile(display.c_str(), gamma.c_str(), "link"), 0) << LastError();
    test::Handle link(kro_.get());
    ASSERT_EQ(kro311::LoadObject(*kro_, &link.object, kObjectNameKey, "link", kObjectKindKey,
                                 kKindLinks, kFileFormKey, kFormBinary),
              0)
        << LastError();
    ASSERT_EQ(link.object.typeId, kTable4dTypeId);
    // The grid is no evaluator: a host makes one of it.
    const uint8_t in[4] = {10, 20, 30, 0};
    uint8_t out[4] = {};
    EXPECT_EQ(Code(kro_->ConvertColor8(&link.object, in, out)), kKroErrorBadArgument);
    const std::vector<uint8_t> colours = Colours8(&link.object);

    // The chain of the two tags the link was built from, in floats of 0 to 100.
    test::Handle source(kro_.get()), destination(kro_.get());
    ASSERT_EQ(kro_->LoadColorTag(3, display.c_str(), &source.object), 0) << LastError();
    ASSERT_EQ(kro_->LoadColorTag(3, gamma.c_str(), &destination.object), 0) << LastError();
    kroobject chain[2] = {source.object, destination.object};
    for (int i = 0; i < 125; ++i) {
        const float rgb[3] = {float(i % 5 * 63) / 2.55f, float(i / 5 % 5 * 63) / 2.55f,
                              float(i / 25 * 63) / 2.55f};
        float result[6] = {};
        ASSERT_EQ(kro_->EvaluateColorTagChain(2, chain, rgb, result), 0) << LastError();
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(colours[size_t(3 * i + c)], result[c] * 2.55f, 2.0) << i << " " << c;
    }

    for (int32_t form : {kFormBinary, kFormText}) {
        const std::string path = root_.Path() + "again.link";
        ASSERT_EQ(Code(kro311::SaveObject(*kro_, &link.object, kFileNameKey, path.c_str(),
                                          kFileFormKey, form)),
                  0)
            << form;
        test::Handle back(kro_.get());
        ASSERT_EQ(Code(kro311::LoadObject(*kro_, &back.object, kFileNameKey, path.c_str(),
                                          kFileFormKey, form)),
                  0)
            << form;
        EXPECT_EQ(back.object.flags, link.object.flags) << form;
        EXPECT_EQ(Colours8(&back.object), colours) << form;
    }
}

} // namespace
} // namespace kro

// Printer tags for the separation tests: Ghostscript's default CMYK profile imported as a tag,
// its black-generation settings and curves set in its describing ColorInfo and curve banks.
#ifndef KRO311_TESTS_PROFILEGEN_ORACLE_SEPARATION_SUPPORT_H
#define KRO311_TESTS_PROFILEGEN_ORACLE_SEPARATION_SUPPORT_H

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/profilegen/separation/curve_cubes.h"
#include "kro311/profilegen/separation/separation.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "kro311/profiles/icc/icc_import.h"
#include "tests/core/ci_run.h"
#include "tests/core/file_contents.h"
#include "tests/objects/library_fixture.h"
#include "tests/profiles/installed_profiles.h"

namespace kro::test {

// Reads an ICC profile file into a tag; the entry's answer (0 when it was read).
inline int32_t ImportProfileFile(kroobject* library, const char* path, kroobject* into) {
    const std::vector<uint8_t> bytes = FileBytes(path);
    return RunEntry(library->context, [&] {
        DeserializeColorTagProfile(library, bytes.data(), int64_t(bytes.size()), into);
    });
}

class PrinterTagTest : public LibraryTest {
  protected:
    void TearDown() override {
        ReleaseObject(&tag_, context());
        LibraryTest::TearDown();
    }
    // Imports the profile into tag_; false (after failing or skipping) when it is missing.
    bool ImportProfile(const char* path = kDefaultCmykProfile) {
        if (!std::filesystem::exists(path)) {
            if (InCi()) ADD_FAILURE() << path << " is not installed";
            return false;
        }
        EXPECT_EQ(ImportProfileFile(library_, path, &tag_), 0) << LastError();
        return Tag().tagInfo != nullptr;
    }
    ColorTagData& Tag() { return *ColorTagDataOf(&tag_); }
    uint32_t* Codes() { return Tag().tagInfo->modifierCodes; }
    void SetModifier(uint32_t code, uint32_t maxBlack, uint32_t maxTotal) {
        Codes()[0] = code;
        Codes()[2] = maxBlack;
        Codes()[3] = maxTotal;
    }
    // A curve of constant value in the black-generation bank's slot.
    void SetConstantBlackCurve(int slot, float value) {
        const float x[2] = {0.0f, 100.0f};
        const float y[2] = {value, value};
        ASSERT_EQ(RunEntry(context(),
                           [&] {
                               MakeCurveCube(&tag_, &Tag().curveBanks[kBlackCurveBank][slot],
                                             kCurveBankKeys[kBlackCurveBank], 0x103, 2, x, y);
                           }),
                  0)
            << LastError();
    }
    // Device values of a Lab colour through the tag (separated when the tag asks for it).
    std::vector<float> ToDevice(const float* lab) {
        float in[kColorTagResultFloats] = {lab[0], lab[1], lab[2]};
        std::vector<float> out(kColorTagResultFloats + 16, 0.0f);
        EXPECT_EQ(RunEntry(context(),
                           [&] {
                               EvaluateColorTag(&tag_, 0x1003, color_space::kLab, in,
                                                color_space::kCMYK, out.data());
                           }),
                  0)
            << LastError();
        out.resize(4);
        return out;
    }
    std::vector<float> ToLab(const std::vector<float>& cmyk) {
        float in[kColorTagResultFloats] = {cmyk[0], cmyk[1], cmyk[2], cmyk[3]};
        std::vector<float> out(kColorTagResultFloats, 0.0f);
        EXPECT_EQ(RunEntry(context(),
                           [&] {
                               EvaluateColorTag(&tag_, 0x1002, color_space::kCMYK, in,
                                                color_space::kLab, out.data());
                           }),
                  0)
            << LastError();
        out.resize(3);
        return out;
    }
    int32_t Run(const std::function<void()>& work) { return RunEntry(context(), work); }

    kroobject tag_{};
};

} // namespace kro::test

#endif

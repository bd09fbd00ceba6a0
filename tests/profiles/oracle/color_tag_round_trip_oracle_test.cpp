// Colour tags through every file the library writes and back, with Little CMS 2 as the judge.
// Each case imports a profile (installed, or made here with Little CMS), saves the tag in both
// object-file forms (the tag as one object; the single-object save form), loads each back and
// checks that it evaluates exactly as before in both directions. The first reload is written
// back as an ICC block (its profile is the one read, re-serialised), the second as an ICC file
// with its carried profile dropped first (so rebuilt from the tag). Both written profiles must be
// sound ICC v2 files (every element inside the file, on its boundary, sized as its content says,
// none overlapping another, the header's spaces the tag's); Little CMS builds every transform the
// original allowed from them, evaluates the re-serialised one as it does the original and the
// rebuilt one as we evaluate the tag (dE00 over a 9^n grid, both directions; the figures are
// printed).
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "kro311/profiles/icc/icc_build.h"
#include "tests/objects/library_fixture.h"
#include "tests/profiles/installed_profiles.h"
#include "tests/profiles/oracle/written_profile_support.h"
#include "tools/setup_file/setup_file_writer.h"

namespace kro {
namespace {

namespace cs = color_space;
using namespace test::written;
using test::InCi;
using test::Sig;
using E = IccSideEncoding;

constexpr int32_t kGridSide = 9;
constexpr double kInGamut = 1.0; // dE00 of a Lab colour and our device answer's own Lab
constexpr const char* kNamedColourNames[] = {"Signal red", "Ocean", "Moss", "Sand", "Ink"};
// A name is asked for whole: prefix, root name and suffix with a space between.
constexpr const char* kNamedPrefix = "KRO";
constexpr const char* kNamedSuffix = "T";

// The bytes of a profile Little CMS made; the profile is closed.
std::vector<uint8_t> SavedAndClosed(cmsHPROFILE p) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(p, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(p, bytes.data(), &size);
    cmsCloseProfile(p);
    return bytes;
}

// A scanner profile: sRGB's primaries and curve under the input device class.
std::vector<uint8_t> LittleCmsScanner() {
    cmsHPROFILE p = cmsCreate_sRGBProfile();
    cmsSetProfileVersion(p, 2.1);
    cmsSetDeviceClass(p, cmsSigInputClass);
    return SavedAndClosed(p);
}

// A named-colour profile of a few CMYK colours with their Lab values.
std::vector<uint8_t> LittleCmsNamedColours() {
    cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(p, 2.1);
    cmsSetDeviceClass(p, cmsSigNamedColorClass);
    // No device space: the colours are known by their names.
    cmsSetColorSpace(p, cmsColorSpaceSignature(0));
    cmsSetPCS(p, cmsSigLabData);
    cmsNAMEDCOLORLIST* list = cmsAllocNamedColorList(nullptr, 5, 4, kNamedPrefix, kNamedSuffix);
    const double lab[5][3] = {
        {48, 70, 45}, {40, -10, -45}, {52, -30, 35}, {80, 5, 25}, {12, 1, -3}};
    for (int i = 0; i < 5; ++i) {
        const cmsCIELab l{lab[i][0], lab[i][1], lab[i][2]};
        cmsUInt16Number pcs[3], colorant[cmsMAXCHANNELS] = {};
        cmsFloat2LabEncodedV2(pcs, &l);
        for (int k = 0; k < 4; ++k)
            colorant[k] = cmsUInt16Number((i * 4 + k) * 3000 % 65536);
        cmsAppendNamedColor(list, kNamedColourNames[i], pcs, colorant);
    }
    cmsWriteTag(p, cmsSigNamedColor2Tag, list);
    cmsFreeNamedColorList(list);
    cmsMLU* desc = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(desc, "en", "US", "Round-trip named colours");
    cmsWriteTag(p, cmsSigProfileDescriptionTag, desc);
    cmsMLUfree(desc);
    return SavedAndClosed(p);
}

struct RoundTripCase {
    const char* name;
    const char* path;               // an installed profile, or null
    std::vector<uint8_t> (*make)(); // otherwise the profile made here
    uint32_t forward;               // our direction codes, 0 where the tag has none
    uint32_t backward;
    double rebuiltMean, rebuiltMax; // Little CMS on the rebuilt profile against ours
};

// The colours a case evaluates: device (or Lab) inputs on a 9^n grid, or the colour names.
struct Colour {
    float in[kColorTagResultFloats] = {};
};

// The written profile's structure: header and every element where the format puts it.
// A re-serialised profile keeps the original's version, date and flags; a rebuilt one is
// version 2, without flags, dated.
void ExpectSoundProfile(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& original,
                        bool rebuilt, const std::string& what) {
    SCOPED_TRACE(what);
    auto word = [&](const std::vector<uint8_t>& b, size_t at) {
        return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 |
               b[at + 3];
    };
    auto half = [&](size_t at) { return uint32_t(bytes[at] << 8 | bytes[at + 1]); };
    ASSERT_GE(bytes.size(), 132u);
    EXPECT_EQ(word(bytes, 0), bytes.size());
    EXPECT_EQ(word(bytes, 36), Sig("acsp"));
    EXPECT_EQ(word(bytes, 12), word(original, 12)) << "device class";
    EXPECT_EQ(word(bytes, 16), word(original, 16)) << "colour space";
    EXPECT_EQ(word(bytes, 20), word(original, 20)) << "PCS";
    if (rebuilt) {
        EXPECT_EQ(word(bytes, 8) >> 24, 2u) << "version";
        EXPECT_EQ(word(bytes, 44), 0u) << "flags";
        const uint32_t year = half(24), month = half(26), day = half(28);
        EXPECT_GT(year, 1970u);
        EXPECT_TRUE(month >= 1 && month <= 12 && day >= 1 && day <= 31) << month << "/" << day;
    } else {
        for (size_t at : {8, 24, 28, 32, 44})
            EXPECT_EQ(word(bytes, at), word(original, at)) << "header word at " << at;
    }
    const uint32_t count = word(bytes, 128);
    ASSERT_LE(132 + 12 * uint64_t(count), bytes.size());
    struct Element {
        uint32_t signature, offset, size;
    };
    std::vector<Element> elements;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = 132 + 12 * size_t(i);
        const Element e{word(bytes, at), word(bytes, at + 4), word(bytes, at + 8)};
        const std::string tag = Name(e.signature);
        ASSERT_GE(e.offset, 132 + 12 * count) << tag;
        ASSERT_EQ(e.offset % 4, 0u) << tag;
        ASSERT_GE(e.size, 12u) << tag;
        ASSERT_LE(uint64_t(e.offset) + e.size, bytes.size()) << tag << " runs past the end";
        elements.push_back(e);
        // The size the content gives, for the element types whose content says it.
        const uint32_t type = word(bytes, e.offset);
        const size_t body = e.offset + 8;
        uint64_t expected = 0;
        if (type == Sig("mft2")) {
            const uint64_t in = bytes[body], out = bytes[body + 1], g = bytes[body + 2];
            const uint64_t m = half(body + 40), p = half(body + 42);
            uint64_t cells = out;
            for (uint64_t k = 0; k < in; ++k)
                cells *= g;
            expected = 52 + 2 * (cells + p * out + m * in);
        } else if (type == Sig("curv")) {
            expected = 12 + 2 * uint64_t(word(bytes, body));
        } else if (type == Sig("XYZ ")) {
            expected = 20;
        } else if (type == Sig("sig ")) {
            expected = 12;
        } else if (type == Sig("dtim")) {
            expected = 20;
        } else if (type == Sig("text")) {
            const auto* text = reinterpret_cast<const char*>(bytes.data() + body);
            expected = 8 + strnlen(text, e.size - 8) + 1;
        } else if (type == Sig("ncl2")) {
            expected = 84 + uint64_t(word(bytes, body + 4)) * (38 + 2 * word(bytes, body + 8));
        } else if (type == Sig("desc")) {
            // The ASCII part, the empty Unicode and ScriptCode parts, at most a word of padding.
            const uint64_t least = 8 + 4 + uint64_t(word(bytes, body)) + 8 + 3 + 67;
            EXPECT_GE(e.size, least) << tag;
            EXPECT_LT(e.size, least + 8) << tag;
        }
        if (expected != 0) {
            EXPECT_EQ(e.size, expected) << tag << " of type " << Name(type);
        }
    }
    // Elements are either one (same offset and size) or apart.
    for (size_t i = 0; i < elements.size(); ++i)
        for (size_t j = i + 1; j < elements.size(); ++j) {
            const Element &a = elements[i], &b = elements[j];
            if (a.offset == b.offset) {
                EXPECT_EQ(a.size, b.size) << Name(a.signature) << " " << Name(b.signature);
                continue;
            }
            EXPECT_TRUE(a.offset + a.size <= b.offset || b.offset + b.size <= a.offset)
                << Name(a.signature) << " overlaps " << Name(b.signature);
        }
}

class ColorTagRoundTripOracle : public test::LibraryTest,
                                public ::testing::WithParamInterface<RoundTripCase> {
  protected:
    void TearDown() override {
        for (kroobject* h : {&tag_, &objectForm_, &saveForm_, &reread_, &block_})
            ReleaseObject(h, context());
        test::LibraryTest::TearDown();
    }
    std::string Place(const std::string& name) { return root_ / name; }
    std::vector<uint8_t> Bytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Every colour of the case through a tag in one direction (code 0: none).
    std::vector<std::vector<float>> Evaluate(kroobject* tag, uint32_t code,
                                             const std::vector<Colour>& colours, uint32_t inSpace,
                                             uint32_t outSpace) {
        std::vector<std::vector<float>> results;
        if (code == 0) return results;
        // Locked, as the interface's evaluations hold it: a name is looked up in locked data.
        EXPECT_EQ(kro311::SetAttributes(*kro_, tag, kKroKeyObjectLock, 1), 0) << LastError();
        EXPECT_EQ(RunEntry(context(),
                           [&] {
                               for (const Colour& c : colours) {
                                   Colour work = c;
                                   float out[kColorTagResultFloats] = {};
                                   EvaluateColorTag(tag, code, inSpace, work.in, outSpace, out);
                                   results.emplace_back(out, out + 4);
                               }
                           }),
                  0)
            << LastError();
        EXPECT_EQ(kro311::SetAttributes(*kro_, tag, kKroKeyObjectLock, 0), 0) << LastError();
        return results;
    }
    kroobject tag_{}, objectForm_{}, saveForm_{}, reread_{}, block_{};
};

// One colour per point of a grid of `side` points on each of `axes` axes, the last axis
// fastest; `at` gives the colour of a point's indices.
std::vector<Colour> GridColours(int32_t axes, int32_t side,
                                const std::function<Colour(const std::vector<int32_t>&)>& at) {
    std::vector<Colour> colours;
    std::vector<int32_t> index(size_t(axes), 0);
    for (bool more = true; more;) {
        colours.push_back(at(index));
        more = false;
        for (int32_t k = axes - 1; k >= 0 && !more; --k) {
            if (++index[size_t(k)] < side)
                more = true;
            else
                index[size_t(k)] = 0;
        }
    }
    return colours;
}

// The inputs of a 9^n grid over a space: device percent, or Lab.
std::vector<Colour> RoundTripGrid(uint32_t space) {
    const bool lab = space == cs::kLab;
    const int32_t channels = ChannelCountOfSpace(space);
    return GridColours(channels, kGridSide, [&](const std::vector<int32_t>& index) {
        Colour c;
        for (int32_t k = 0; k < channels; ++k) {
            const float t = float(index[size_t(k)]) / float(kGridSide - 1);
            c.in[k] = !lab || k == 0 ? 100.0f * t : -128.0f + 255.0f * t;
        }
        return c;
    });
}

// The inputs, in our units (percent or Lab), at the nodes of a written lut's grid, 9 per axis:
// every node of a 9-node grid, every second of 17, every fourth of 33. There the lut holds our
// values, so the two engines must agree; between nodes each interpolates in its own way.
std::vector<Colour> LutNodeGrid(const Written& w, uint32_t lut, E side) {
    const uint32_t at = w.tags.at(lut).first;
    const int32_t inputs = w.bytes[at + 8], g = w.bytes[at + 10];
    const int32_t step = (g - 1) % (kGridSide - 1) == 0 ? (g - 1) / (kGridSide - 1) : 1;
    return GridColours(inputs, (g - 1) / step + 1, [&](const std::vector<int32_t>& index) {
        Colour c;
        for (int32_t k = 0; k < inputs; ++k)
            c.in[k] = float(Decode(side, k, NodeInput(w, lut, k, index[size_t(k)] * step)));
        if (side == E::Xyz) ConvertPcsColor(cs::kXYZ, c.in, cs::kLab, c.in);
        return c;
    });
}

// The lut Little CMS takes for an intent: the intent's own, or the perceptual one.
uint32_t LutForIntent(const Written& w, const char* prefix, cmsUInt32Number intent) {
    const std::string own = prefix + std::to_string(intent == 1 ? 1 : intent == 2 ? 2 : 0);
    if (w.tags.count(test::SignatureOf(own.c_str())) != 0) return test::SignatureOf(own.c_str());
    const std::string first = std::string(prefix) + "0";
    return w.tags.count(test::SignatureOf(first.c_str())) != 0 ? test::SignatureOf(first.c_str())
                                                               : 0;
}

// The Little CMS pixel type of our colours in a space and the scale of one of our units in it.
cmsUInt32Number RoundTripPixelType(uint32_t space, double* scale) {
    *scale = 1.0;
    switch (space) {
    case cs::kRGB:
        *scale = 0.01;
        return TYPE_RGB_FLT;
    case cs::kCMYK:
        return TYPE_CMYK_FLT;
    case cs::kLab:
        return TYPE_Lab_FLT;
    default:
        return 0;
    }
}

// One colour through Little CMS, ours in and out (percent or Lab).
std::vector<float> ThroughLittleCms(cmsHTRANSFORM t, const float* in, int32_t inputs,
                                    double inScale, int32_t outputs, double outScale) {
    float a[8] = {}, b[8] = {};
    for (int32_t k = 0; k < inputs; ++k)
        a[k] = float(in[k] * inScale);
    cmsDoTransform(t, a, b, 1);
    std::vector<float> out(4, 0.0f);
    for (int32_t k = 0; k < outputs; ++k)
        out[size_t(k)] = float(b[k] / outScale);
    return out;
}

// Lab colours compared within the range a Lab float carries through Little CMS: past L 100 and
// a, b 127 (values a 16-bit Lab table can hold) it gives the edge.
double RoundTripDeltaE(const float* x, const float* y) {
    auto edge = [](const float* v) {
        return cmsCIELab{std::clamp(double(v[0]), 0.0, 100.0),
                         std::clamp(double(v[1]), -128.0, 127.0),
                         std::clamp(double(v[2]), -128.0, 127.0)};
    };
    const cmsCIELab a = edge(x), b = edge(y);
    return cmsCIE2000DeltaE(&a, &b, 1, 1, 1);
}

TEST_P(ColorTagRoundTripOracle, SurvivesTagFilesAndIccRewrites) {
    const RoundTripCase& c = GetParam();
    const std::string name = c.name;
    // A named-colour tag builds its ColorBook index from the setup file's grid.
    if (name == "named_colours") {
        ASSERT_EQ(setup_file::SaveColorBookGrid(library_, 16, false), 0);
    }
    std::vector<uint8_t> original;
    std::string source;
    if (c.path != nullptr) {
        if (!std::filesystem::exists(c.path)) {
            if (InCi()) FAIL() << c.path << " is not installed";
            GTEST_SKIP() << c.path << " is not installed";
        }
        source = c.path;
        original = Bytes(source);
    } else {
        original = c.make();
        source = Place(name + ".icc");
        std::ofstream(source, std::ios::binary)
            .write(reinterpret_cast<const char*>(original.data()),
                   std::streamsize(original.size()));
    }
    ASSERT_EQ(kro_->LoadColorTag(3, source.c_str(), &tag_), 0) << LastError();
    const ColorTagData* d = ColorTagDataOf(&tag_);
    const bool named = d->signalSpace == cs::kColorName;
    const bool abstract = (c.forward & 0xF) == direction_code::kPcs2Pcs;
    const uint32_t device = abstract ? cs::kLab : d->signalSpace;

    // The colours: the device grid and the Lab grid, or the names.
    std::vector<Colour> forwardIn, backwardIn;
    if (named) {
        for (const char* colourName : kNamedColourNames) {
            Colour colour;
            const std::string whole =
                std::string(kNamedPrefix) + " " + colourName + " " + kNamedSuffix;
            ASSERT_LT(whole.size(), sizeof colour.in);
            std::memcpy(colour.in, whole.data(), whole.size());
            forwardIn.push_back(colour);
        }
    } else {
        forwardIn = RoundTripGrid(device);
        if (c.backward != 0) backwardIn = RoundTripGrid(cs::kLab);
    }
    const uint32_t forwardFrom = device, forwardTo = cs::kLab;
    auto forwardOf = [&](kroobject* t, const std::vector<Colour>& in) {
        return Evaluate(t, c.forward, in, forwardFrom, forwardTo);
    };
    auto backwardOf = [&](kroobject* t, const std::vector<Colour>& in) {
        return Evaluate(t, c.backward, in, cs::kLab, device);
    };
    const auto before = forwardOf(&tag_, forwardIn), beforeBack = backwardOf(&tag_, backwardIn);
    ASSERT_FALSE(before.empty());

    // Both object-file forms, loaded back from the tag folder.
    ASSERT_EQ(kro311::SaveObject(*kro_, &tag_, kObjectNameKey, (name + ".obj").c_str(),
                                 kObjectKindKey, kKindTags, kFileFormKey, kFormBinary),
              0)
        << LastError();
    ASSERT_EQ(kro_->SaveObjectAs(&tag_, 5, (name + ".tag").c_str()), 0) << LastError();
    ASSERT_EQ(kro_->LoadColorTag(0, (name + ".obj").c_str(), &objectForm_), 0) << LastError();
    ASSERT_EQ(kro_->LoadColorTag(0, (name + ".tag").c_str(), &saveForm_), 0) << LastError();
    for (auto [form, reloaded] : {std::pair{"object form", &objectForm_},
                                  std::pair{"single-object save form", &saveForm_}}) {
        SCOPED_TRACE(form);
        const ColorTagData* r = ColorTagDataOf(reloaded);
        EXPECT_EQ(r->deviceClass, d->deviceClass);
        EXPECT_EQ(r->signalSpace, d->signalSpace);
        EXPECT_EQ(r->signal2Pcs.space, d->signal2Pcs.space);
        EXPECT_EQ(r->pcs2Signal.space, d->pcs2Signal.space);
        EXPECT_EQ(r->pcs2Pcs.space, d->pcs2Pcs.space);
        const auto after = forwardOf(reloaded, forwardIn);
        const auto afterBack = backwardOf(reloaded, backwardIn);
        ASSERT_EQ(after.size(), before.size());
        ASSERT_EQ(afterBack.size(), beforeBack.size());
        for (size_t i = 0; i < before.size(); ++i)
            for (size_t k = 0; k < 3; ++k)
                ASSERT_NEAR(after[i][k], before[i][k], 1e-3) << "forward colour " << i;
        for (size_t i = 0; i < beforeBack.size(); ++i)
            for (size_t k = 0; k < 4; ++k)
                ASSERT_NEAR(afterBack[i][k], beforeBack[i][k], 1e-3) << "backward colour " << i;
    }

    // The object form keeps the profile read; written again it is the same profile.
    ASSERT_EQ(kro_->ConvertColorTagToIccBlock(&objectForm_, &block_), 0) << LastError();
    const auto* blockBytes = static_cast<const uint8_t*>(block_.data);
    const std::vector<uint8_t> reserialised(blockBytes, blockBytes + block_.dataSize);
    ExpectSoundProfile(reserialised, original, false, name + " re-serialised");
    // The single-object form carries the profile read as well; without it, writing the tag
    // builds a profile from the tag's members, which is what is judged here.
    ReleaseObject(&ColorTagDataOf(&saveForm_)->profile, context());
    const std::string rebuiltPath = Place(name + "-rebuilt.icc");
    ASSERT_EQ(kro_->SaveObjectAs(&saveForm_, 3, rebuiltPath.c_str()), 0) << LastError();
    const std::vector<uint8_t> rebuilt = Bytes(rebuiltPath);
    ExpectSoundProfile(rebuilt, original, true, name + " rebuilt");
    ReleaseObject(&block_, context());
    ASSERT_EQ(kro_->ConvertColorTagToIccBlock(&saveForm_, &block_), 0) << LastError();
    // The block and the file of one tag are one profile; only the tag carried in the private
    // element may differ, by the time each write stamps on it.
    std::vector<uint8_t> blockBytesOfTag(static_cast<const uint8_t*>(block_.data),
                                         static_cast<const uint8_t*>(block_.data) +
                                             block_.dataSize);
    ASSERT_EQ(blockBytesOfTag.size(), rebuilt.size());
    const Written rebuiltTags(rebuiltPath);
    if (rebuiltTags.tags.count(Sig("kelm")) != 0) {
        const auto [offset, size] = rebuiltTags.tags.at(Sig("kelm"));
        std::copy(rebuilt.begin() + offset, rebuilt.begin() + offset + size,
                  blockBytesOfTag.begin() + offset);
    }
    EXPECT_EQ(blockBytesOfTag, rebuilt) << "the block and the file of one tag";
    // Read again, the rebuilt profile gives the tag it carries.
    ASSERT_EQ(kro_->LoadColorTag(3, rebuiltPath.c_str(), &reread_), 0) << LastError();
    EXPECT_EQ(forwardOf(&reread_, forwardIn), forwardOf(&saveForm_, forwardIn));
    EXPECT_EQ(backwardOf(&reread_, backwardIn), backwardOf(&saveForm_, backwardIn));

    // Little CMS on the three profiles.
    cmsHPROFILE theirs = cmsOpenProfileFromMem(original.data(), cmsUInt32Number(original.size()));
    cmsHPROFILE again =
        cmsOpenProfileFromMem(reserialised.data(), cmsUInt32Number(reserialised.size()));
    cmsHPROFILE ours = cmsOpenProfileFromMem(rebuilt.data(), cmsUInt32Number(rebuilt.size()));
    ASSERT_NE(theirs, nullptr);
    ASSERT_NE(again, nullptr) << name << ": Little CMS refuses the re-serialised profile";
    ASSERT_NE(ours, nullptr) << name << ": Little CMS refuses the rebuilt profile";
    // A version 2 Lab profile: with a version 4 one Little CMS adds black point compensation
    // to perceptual transforms, which our evaluation has not.
    cmsHPROFILE lab = cmsCreateLab2Profile(cmsD50_xyY());
    if (named) {
        // Names to Lab by colour index; the device values come back with each name.
        auto* list = static_cast<cmsNAMEDCOLORLIST*>(cmsReadTag(ours, cmsSigNamedColor2Tag));
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(cmsNamedColorCount(list), std::size(kNamedColourNames));
        Stats stats;
        for (size_t i = 0; i < std::size(kNamedColourNames); ++i) {
            char text[256], prefix[33], suffix[33];
            cmsUInt16Number pcs[3], colorant[cmsMAXCHANNELS];
            ASSERT_TRUE(
                cmsNamedColorInfo(list, cmsUInt32Number(i), text, prefix, suffix, pcs, colorant));
            EXPECT_STREQ(text, kNamedColourNames[i]);
            cmsCIELab l;
            cmsLabEncoded2FloatV2(&l, pcs);
            const float theirsLab[3] = {float(l.L), float(l.a), float(l.b)};
            stats.Add(RoundTripDeltaE(theirsLab, before[i].data()));
        }
        std::printf("%s names to Lab (rebuilt, Little CMS vs ours): mean dE00 %.4f, max %.4f "
                    "over %lld\n",
                    name.c_str(), stats.Mean(), stats.max, static_cast<long long>(stats.n));
        EXPECT_LT(stats.max, 0.1) << name;
    } else {
        double deviceScale = 0;
        const cmsUInt32Number deviceType = RoundTripPixelType(device, &deviceScale);
        ASSERT_NE(deviceType, 0u) << name;
        const int32_t channels = ChannelCountOfSpace(device);
        // Every transform the original allows, from both written profiles.
        for (cmsUInt32Number intent = 0; intent < 4; ++intent)
            for (cmsUInt32Number direction : {LCMS_USED_AS_INPUT, LCMS_USED_AS_OUTPUT}) {
                if (!cmsIsIntentSupported(theirs, intent, direction)) continue;
                for (cmsHPROFILE p : {again, ours}) {
                    const bool input = direction == LCMS_USED_AS_INPUT;
                    cmsHTRANSFORM t =
                        input ? cmsCreateTransform(p, deviceType, lab, TYPE_Lab_FLT, intent, 0)
                              : cmsCreateTransform(lab, TYPE_Lab_FLT, p, deviceType, intent, 0);
                    EXPECT_NE(t, nullptr)
                        << name << (p == ours ? " rebuilt" : " re-serialised") << " intent "
                        << intent << (input ? " to Lab" : " from Lab");
                    if (t != nullptr) cmsDeleteTransform(t);
                }
            }
        const cmsUInt32Number intent =
            (c.forward & 0xF000) == 0x2000 ? INTENT_RELATIVE_COLORIMETRIC : INTENT_PERCEPTUAL;
        // Device colours compared as the Lab colours our own tag gives them.
        auto deviceDeltaE = [&](const std::vector<float>& x, const std::vector<float>& y) {
            std::vector<Colour> pair(2);
            std::copy(x.begin(), x.end(), pair[0].in);
            std::copy(y.begin(), y.end(), pair[1].in);
            const auto lab2 = Evaluate(&saveForm_, c.forward, pair, device, cs::kLab);
            return RoundTripDeltaE(lab2[0].data(), lab2[1].data());
        };
        // Out of gamut a matrix profile's inverse clips in other places than ours does: the
        // Lab colours held to the bound are those our own device answer gives back within
        // dE00 1.
        std::vector<double> backLab;
        if (c.backward != 0) {
            std::vector<Colour> answers(backwardIn.size());
            for (size_t i = 0; i < backwardIn.size(); ++i)
                std::copy(beforeBack[i].begin(), beforeBack[i].end(), answers[i].in);
            const auto again = Evaluate(&saveForm_, c.forward, answers, device, cs::kLab);
            for (size_t i = 0; i < backwardIn.size(); ++i)
                backLab.push_back(RoundTripDeltaE(again[i].data(), backwardIn[i].in));
        }
        struct Judged {
            const char* what;
            cmsHPROFILE profile;
            cmsHPROFILE reference; // null: our evaluation
        };
        // The rebuilt profile is judged at its luts' nodes where it has luts.
        const Written& written = rebuiltTags;
        const uint32_t forwardLut = LutForIntent(written, "A2B", intent);
        const uint32_t backwardLut = LutForIntent(written, "B2A", intent);
        const std::vector<Colour> forwardNodes =
            forwardLut != 0 ? LutNodeGrid(written, forwardLut, IccSideEncodingOf(written.Word(16)))
                            : forwardIn;
        const std::vector<Colour> backwardNodes =
            backwardLut != 0
                ? LutNodeGrid(written, backwardLut, IccSideEncodingOf(written.Word(20)))
                : backwardIn;
        const auto oursAtNodes = forwardOf(&saveForm_, forwardNodes);
        const auto oursBackAtNodes = backwardOf(&saveForm_, backwardNodes);
        for (const Judged& j :
             {Judged{"re-serialised vs original, both by Little CMS", again, theirs},
              Judged{"rebuilt by Little CMS vs ours", ours, nullptr}}) {
            const bool same = j.reference != nullptr;
            const std::vector<Colour>& forwardAt = same ? forwardIn : forwardNodes;
            const std::vector<Colour>& backwardAt = same ? backwardIn : backwardNodes;
            Stats forward, backward, inGamut;
            cmsHTRANSFORM to =
                cmsCreateTransform(j.profile, deviceType, lab, TYPE_Lab_FLT, intent, 0);
            ASSERT_NE(to, nullptr) << name << " " << j.what;
            cmsHTRANSFORM toReference =
                j.reference != nullptr
                    ? cmsCreateTransform(j.reference, deviceType, lab, TYPE_Lab_FLT, intent, 0)
                    : nullptr;
            for (size_t i = 0; i < forwardAt.size(); ++i) {
                const auto x = ThroughLittleCms(to, forwardAt[i].in, channels, deviceScale, 3, 1.0);
                const auto y = same ? ThroughLittleCms(toReference, forwardAt[i].in, channels,
                                                       deviceScale, 3, 1.0)
                                    : oursAtNodes[i];
                forward.Add(RoundTripDeltaE(x.data(), y.data()));
            }
            cmsDeleteTransform(to);
            if (toReference != nullptr) cmsDeleteTransform(toReference);
            if (c.backward != 0 && cmsIsIntentSupported(theirs, intent, LCMS_USED_AS_OUTPUT)) {
                cmsHTRANSFORM from =
                    cmsCreateTransform(lab, TYPE_Lab_FLT, j.profile, deviceType, intent, 0);
                ASSERT_NE(from, nullptr) << name << " " << j.what;
                cmsHTRANSFORM fromReference =
                    j.reference != nullptr
                        ? cmsCreateTransform(lab, TYPE_Lab_FLT, j.reference, deviceType, intent, 0)
                        : nullptr;
                for (size_t i = 0; i < backwardAt.size(); ++i) {
                    const auto x =
                        ThroughLittleCms(from, backwardAt[i].in, 3, 1.0, channels, deviceScale);
                    const auto y = same ? ThroughLittleCms(fromReference, backwardAt[i].in, 3, 1.0,
                                                           channels, deviceScale)
                                        : oursBackAtNodes[i];
                    const double e = deviceDeltaE(x, y);
                    backward.Add(e);
                    // A lut holds our clipped answer at its nodes; a matrix profile's inverse
                    // clips elsewhere, so there only colours inside the gamut are held.
                    if (same || backwardLut != 0 || backLab[i] < kInGamut) inGamut.Add(e);
                }
                cmsDeleteTransform(from);
                if (fromReference != nullptr) cmsDeleteTransform(fromReference);
            }
            std::printf("%s %s: device to Lab mean dE00 %.4f, max %.4f over %lld; Lab to "
                        "device mean %.4f, max %.4f over %lld, in gamut mean %.4f, max %.4f "
                        "over %lld\n",
                        name.c_str(), j.what, forward.Mean(), forward.max,
                        static_cast<long long>(forward.n), backward.Mean(), backward.max,
                        static_cast<long long>(backward.n), inGamut.Mean(), inGamut.max,
                        static_cast<long long>(inGamut.n));
            // The re-serialised profile is the original; the rebuilt one holds our values.
            EXPECT_LT(forward.Mean(), same ? 0.001 : c.rebuiltMean) << name << " " << j.what;
            EXPECT_LT(forward.max, same ? 0.001 : c.rebuiltMax) << name << " " << j.what;
            EXPECT_LT(inGamut.Mean(), same ? 0.001 : c.rebuiltMean) << name << " " << j.what;
            EXPECT_LT(inGamut.max, same ? 0.001 : c.rebuiltMax) << name << " " << j.what;
        }
    }
    cmsCloseProfile(lab);
    cmsCloseProfile(ours);
    cmsCloseProfile(again);
    cmsCloseProfile(theirs);
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, ColorTagRoundTripOracle,
    ::testing::Values(
        RoundTripCase{"sRGB_monitor", test::kSrgbProfile, nullptr, 0x2002, 0x2003, 0.1, 0.1},
        RoundTripCase{"default_cmyk", test::kDefaultCmykProfile, nullptr, 0x1002, 0x1003, 0.1, 0.1},
        RoundTripCase{"ps_cmyk", test::kPostScriptCmykProfile, nullptr, 0x1002, 0x1003, 0.1, 0.1},
        RoundTripCase{"CineLogCurve_abstract", test::kCineLogCurveProfile, nullptr, 0x1004, 0, 0.1,
                      0.1},
        // Near black the RGB lut's 256-entry input tables place its nodes within a table step.
        RoundTripCase{"scanner", nullptr, LittleCmsScanner, 0x2002, 0, 0.1, 0.15},
        RoundTripCase{"named_colours", nullptr, LittleCmsNamedColours, 0x1002, 0, 0.1, 0.1}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kro

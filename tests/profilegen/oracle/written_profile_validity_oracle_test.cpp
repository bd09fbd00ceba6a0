// One tag of every class a host builds or imports, written as an ICC profile on every road a
// profile is written by: straight from the tag, from its copy, and from its reload out of a tag
// file, a text object file and its own profile. Every profile written is version 2 whole (the
// test's own ICC.1 check: header, illuminant, tag table, the tags its class requires, each tag's
// type), Little CMS opens it from its bytes, makes the transforms its class offers (device to
// Lab and back, Lab through an abstract profile, a named colour's index to Lab) and answers
// finite colours through them. A road may refuse a tag with a code; a profile written with 0
// that any reader would refuse is what fails.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/profilegen/printer/separation_parameters.h"
#include "tests/address_sanitizer.h"
#include "tests/core/ci_run.h"
#include "tests/profilegen/printer/printer_rebuild_fixture.h"
#include "tests/profiles/colortag/color_tag_generator.h"
#include "tests/profiles/icc/icc_v2_check.h"

namespace kro::test {
namespace {

namespace cs = color_space;

// The roads a profile is written by.
enum class Road { Direct, Copy, TagFile, TextFile, Profile };
constexpr Road kRoads[] = {Road::Direct, Road::Copy, Road::TagFile, Road::TextFile, Road::Profile};
const char* RoadName(Road road) {
    switch (road) {
    case Road::Direct:
        return "direct";
    case Road::Copy:
        return "copy";
    case Road::TagFile:
        return "tag file";
    case Road::TextFile:
        return "text object file";
    case Road::Profile:
        break;
    }
    return "its profile";
}

class WrittenProfileValidity : public PrinterRebuildTest {
  public:
    KROInstance* Kro() { return kro_.get(); }
    std::string LinkPath() { return root_.Path() + "link.icc"; }
    LibraryContext* Context() { return context(); }
    void WithSetupFile() { WriteSetupFile(); }
    // The IT8.7/3 printer built whole, by the unspecified or the analytical method.
    bool BuiltPrinter(bool analytical) {
        ReleaseObject(&tag_, context());

        PrinterCodes codes;
        codes.method = analytical ? kAnalyticalMethod : kUnspecifiedMethod;
        codes.quality = kLowQuality;
        MakePrinterTag(ChartOf(It873Chart(), AnalyticPrinter(4)), cs::kCMYK, codes, [&](float* p) {
            p[separation_entry::kSeparationMethod] = analytical ? 1.0f : 0.0f;
        });
        TableDataOf(&Tag().measurements[0])->info.useCodes[0] = kTablesToGenerate;
        return Rebuild(&tag_) == 0;
    }
    int32_t Rebuild(kroobject* tag) {
        const int32_t answer = kro311::SetAttributes(*kro_, tag, kColorTagCommandKey, 3);
        return answer == 0 ? 0 : kro_->GetLastError();
    }

  protected:
    int32_t Code(int32_t answer) { return answer == 0 ? 0 : kro_->GetLastError(); }
    // The tag that the road writes from: the tag itself, or its copy or reload in `other`.
    kroobject* Source(kroobject* tag, Road road, kroobject* other) {
        const std::string tagPath = root_.Path() + "road.tag", iccPath = root_.Path() + "road.icc";
        int32_t code = 0;
        switch (road) {
        case Road::Direct:
            return tag;
        case Road::Copy:
            code = Code(kro_->CopyObject(tag, other));
            break;
        case Road::TagFile:
            code = Code(kro_->SaveObjectAs(tag, 0, tagPath.c_str()));
            if (code == 0) code = Code(kro_->LoadColorTag(0, tagPath.c_str(), other));
            break;
        case Road::TextFile:
            code = Code(kro311::SaveObject(*kro_, tag, kFileNameKey, tagPath.c_str(), kFileFormKey,
                                           int32_t{kFormText}));
            if (code == 0)
                code = Code(kro311::LoadObject(*kro_, other, kFileNameKey, tagPath.c_str(),
                                               kFileFormKey, int32_t{kFormText}));
            break;
        case Road::Profile:
            code = Code(kro_->SaveObjectAs(tag, 3, iccPath.c_str()));
            if (code == 0) code = Code(kro_->LoadColorTag(3, iccPath.c_str(), other));
            break;
        }
        return code == 0 ? other : nullptr;
    }
    // The profile written from the tag, or empty when the save refused it with a code.
    std::vector<uint8_t> Profile(kroobject* tag) {
        const std::string path = root_.Path() + "written.icc";
        std::filesystem::remove(path);
        if (Code(kro_->SaveObjectAs(tag, 3, path.c_str())) != 0) return {};
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

constexpr const char* kDisplay = "/usr/share/color/icc/sRGB.icc";
constexpr const char* kLabSpace = "/usr/share/color/icc/ghostscript/lab.icc";
constexpr const char* kVersion4Printer = "/usr/share/color/icc/ghostscript/ps_cmyk.icc";

using Maker = std::function<bool(WrittenProfileValidity&, kroobject*)>;

struct ClassCase {
    const char* name;
    Maker make; // false: the case cannot run here (an installed file is missing)
    // What the version 2 check may report, all of it: a six-ink printer's space is 'MCH6', the
    // signature readers know HexaChrome profiles by, which ICC.1 does not list (its '6CLR' names
    // no inks).
    std::string allowed = "";
    // A profile imported and not changed is written as it was read (a version 4 one in its own
    // version, with its own elements): it adds nothing to what this file has.
    const char* unchangedImport = nullptr;
    bool built = false; // a printer built from its measurements
};
void PrintTo(const ClassCase& c, std::ostream* os) {
    *os << c.name;
}

using Generator = std::function<void(ColorTagGenerator&, kroobject*)>;
// A generated tag, with its class's set-up run as a load runs it.
Maker Generated(Generator make) {
    return [make](WrittenProfileValidity& t, kroobject* tag) {
        ReleaseObject(tag, t.Context());
        ColorTagGenerator generator(t.Kro(), t.Context());
        make(generator, tag);
        return !::testing::Test::HasFatalFailure() && t.Rebuild(tag) == 0;
    };
}
// An installed profile imported, with a gamma set on it when `gamma` is not 0.
Maker Imported(const char* path, double gamma = 0) {
    return [path, gamma](WrittenProfileValidity& t, kroobject* tag) {
        ReleaseObject(tag, t.Context());
        if (!std::filesystem::exists(path)) return false;
        EXPECT_EQ(t.Kro()->LoadColorTag(3, path, tag), 0) << t.Kro()->GetLastError();
        if (gamma != 0) {
            EXPECT_EQ(kro311::SetAttributes(*t.Kro(), tag, kTagGammaKey, gamma, gamma, gamma), 0)
                << t.Kro()->GetLastError();
        }
        return tag->typeId != 0 && !::testing::Test::HasFailure();
    };
}

// A profile sequence description of the named profiles, as a link's 'pseq'.
void AddProfileSequence(cmsHPROFILE link, std::initializer_list<const char*> names) {
    cmsSEQ* sequence = cmsAllocProfileSequenceDescription(nullptr, cmsUInt32Number(names.size()));
    if (sequence == nullptr) return;
    cmsUInt32Number i = 0;
    for (const char* name : names) {
        cmsPSEQDESC& entry = sequence->seq[i++];
        for (cmsMLU** text : {&entry.Manufacturer, &entry.Model, &entry.Description}) {
            if (*text == nullptr) *text = cmsMLUalloc(nullptr, 1);
            if (*text != nullptr) cmsMLUsetASCII(*text, "en", "US", name);
        }
    }
    cmsWriteTag(link, cmsSigProfileSequenceDescTag, sequence);
    cmsFreeProfileSequenceDescription(sequence);
}

// A device link from sRGB to the installed CMYK printer, made by Little CMS (a 9-node grid keeps
// it small) and imported: the one class no generator makes, and no host builds but by import.
Maker ImportedLink(const char* printer) {
    return [printer](WrittenProfileValidity& t, kroobject* tag) {
        ReleaseObject(tag, t.Context());
        if (!std::filesystem::exists(printer)) return false;
        cmsHPROFILE rgb = cmsCreate_sRGBProfile();
        cmsHPROFILE cmyk = cmsOpenProfileFromFile(printer, "r");
        cmsHTRANSFORM transform =
            rgb != nullptr && cmyk != nullptr
                ? cmsCreateTransform(rgb, TYPE_RGB_16, cmyk, TYPE_CMYK_16, INTENT_PERCEPTUAL,
                                     cmsFLAGS_GRIDPOINTS(9))
                : nullptr;
        cmsHPROFILE link =
            transform != nullptr ? cmsTransform2DeviceLink(transform, 2.1, 0) : nullptr;
        // Its version 2 link carries no 'pseq', which ICC.1 asks of a link; an import unchanged
        // is written as it was read, so the link is made whole here.
        if (link != nullptr) AddProfileSequence(link, {"sRGB", "CMYK printer"});
        const std::string path = t.LinkPath();
        const bool saved = link != nullptr && cmsSaveProfileToFile(link, path.c_str());
        for (cmsHPROFILE p : {link, cmyk, rgb})
            if (p != nullptr) cmsCloseProfile(p);
        if (transform != nullptr) cmsDeleteTransform(transform);
        EXPECT_TRUE(saved) << "Little CMS made no device link";
        if (!saved) return true; // the failure above is the case's
        EXPECT_EQ(t.Kro()->LoadColorTag(3, path.c_str(), tag), 0) << t.Kro()->GetLastError();
        EXPECT_EQ(ColorTagDataOf(tag)->deviceClass, device_class::kLink);
        return tag->typeId != 0 && !::testing::Test::HasFailure();
    };
}

// Little CMS's float type of a device space (bytes 0: doubles), and 0 for one it has none of.
cmsUInt32Number FloatType(cmsColorSpaceSignature space) {
    const auto type = [](int model, int channels) {
        return cmsUInt32Number(FLOAT_SH(1) | COLORSPACE_SH(model) | CHANNELS_SH(channels) |
                               BYTES_SH(0));
    };
    switch (space) {
    case cmsSigRgbData:
        return type(PT_RGB, 3);
    case cmsSigGrayData:
        return type(PT_GRAY, 1);
    case cmsSigCmykData:
        return type(PT_CMYK, 4);
    case cmsSigLabData:
        return type(PT_Lab, 3);
    case cmsSigXYZData:
        return type(PT_XYZ, 3);
    case cmsSigMCH6Data:
        return type(PT_MCH6, 6);
    default:
        return 0;
    }
}

struct LcmsProfile {
    cmsHPROFILE p;
    ~LcmsProfile() {
        if (p != nullptr) cmsCloseProfile(p);
    }
};
struct LcmsTransform {
    cmsHTRANSFORM t;
    ~LcmsTransform() {
        if (t != nullptr) cmsDeleteTransform(t);
    }
};

// Runs a few colours of the input type's space through the transform: every output finite.
// Three inputs into another count of outputs are Lab's, unless `deviceInputs` says otherwise.
void ExpectFiniteColours(cmsHTRANSFORM transform, int32_t inputs, int32_t outputs,
                         const std::string& at, bool deviceInputs = false) {
    ASSERT_NE(transform, nullptr) << at << ": Little CMS makes no transform";
    for (const double t : {0.0, 0.25, 0.5, 1.0}) {
        std::vector<double> in(size_t(inputs), t), out(size_t(outputs), 0.0);
        if (inputs == 3 && outputs != 3 && !deviceInputs)
            in = {100 * t, 20 - 40 * t, 40 * t - 20}; // Lab
        cmsDoTransform(transform, in.data(), out.data(), 1);
        for (double v : out)
            EXPECT_TRUE(std::isfinite(v)) << at << " at " << t;
    }
}

// What Little CMS makes of the profile: it opens, and makes every transform its class offers.
void ExpectLcmsReads(const std::vector<uint8_t>& bytes, const std::string& at) {
    const LcmsProfile profile{cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()))};
    ASSERT_NE(profile.p, nullptr) << at << ": Little CMS refuses the profile";
    const LcmsProfile lab{cmsCreateLab2Profile(cmsD50_xyY())};
    const cmsProfileClassSignature cls = cmsGetDeviceClass(profile.p);
    const cmsColorSpaceSignature space = cmsGetColorSpace(profile.p);
    const cmsUInt32Number labType = TYPE_Lab_DBL;
    if (cls == cmsSigNamedColorClass) {
        const auto* list =
            static_cast<const cmsNAMEDCOLORLIST*>(cmsReadTag(profile.p, cmsSigNamedColor2Tag));
        ASSERT_NE(list, nullptr) << at << ": no named colours";
        EXPECT_GT(cmsNamedColorCount(list), 0u) << at;
        const LcmsTransform named{cmsCreateTransform(profile.p, TYPE_NAMED_COLOR_INDEX, lab.p,
                                                     labType, INTENT_PERCEPTUAL, 0)};
        ASSERT_NE(named.t, nullptr) << at << ": no transform of the named colours";
        cmsUInt16Number index = 0;
        double out[3] = {};
        cmsDoTransform(named.t, &index, out, 1);
        for (double v : out)
            EXPECT_TRUE(std::isfinite(v)) << at;
        return;
    }
    if (cls == cmsSigAbstractClass) {
        cmsHPROFILE chain[3] = {lab.p, profile.p, lab.p};
        const LcmsTransform through{
            cmsCreateMultiprofileTransform(chain, 3, labType, labType, INTENT_PERCEPTUAL, 0)};
        ExpectFiniteColours(through.t, 3, 3, at + ", Lab through the abstract profile");
        return;
    }
    const cmsUInt32Number device = FloatType(space);
    ASSERT_NE(device, 0u) << at << ": no pixel type for its space";
    if (cls == cmsSigLinkClass) {
        // A device link's second space is its output's, where others have their PCS.
        const cmsColorSpaceSignature output = cmsGetPCS(profile.p);
        ASSERT_NE(FloatType(output), 0u) << at << ": no pixel type for its output space";
        const LcmsTransform through{cmsCreateTransform(profile.p, device, nullptr,
                                                       FloatType(output), INTENT_PERCEPTUAL, 0)};
        ExpectFiniteColours(through.t, int32_t(cmsChannelsOf(space)),
                            int32_t(cmsChannelsOf(output)), at + ", through the link", true);
        return;
    }
    const int32_t channels = int32_t(cmsChannelsOf(space));
    bool any = false;
    for (const cmsUInt32Number intent : {INTENT_PERCEPTUAL, INTENT_RELATIVE_COLORIMETRIC}) {
        if (cmsIsIntentSupported(profile.p, intent, LCMS_USED_AS_INPUT)) {
            const LcmsTransform forward{
                cmsCreateTransform(profile.p, device, lab.p, labType, intent, 0)};
            ExpectFiniteColours(forward.t, channels, 3, at + ", to Lab");
            any = true;
        }
        if (cls != cmsSigInputClass &&
            cmsIsIntentSupported(profile.p, intent, LCMS_USED_AS_OUTPUT)) {
            const LcmsTransform back{
                cmsCreateTransform(lab.p, labType, profile.p, device, intent, 0)};
            ExpectFiniteColours(back.t, 3, channels, at + ", from Lab");
            any = true;
        }
    }
    EXPECT_TRUE(any) << at << ": Little CMS offers no transform of the profile";
}

class EveryClassWritten : public WrittenProfileValidity,
                          public ::testing::WithParamInterface<ClassCase> {};

TEST_P(EveryClassWritten, OnEveryRoadIsAVersion2ProfileLittleCmsReads) {
    const ClassCase& c = GetParam();
#if defined(KRO_TEST_UNDER_ASAN)
    // A press's build: its memory the instrumented build checks in the round-trip table.
    if (c.built) GTEST_SKIP() << "built printers are the optimised build's";
#endif
    kroobject* tag = &tag_;
    if (!c.make(*this, tag)) {
        ASSERT_FALSE(HasFailure()) << c.name << " was not made";
        if (InCi()) FAIL() << "an installed profile is missing";
        GTEST_SKIP() << "an installed profile is missing";
    }
    int32_t written = 0;
    for (const Road road : kRoads) {
        const std::string at = std::string(c.name) + " by " + RoadName(road);
        Handle other(kro_.get());
        kroobject* source = Source(tag, road, &other.object);
        if (source == nullptr) continue; // the road refused the tag with a code
        const std::vector<uint8_t> bytes = Profile(source);
        if (bytes.empty()) continue;
        ++written;
        if (c.unchangedImport != nullptr) {
            std::ifstream in(c.unchangedImport, std::ios::binary);
            const std::vector<uint8_t> imported{std::istreambuf_iterator<char>(in), {}};
            EXPECT_EQ(IccV2Report(IccV2ProblemsBeyond(bytes, imported)), "") << at;
        } else {
            EXPECT_EQ(IccV2Report(IccV2Problems(bytes)), c.allowed) << at;
        }
        ExpectLcmsReads(bytes, at);
    }
    std::printf("%s: %d of %zu roads wrote a profile\n", c.name, written, std::size(kRoads));
    EXPECT_GE(written, 1) << c.name << ": no road wrote a profile";
}

INSTANTIATE_TEST_SUITE_P(
    Classes, EveryClassWritten,
    ::testing::Values(
        ClassCase{"generated_printer", Generated(&ColorTagGenerator::Printer)},
        ClassCase{"generated_modelled_printer", Generated([](ColorTagGenerator& g, kroobject* tag) {
                      g.ModelledPrinter(tag, true);
                  })},
        ClassCase{"generated_hexachrome", Generated(&ColorTagGenerator::HexaChromePrinter),
                  "colour space 'MCH6'; "},
        ClassCase{"generated_monitor",
                  Generated([](ColorTagGenerator& g, kroobject* tag) { g.Monitor(tag); })},
        ClassCase{"generated_scanner",
                  Generated([](ColorTagGenerator& g, kroobject* tag) { g.Scanner(tag); })},
        ClassCase{"generated_abstract", Generated(&ColorTagGenerator::Abstract)},
        ClassCase{"generated_colour_book",
                  [](WrittenProfileValidity& t, kroobject* tag) {
                      t.WithSetupFile();
                      return Generated([](ColorTagGenerator& g, kroobject* k) {
                          g.ColorBook(k);
                          ColorTagDataOf(k)->signal2Pcs.space = cs::kLab;
                      })(t, tag);
                  }},
        ClassCase{"printer_built",
                  [](WrittenProfileValidity& t, kroobject*) { return t.BuiltPrinter(false); }, "",
                  nullptr, true},
        ClassCase{"analytical_printer_built",
                  [](WrittenProfileValidity& t, kroobject*) { return t.BuiltPrinter(true); }, "",
                  nullptr, true},
        ClassCase{"imported_display", Imported(kDisplay), "", kDisplay},
        ClassCase{"imported_colour_space", Imported(kLabSpace), "", kLabSpace},
        ClassCase{"imported_v4_printer", Imported(kVersion4Printer), "", kVersion4Printer},
        ClassCase{"imported_device_link", ImportedLink(kVersion4Printer)},
        // Changed after the import: version 2 whole, whatever the imported file was.
        ClassCase{"grey_display_with_gamma", Imported("/usr/share/color/icc/Gray.icc", 2.2)},
        ClassCase{"grey_lab_display_with_gamma",
                  Imported("/usr/share/color/icc/Gray-CIE_L.icc", 1.8)},
        ClassCase{"v4_display_with_gamma",
                  Imported("/usr/share/color/icc/ghostscript/ps_rgb.icc", 2.0)},
        ClassCase{"v4_grey_display_with_gamma",
                  Imported("/usr/share/color/icc/ghostscript/ps_gray.icc", 2.0)},
        ClassCase{"v4_printer_with_gamma", Imported(kVersion4Printer, 2.0)}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kro::test

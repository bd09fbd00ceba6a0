// Every kind of colour tag a host builds or loads, saved in each file form it offers and loaded
// back: the same class, spaces and points, and the same colours on a grid in both directions.
// An unfinished printer (deferred, or its build cancelled) comes back unfinished: refused with
// the missing-direction code on use, and its next whole rebuild gives the finished colours.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "tests/core/file_contents.h"
#include "tests/profilegen/printer/printer_rebuild_fixture.h"
#include "tests/profiles/colortag/color_tag_generator.h"
#include "tests/profiles/icc/icc_file_elements.h"
#include "tests/profiles/icc/icc_v2_check.h"
#include "tests/test_paths.h"

namespace kro::test {
namespace {

namespace cs = color_space;

constexpr const char* kSrgbDisplay = "/usr/share/color/icc/sRGB.icc";
constexpr const char* kLabSpace = "/usr/share/color/icc/ghostscript/lab.icc";
constexpr const char* kGreyDisplay = "/usr/share/color/icc/Gray.icc";
constexpr const char* kGreyLabDisplay = "/usr/share/color/icc/Gray-CIE_L.icc";
constexpr const char* kVersion4Display = "/usr/share/color/icc/ghostscript/ps_rgb.icc";
constexpr const char* kVersion4GreyDisplay = "/usr/share/color/icc/ghostscript/ps_gray.icc";

// The file forms of a whole tag: the tag-file modes, the object file (whole, of records, by name
// in the tag folder, as text) and the ICC profile.
enum class Form {
    SavedByMode,
    SavedByMode5,
    ObjectFile,
    ObjectRecords,
    ObjectByName,
    ObjectText,
    IccProfile
};
const char* NameOf(Form form) {
    switch (form) {
    case Form::SavedByMode:
        return "SaveObjectAs 0";
    case Form::SavedByMode5:
        return "SaveObjectAs 5";
    case Form::ObjectFile:
        return "SaveObject binary";
    case Form::ObjectRecords:
        return "SaveObject binary of records";
    case Form::ObjectByName:
        return "SaveObject by name";
    case Form::ObjectText:
        return "SaveObject text";
    case Form::IccProfile:
        break;
    }
    return "SaveObjectAs 3";
}

class TagFileRoundTripTest : public PrinterRebuildTest {
  public:
    KROInstance* Kro() { return kro_.get(); }
    LibraryContext* Context() { return context(); }
    // tag_ as a printer measured on the IT8.7/3 chart, its tables asked for and not built; its
    // target list names no InfoCode, as one read from a layout file.
    void MakeMeasuredPrinter() { MakeTag(); }
    // The same printer separated by the analytical method, whose two identity grids carry the
    // InfoCodes of their own sets.
    void MakeAnalyticalPrinter() {
        ReleaseObject(&tag_, context());
        PrinterCodes codes;
        codes.method = kAnalyticalMethod;
        codes.quality = kLowQuality;
        MakePrinterTag(ChartOf(It873Chart(), AnalyticPrinter(4)), cs::kCMYK, codes,
                       [](float* p) { p[separation_entry::kSeparationMethod] = 1.0f; });
        TableDataOf(&Tag().measurements[0])->info.useCodes[0] = kTablesToGenerate;
    }
    // "setup.311", which colour books are read with.
    void WithSetupFile() { WriteSetupFile(); }
    // The rebuild, cancelled after report k (0: run whole); answers its code.
    int32_t Rebuild(kroobject* tag, int64_t cancelAfter) {
        polls_ = Polls{0, cancelAfter};
        const int32_t answer = kro311::SetAttributes(*kro_, tag, kColorTagCommandKey, 3);
        polls_.cancelAfter = 0;
        return Code(answer);
    }

  protected:
    int32_t Code(int32_t answer) { return answer == 0 ? 0 : kro_->GetLastError(); }
    // Saves the tag in the form and loads the file back into `back`; the codes of both.
    std::pair<int32_t, int32_t> SaveAndLoad(kroobject* tag, Form form, kroobject* back) {
        const std::string path =
            root_.Path() + (form == Form::IccProfile ? "back.icc" : "back.tag");
        std::filesystem::remove(path);
        std::filesystem::remove(root_.Path() + "ctags/back.tag");
        int32_t saved = 0;
        int32_t form32 = kFormBinary;
        switch (form) {
        case Form::SavedByMode:
        case Form::SavedByMode5:
        case Form::IccProfile:
            saved = Code(kro_->SaveObjectAs(tag,
                                            form == Form::SavedByMode5 ? 5
                                            : form == Form::IccProfile ? 3
                                                                       : 0,
                                            path.c_str()));
            break;
        case Form::ObjectFile:
            saved = Code(kro311::SaveObject(*kro_, tag, kFileNameKey, path.c_str(), kFileFormKey,
                                            int32_t{kFormBinary}, kWholeFileKey, 1));
            break;
        case Form::ObjectRecords:
            saved = Code(kro311::SaveObject(*kro_, tag, kFileNameKey, path.c_str(), kFileFormKey,
                                            int32_t{kFormBinary}));
            break;
        case Form::ObjectByName:
            saved = Code(kro311::SaveObject(*kro_, tag, kObjectNameKey, "back.tag", kObjectKindKey,
                                            kKindTags, kFileFormKey, int32_t{kFormBinary}));
            break;
        case Form::ObjectText:
            form32 = kFormText;
            saved = Code(kro311::SaveObject(*kro_, tag, kFileNameKey, path.c_str(), kFileFormKey,
                                            int32_t{kFormText}));
            break;
        }
        if (saved != 0) return {saved, -1};
        if (form == Form::IccProfile) return {0, Code(kro_->LoadColorTag(3, path.c_str(), back))};
        if (form == Form::ObjectByName)
            return {0,
                    Code(kro311::LoadObject(*kro_, back, kObjectNameKey, "back.tag", kObjectKindKey,
                                            kKindTags, kFileFormKey, int32_t{kFormBinary}))};
        if (form == Form::ObjectRecords || form == Form::ObjectText)
            return {0, Code(kro311::LoadObject(*kro_, back, kFileNameKey, path.c_str(),
                                               kFileFormKey, form32))};
        return {0, Code(kro_->LoadColorTag(0, path.c_str(), back))};
    }
    // The tag's colours: a device grid to Lab and a Lab grid to the device, photographic; NaN
    // marks a direction the tag does not evaluate.
    std::vector<float> Colours(kroobject* tag) {
        std::vector<float> colours;
        ColorTagData* d = ColorTagDataOf(tag);
        const uint32_t device = d->signalSpace;
        const int32_t channels = std::min(ChannelCountOfSpace(device), 4);
        auto evaluate = [&](uint32_t code, uint32_t in, const float* values, uint32_t out) {
            float work[kColorTagResultFloats] = {values[0], values[1], values[2], values[3]};
            float result[kColorTagResultFloats] = {};
            const int32_t answer =
                RunEntry(context(), [&] { EvaluateColorTag(tag, code, in, work, out, result); });
            EXPECT_EQ(answer, 0) << std::hex << code << std::dec << " " << LastError();
            colours.insert(colours.end(), result, result + 4);
        };
        const uint32_t forward = direction_code::kPhotoGraphic | direction_code::kSignal2Pcs;
        const uint32_t back = direction_code::kPhotoGraphic | direction_code::kPcs2Signal;
        if (device != cs::kColorName && ColorTagEvaluates(d, forward)) {
            const int32_t n = int32_t(std::pow(3, channels));
            for (int32_t i = 0; i < n; ++i) {
                float values[4] = {};
                for (int32_t c = 0, k = i; c < channels; ++c, k /= 3)
                    values[c] = 50.0f * float(k % 3);
                evaluate(forward, device, values, cs::kLab);
            }
        } else {
            colours.push_back(std::numeric_limits<float>::quiet_NaN());
        }
        if (ColorTagEvaluates(d, back)) {
            for (float l : {10.0f, 50.0f, 90.0f})
                for (float a : {-60.0f, 0.0f, 60.0f})
                    for (float b : {-60.0f, 0.0f, 60.0f}) {
                        const float lab[4] = {l, a, b, 0};
                        evaluate(back, cs::kLab, lab, device);
                    }
        } else {
            colours.push_back(std::numeric_limits<float>::quiet_NaN());
        }
        return colours;
    }
    // `profile`: read back from a profile, whose intent gives the tag its style as an
    // evaluation variant (0x1000 for perceptual) rather than the style's code. `tolerance`: the
    // text form, whose numbers keep six decimals; every binary form gives the bits back.
    void ExpectSameTag(kroobject* tag, kroobject* back, const std::string& at, bool profile = false,
                       float tolerance = 0) {
        const ColorTagData &a = *ColorTagDataOf(tag), &b = *ColorTagDataOf(back);
        EXPECT_EQ(b.deviceClass, a.deviceClass) << at;
        ASSERT_EQ(b.tagInfo != nullptr, a.tagInfo != nullptr) << at;
        if (a.tagInfo != nullptr) {
            EXPECT_STREQ(b.tagInfo->responseName, a.tagInfo->responseName) << at;
        }
        EXPECT_EQ(b.signalSpace, a.signalSpace) << at;
        // Each direction comes back in its own set.
        const TransformSet ColorTagData::*sets[] = {
            &ColorTagData::signal2Pcs, &ColorTagData::pcs2Signal, &ColorTagData::pcs2Pcs};
        for (const TransformSet ColorTagData::*set : sets) {
            EXPECT_EQ(HasTransformSet(b.*set), HasTransformSet(a.*set)) << at;
            EXPECT_EQ((b.*set).space, (a.*set).space) << at;
        }
        EXPECT_EQ(ColorTagTablesPending(ColorTagDataOf(back)),
                  ColorTagTablesPending(ColorTagDataOf(tag)))
            << at;
        if (!profile) {
            EXPECT_EQ(b.renderStyle, a.renderStyle) << at;
        }
        EXPECT_EQ(b.inkCount, a.inkCount) << at;
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(b.whitePoint[k], a.whitePoint[k], tolerance) << at;
            EXPECT_NEAR(b.blackPoint[k], a.blackPoint[k], tolerance) << at;
        }
        const std::vector<float> want = Colours(tag), got = Colours(back);
        ASSERT_EQ(got.size(), want.size()) << at;
        // Every colour to the bit, in every binary form: a profile written by the library
        // carries the tag it was written from. The worst difference is what fails.
        float worst = 0;
        size_t worstAt = 0;
        for (size_t i = 0; i < want.size(); ++i) {
            ASSERT_EQ(std::isnan(got[i]), std::isnan(want[i])) << at << " value " << i;
            if (!std::isnan(want[i]) && !(std::fabs(got[i] - want[i]) <= worst)) {
                worst = std::fabs(got[i] - want[i]);
                worstAt = i;
            }
        }
        EXPECT_LE(worst, tolerance)
            << at << " value " << worstAt << ": " << got[worstAt] << " against " << want[worstAt];
    }
    // The elements of the tag's profile, but its private element (which holds the tag file,
    // with the date of its writing).
    std::map<std::string, std::string> ProfileElements(kroobject* tag) {
        const std::string path = root_.Path() + "elements.icc";
        std::filesystem::remove(path);
        EXPECT_EQ(Code(kro_->SaveObjectAs(tag, 3, path.c_str())), 0) << LastError();
        const std::string text = FileText(path);
        const std::vector<char> bytes(text.begin(), text.end());
        EXPECT_EQ(IccV2Report(IccV2Problems({bytes.begin(), bytes.end()})), "");
        std::map<std::string, std::string> elements = ElementsOf(bytes);
        elements.erase("kelm");
        return elements;
    }
    // What a host does with a tag: link it after sRGB.
    int32_t LinkCode(kroobject* tag) {
        const char* sources[2] = {kSrgbDisplay, reinterpret_cast<const char*>(tag)};
        const int32_t kinds[2] = {7, 8};
        Handle link(kro_.get());
        return Code(kro_->GetCachedLink(2, sources, kinds, &link.object));
    }
};

struct TagCase {
    const char* name;
    // Makes the tag; false when the case cannot run here (an installed file is missing).
    std::function<bool(TagFileRoundTripTest&, kroobject*)> make;
    std::vector<Form> forms;
    // Each reload from a tag form is also written as a profile: the same elements as the tag's
    // own profile, written after the first tag save (a tag saved before its first profile once
    // wrote another table), and a reload that can be written at all.
    bool sameProfile = false;
};

// GoogleTest prints a case by its name; its fallback prints the bytes.
void PrintTo(const TagCase& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<Form> kTagForms = {Form::SavedByMode,   Form::SavedByMode5, Form::ObjectFile,
                                     Form::ObjectRecords, Form::ObjectByName, Form::ObjectText};
const std::vector<Form> kAllForms = [] {
    std::vector<Form> forms = kTagForms;
    forms.push_back(Form::IccProfile);
    return forms;
}();
// The object forms of tags holding a member that has no text form (a Cube): the text form
// refuses them whole.
const std::vector<Form> kBinaryForms = {Form::SavedByMode,   Form::SavedByMode5, Form::ObjectFile,
                                        Form::ObjectRecords, Form::ObjectByName, Form::IccProfile};
const std::vector<Form> kBinaryTagForms = {Form::SavedByMode, Form::SavedByMode5, Form::ObjectFile,
                                           Form::ObjectRecords, Form::ObjectByName};
// A tag whose every reload runs a costly set-up (a printer's black settings): the mode, the whole
// object file and the profile.
const std::vector<Form> kCostlyTagForms = {Form::SavedByMode, Form::ObjectFile, Form::IccProfile};
// The text form writes numbers with six decimals: its reload's colours are that close.
constexpr float kTextTolerance = 0.05f;

class TagFileRoundTrip : public TagFileRoundTripTest,
                         public ::testing::WithParamInterface<TagCase> {};

TEST_P(TagFileRoundTrip, SavedInEachFormLoadsBackTheSameTag) {
    const TagCase& c = GetParam();
    kroobject* tag = &tag_;
    if (!c.make(*this, tag)) GTEST_SKIP() << "an installed profile is missing";
    const bool pending = ColorTagTablesPending(ColorTagDataOf(tag));
    std::map<std::string, std::string> direct; // the tag's own profile, once written
    // An unfinished tag's reference: a copy of it rebuilt in memory, once.
    Handle rebuilt(kro_.get());
    if (pending) {
        ASSERT_EQ(Code(kro_->CopyObject(tag, &rebuilt.object)), 0) << LastError();
        ASSERT_EQ(Rebuild(&rebuilt.object, 0), 0) << LastError();
    }
    for (Form form : c.forms) {
        const std::string at = std::string(c.name) + " through " + NameOf(form);
        const float tolerance = form == Form::ObjectText ? kTextTolerance : 0.0f;
        Handle back(kro_.get());
        const auto [saved, loaded] = SaveAndLoad(tag, form, &back.object);
        if (pending && form == Form::IccProfile) {
            // A profile holds the tables themselves: there are none to write.
            EXPECT_EQ(saved, kKroErrorNotEvaluable) << at;
            continue;
        }
        ASSERT_EQ(saved, 0) << at << ": " << LastError();
        ASSERT_EQ(loaded, 0) << at << ": " << LastError();
        if (pending) {
            // Unfinished it was saved and unfinished it comes back.
            EXPECT_TRUE(ColorTagTablesPending(ColorTagDataOf(&back.object))) << at;
            EXPECT_EQ(LinkCode(&back.object), kKroErrorNotEvaluable) << at;
            const std::string again = root_.Path() + "again.icc";
            EXPECT_EQ(Code(kro_->SaveObjectAs(&back.object, 3, again.c_str())),
                      kKroErrorNotEvaluable)
                << at;
            ASSERT_EQ(Rebuild(&back.object, 0), 0) << at << ": " << LastError();
            EXPECT_FALSE(ColorTagTablesPending(ColorTagDataOf(&back.object))) << at;
            EXPECT_EQ(LinkCode(&back.object), 0) << at;
            ExpectSameTag(&rebuilt.object, &back.object, at + ", rebuilt", false, tolerance);
            continue;
        }
        ExpectSameTag(tag, &back.object, at, form == Form::IccProfile, tolerance);
        if (c.sameProfile && form != Form::IccProfile && form != Form::ObjectText) {
            if (direct.empty()) direct = ProfileElements(tag);
            EXPECT_EQ(ProfileElements(&back.object), direct) << at;
        }
    }
}

using Generator = std::function<void(ColorTagGenerator&, kroobject*)>;
using Maker = std::function<bool(TagFileRoundTripTest&, kroobject*)>;

// A tag laid out by the generator, with its class's set-up (naming a printer's inks and
// completing its curve banks) run as a load runs it.
Maker GeneratedBy(Generator make) {
    return [make](TagFileRoundTripTest& t, kroobject* tag) {
        ReleaseObject(tag, t.Context());
        ColorTagGenerator generator(t.Kro(), t.Context());
        make(generator, tag);
        if (::testing::Test::HasFatalFailure()) return false;
        EXPECT_EQ(t.Rebuild(tag, 0), 0);
        return !::testing::Test::HasFailure();
    };
}
// The measured printer: never built (-1), built whole (0), or its build cancelled after report k.
Maker MeasuredPrinter(int64_t cancelAfter) {
    return [cancelAfter](TagFileRoundTripTest& t, kroobject* tag) {
        t.MakeMeasuredPrinter();
        if (cancelAfter < 0) return true;
        return t.Rebuild(tag, cancelAfter) == (cancelAfter == 0 ? 0 : kKroErrorCancelled);
    };
}
// The analytical printer, built whole.
Maker AnalyticalPrinter() {
    return [](TagFileRoundTripTest& t, kroobject* tag) {
        t.MakeAnalyticalPrinter();
        return t.Rebuild(tag, 0) == 0;
    };
}
// The measured printer whose rebuild was cancelled at the first poll after report k (0: before
// any report).
Maker CancelledPrinter(int64_t k) {
    return [k](TagFileRoundTripTest& t, kroobject* tag) {
        t.MakeMeasuredPrinter();
        return t.Rebuild(tag, k == 0 ? kCancelAtFirstPoll : k) == kKroErrorCancelled;
    };
}
// The built printer with black settings a host gives it (code, parameter, maximum black, total
// ink), which its describing header keeps and the separation reads.
Maker BuiltPrinterWithBlack(uint32_t code, uint32_t parameter) {
    return [code, parameter](TagFileRoundTripTest& t, kroobject* tag) {
        if (!MeasuredPrinter(0)(t, tag)) return false;
        EXPECT_EQ(
            kro311::SetAttributes(*t.Kro(), tag, kTagCodesKey, code, parameter, 90u, 320u, 0u), 0)
            << t.Kro()->GetLastError();
        return !::testing::Test::HasFailure();
    };
}
Maker ImportedFrom(const char* path) {
    return [path](TagFileRoundTripTest& t, kroobject* tag) {
        ReleaseObject(tag, t.Context());
        if (!std::filesystem::exists(path)) return false;
        EXPECT_EQ(t.Kro()->LoadColorTag(3, path, tag), 0) << t.Kro()->GetLastError();
        return tag->typeId != 0;
    };
}

// An imported display with a gamma set on it, as a host's gamma command sets it.
Maker ImportedWithGamma(const char* path, double gamma) {
    return [path, gamma](TagFileRoundTripTest& t, kroobject* tag) {
        if (!ImportedFrom(path)(t, tag)) return false;
        EXPECT_EQ(kro311::SetAttributes(*t.Kro(), tag, kTagGammaKey, gamma, gamma, gamma), 0)
            << t.Kro()->GetLastError();
        return !::testing::Test::HasFailure();
    };
}

// A grey display with a gamma set as the library once saved it: the gamma curves stamped RGB,
// the device end of a colour display (its tag files reloaded them at the other end of their set).
Maker GreyWithRgbStampedGamma(const char* path, double gamma) {
    return [path, gamma](TagFileRoundTripTest& t, kroobject* tag) {
        if (!ImportedWithGamma(path, gamma)(t, tag)) return false;
        ColorTagData* d = ColorTagDataOf(tag);
        EXPECT_EQ(d->signalSpace, cs::kGray);
        TableData* forward = TableDataOf(&d->signal2Pcs.inputCurves);
        TableData* inverse = TableDataOf(&d->pcs2Signal.outputCurves);
        if (forward == nullptr || inverse == nullptr) {
            ADD_FAILURE() << "no gamma curves in both directions";
            return false;
        }
        forward->info.stimulusCodes[kColorInfoSpaceCode] = cs::kRGB;
        inverse->info.responseCodes[kColorInfoSpaceCode] = cs::kRGB;
        return !::testing::Test::HasFailure();
    };
}

void ModelledPrinterWithNamedMembers(ColorTagGenerator& g, kroobject* tag) {
    g.ModelledPrinter(tag, true);
    // Its parameter list and grid axes name themselves, as built ones do.
    ColorTagData* d = ColorTagDataOf(tag);
    VarListDataOf(&d->parameterList)->info.infoCode = kSetupNameKey;
    TableDataOf(&d->pcs2Signal.inputCurves)->info.infoCode = 3;
}

INSTANTIATE_TEST_SUITE_P(
    Tags, TagFileRoundTrip,
    ::testing::Values(
        TagCase{"generated_printer", GeneratedBy(&ColorTagGenerator::Printer), kBinaryForms},
        TagCase{"generated_modelled_printer", GeneratedBy(ModelledPrinterWithNamedMembers),
                kBinaryForms},
        TagCase{"generated_hexachrome", GeneratedBy(&ColorTagGenerator::HexaChromePrinter),
                kBinaryTagForms},
        TagCase{"generated_monitor",
                GeneratedBy([](ColorTagGenerator& g, kroobject* tag) { g.Monitor(tag); }),
                kAllForms, true},
        TagCase{"generated_scanner",
                GeneratedBy([](ColorTagGenerator& g, kroobject* tag) { g.Scanner(tag); }),
                kAllForms},
        TagCase{"generated_abstract", GeneratedBy(&ColorTagGenerator::Abstract), kAllForms},
        TagCase{"generated_colour_book",
                [](TagFileRoundTripTest& t, kroobject* tag) {
                    t.WithSetupFile();
                    return GeneratedBy([](ColorTagGenerator& g, kroobject* k) {
                        g.ColorBook(k);
                        // Its colours' values are its Signal2PCS side, as the import and the
                        // reader name them.
                        ColorTagDataOf(k)->signal2Pcs.space = cs::kLab;
                    })(t, tag);
                },
                kTagForms, true},
        TagCase{"printer_built", MeasuredPrinter(0), kBinaryForms, true},
        TagCase{"analytical_printer_built", AnalyticalPrinter(), kBinaryForms, true},
        // The tag file once wrote any code but GCR and Skeleton as 0 (the reload no longer
        // separated) and the third ink's variant as GCR (its black from another curve).
        TagCase{"printer_default_black", BuiltPrinterWithBlack(0xc05005, 0), kCostlyTagForms},
        TagCase{"printer_coverage", BuiltPrinterWithBlack(0xc07005, 0), kCostlyTagForms},
        TagCase{"printer_gcr", BuiltPrinterWithBlack(0xc01005, 60), kCostlyTagForms},
        TagCase{"printer_third_curve", BuiltPrinterWithBlack(0xc04005, 60), kCostlyTagForms},
        TagCase{"printer_deferred", MeasuredPrinter(-1), kAllForms},
        TagCase{"printer_cancelled_at_first_poll", CancelledPrinter(0), kAllForms},
        TagCase{"printer_cancelled_first_report", CancelledPrinter(1), kAllForms},
        TagCase{"printer_cancelled_report_60", CancelledPrinter(60), kAllForms},
        TagCase{"printer_cancelled_report_89", CancelledPrinter(89), kAllForms},
        TagCase{"imported_display", ImportedFrom(kSrgbDisplay), kAllForms, true},
        TagCase{"imported_colour_space", ImportedFrom(kLabSpace), kBinaryForms, true},
        // A grey display whose gamma a host set: its reload once refused every profile save.
        TagCase{"grey_display_with_gamma", ImportedWithGamma(kGreyDisplay, 2.2), kAllForms, true},
        TagCase{"grey_display_with_rgb_stamped_gamma", GreyWithRgbStampedGamma(kGreyDisplay, 2.2),
                kAllForms, true},
        TagCase{"grey_lab_display_with_gamma", ImportedWithGamma(kGreyLabDisplay, 1.8), kAllForms,
                true},
        // Version 4 displays: rebuilt after the gamma set, their profile is version 2 whole.
        TagCase{"v4_display_with_gamma", ImportedWithGamma(kVersion4Display, 2.0), kAllForms, true},
        TagCase{"v4_grey_display_with_gamma", ImportedWithGamma(kVersion4GreyDisplay, 2.0),
                kAllForms, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kro::test

namespace kro::test {
namespace {

std::string SeedPath(const char* name) {
    return std::string(KRO_TEST_SOURCE_DIR) + "/tests/fuzz/corpus/color_tag_file/" + name;
}

// The fuzz seed of a printer tag (a 12-patch measurement Table, a PCS2Signal grid, two inks with
// their ink curves, a variant) saved as a tag file and loaded again: the reload is the tag the
// seed loads as. The save once left out the ink curves, and the reload's set-up then asked the
// tag, which has no way from its device to the PCS, for curves it cannot make (12).
TEST_F(TagFileRoundTripTest, TheSeedPrinterTagSavedAsATagFileLoadsBack) {
    Handle seed(kro_.get());
    ASSERT_EQ(kro_->LoadColorTag(0, SeedPath("tag.bin").c_str(), &seed.object), 0) << LastError();
    for (int32_t mode : {0, 5}) {
        const std::string again = root_.Path() + "again.tag";
        ASSERT_EQ(kro_->SaveObjectAs(&seed.object, mode, again.c_str()), 0) << LastError();
        Handle back(kro_.get());
        ASSERT_EQ(kro_->LoadColorTag(0, again.c_str(), &back.object), 0) << LastError();
        ExpectSameTag(&seed.object, &back.object, "mode " + std::to_string(mode));
        ColorTagData& b = *ColorTagDataOf(&back.object);
        EXPECT_NE(b.curveBanks[kInkCurveBank][0].typeId, 0u);
        EXPECT_NE(b.postVariants[0].typeId, 0u);
    }
}

// A tag file of that tag without its ink curves (as the save once wrote it) loads: the set-up
// makes no ink curves for a tag that has only the way from the PCS to its device.
TEST_F(TagFileRoundTripTest, APrinterFileWithOneDirectionAndNoInkCurvesLoads) {
    Handle seed(kro_.get());
    ASSERT_EQ(kro_->LoadColorTag(0, SeedPath("tag.bin").c_str(), &seed.object), 0) << LastError();
    ColorTagData& d = *ColorTagDataOf(&seed.object);
    for (auto& bank : d.curveBanks)
        for (kroobject& h : bank)
            ReleaseObject(&h, context());
    const std::string stripped = root_.Path() + "stripped.tag";
    ASSERT_EQ(kro_->SaveObjectAs(&seed.object, 0, stripped.c_str()), 0) << LastError();
    Handle back(kro_.get());
    ASSERT_EQ(kro_->LoadColorTag(0, stripped.c_str(), &back.object), 0) << LastError();
    EXPECT_EQ(ColorTagDataOf(&back.object)->curveBanks[kInkCurveBank][0].typeId, 0u);
}

} // namespace
} // namespace kro::test

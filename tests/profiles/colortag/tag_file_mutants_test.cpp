// Single-byte mutants of the tag files the tests keep: each is refused where it comes in, or it
// loads, saves in every form the tag offers and reloads as the same tag with the same colours.
// Nothing writes with success a file that its own reload refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "kro311/profiles/icc/icc_import.h"
#include "tests/address_sanitizer.h"
#include "tests/core/file_contents.h"
#include "tests/profiles/colortag/color_tag_fixture.h"
#include "tests/profiles/colortag/color_tag_generator.h"
#include "tests/test_paths.h"

namespace kro {
namespace {

namespace cs = color_space;

// The forms a loaded tag file is written back in, and how each is read again.
enum class Form { ByMode, TagFile, WholeObjectFile, ObjectText, IccProfile };
constexpr Form kForms[] = {Form::ByMode, Form::WholeObjectFile, Form::ObjectText, Form::IccProfile};
const char* NameOf(Form form) {
    switch (form) {
    case Form::ByMode:
        return "SaveObjectAs 0";
    case Form::TagFile:
        return "SaveObjectAs 5";
    case Form::WholeObjectFile:
        return "SaveObject binary whole";
    case Form::ObjectText:
        return "SaveObject text";
    case Form::IccProfile:
        return "SaveObjectAs 3";
    }
    return "";
}

struct MutantCase {
    const char* name;
    const char* file; // under the source folder
    // Every stride-th byte is changed to each of the values; the listed positions always are.
    size_t stride;
    std::vector<size_t> positions;
};
void PrintTo(const MutantCase& c, std::ostream* os) {
    *os << c.name;
}

class TagFileMutantTest : public ColorTagTest {
  protected:
    int32_t Code(int32_t answer) { return answer == 0 ? 0 : kro_->GetLastError(); }
    // Loads a tag file of the source folder.
    int32_t LoadSourceTag(const char* file, kroobject* tag) {
        return Code(
            kro_->LoadColorTag(0, (std::string(KRO_TEST_SOURCE_DIR) + "/" + file).c_str(), tag));
    }
    std::string Path(const char* name) { return root_.Path() + name; }

    // Saves the tag in the form; the code, and the code of loading the file into `back`.
    std::pair<int32_t, int32_t> SaveAndLoad(kroobject* tag, Form form, kroobject* back) {
        const std::string path = Path(form == Form::IccProfile ? "back.icc" : "back.tag");
        int32_t saved = 0;
        switch (form) {
        case Form::ByMode:
            saved = Code(kro_->SaveObjectAs(tag, 0, path.c_str()));
            break;
        case Form::TagFile:
            saved = Code(kro_->SaveObjectAs(tag, 5, path.c_str()));
            break;
        case Form::WholeObjectFile:
            saved = Code(kro311::SaveObject(*kro_, tag, kFileNameKey, path.c_str(), kFileFormKey,
                                            int32_t{kFormBinary}, kWholeFileKey, 1));
            break;
        case Form::ObjectText:
            saved = Code(kro311::SaveObject(*kro_, tag, kFileNameKey, path.c_str(), kFileFormKey,
                                            int32_t{kFormText}));
            break;
        case Form::IccProfile:
            saved = Code(kro_->SaveObjectAs(tag, 3, path.c_str()));
            break;
        }
        if (saved != 0) return {saved, -1};
        if (form == Form::ObjectText)
            return {0, Code(kro311::LoadObject(*kro_, back, kFileNameKey, path.c_str(),
                                               kFileFormKey, int32_t{kFormText}))};
        return {0, Code(kro_->LoadColorTag(form == Form::IccProfile ? 3 : 0, path.c_str(), back))};
    }

    // A device grid to Lab and a Lab grid to the device; NaN marks a direction not evaluated
    // (an evaluation refused counts as its code).
    std::vector<float> Colours(kroobject* tag) {
        std::vector<float> colours;
        ColorTagData* d = ColorTagDataOf(tag);
        const int32_t channels = std::min(ChannelCountOfSpace(d->signalSpace), 4);
        auto evaluate = [&](uint32_t code, uint32_t in, const float* values, uint32_t out) {
            float work[kColorTagResultFloats] = {values[0], values[1], values[2], values[3]};
            float result[kColorTagResultFloats] = {};
            const int32_t answer =
                RunEntry(context(), [&] { EvaluateColorTag(tag, code, in, work, out, result); });
            if (answer != 0) {
                colours.push_back(-float(kro_->GetLastError()));
                return;
            }
            colours.insert(colours.end(), result, result + 4);
        };
        const uint32_t forward = direction_code::kPhotoGraphic | direction_code::kSignal2Pcs;
        const uint32_t back = direction_code::kPhotoGraphic | direction_code::kPcs2Signal;
        if (channels > 0 && d->signalSpace != cs::kColorName && ColorTagEvaluates(d, forward)) {
            for (int32_t i = 0, n = int32_t(std::pow(3, channels)); i < n; ++i) {
                float values[4] = {};
                for (int32_t c = 0, k = i; c < channels; ++c, k /= 3)
                    values[c] = 50.0f * float(k % 3);
                evaluate(forward, d->signalSpace, values, cs::kLab);
            }
        } else {
            colours.push_back(std::nanf(""));
        }
        if (channels > 0 && ColorTagEvaluates(d, back)) {
            for (float l : {10.0f, 50.0f, 90.0f})
                for (float a : {-60.0f, 60.0f}) {
                    const float lab[4] = {l, a, -a, 0};
                    evaluate(back, cs::kLab, lab, d->signalSpace);
                }
        } else {
            colours.push_back(std::nanf(""));
        }
        return colours;
    }

    // What differs between the loaded tag and its reload; empty when nothing does.
    std::string Difference(kroobject* tag, kroobject* back) {
        const ColorTagData &a = *ColorTagDataOf(tag), &b = *ColorTagDataOf(back);
        if (a.deviceClass != b.deviceClass) return "class";
        if (a.signalSpace != b.signalSpace) return "device space";
        const std::vector<float> want = Colours(tag), got = Colours(back);
        if (want.size() != got.size()) return "directions";
        for (size_t i = 0; i < want.size(); ++i)
            if (std::isnan(want[i]) != std::isnan(got[i]) ||
                (!std::isnan(want[i]) && want[i] != got[i]))
                return "colour " + std::to_string(i);
        return {};
    }
};

class TagFileMutants : public TagFileMutantTest,
                       public ::testing::WithParamInterface<MutantCase> {};

TEST_P(TagFileMutants, LoadSaveAndReloadAgree) {
    const MutantCase& c = GetParam();
    const std::vector<uint8_t> original =
        test::FileBytes(std::string(KRO_TEST_SOURCE_DIR) + "/" + c.file);
    ASSERT_GT(original.size(), 20u);
    std::vector<size_t> positions = c.positions;
    // KRO_TAG_MUTANTS_FULL=1 changes every byte (minutes, by hand) instead of the sample.
    const char* full = std::getenv("KRO_TAG_MUTANTS_FULL");
    const size_t stride = full != nullptr && full[0] == '1' ? 1 : c.stride;
    for (size_t at = 0; at < original.size(); at += stride)
        positions.push_back(at);
    int loaded = 0, refused = 0, failures = 0;
    for (size_t at : positions) {
        ASSERT_LT(at, original.size());
        for (int value : {0, 1, 0xff, original[at] ^ 0x80}) {
            if (value == original[at]) continue;
            std::vector<uint8_t> bytes = original;
            bytes[at] = uint8_t(value);
            test::WriteFileBytes(Path("mutant.tag"), bytes);
            const std::string mutant = "byte " + std::to_string(at) + " = " + std::to_string(value);
            test::Handle tag(kro_.get());
            if (Code(kro_->LoadColorTag(0, Path("mutant.tag").c_str(), &tag.object)) != 0) {
                ++refused;
                EXPECT_EQ(tag.object.typeId, 0u) << mutant;
                continue;
            }
            ++loaded;
            for (Form form : kForms) {
                test::Handle back(kro_.get());
                const auto [saved, reloaded] = SaveAndLoad(&tag.object, form, &back.object);
                if (saved != 0) continue; // refused to write: nothing escapes
                // The text form keeps numbers as decimal text and a profile its own encodings:
                // both load back, and only the binary forms are the same tag to the bit.
                const bool compare = form == Form::ByMode || form == Form::WholeObjectFile;
                std::string difference;
                if (reloaded != 0)
                    difference = "reload answered " + std::to_string(reloaded);
                else if (compare)
                    difference = Difference(&tag.object, &back.object);
                if (difference.empty()) continue;
                ++failures;
                ADD_FAILURE() << mutant << " through " << NameOf(form) << ": " << difference;
            }
        }
    }
    EXPECT_EQ(failures, 0);
    // The sample reaches both sides of the reader.
    EXPECT_GT(loaded, 0);
    EXPECT_GT(refused, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, TagFileMutants,
    ::testing::Values(
        // The positions that once loaded a tag of no class (its first member's header lost its
        // codes or a key) whose saved file reloaded as a monitor and failed its set-up (20).
        MutantCase{"grey_display",
                   "tests/profiles/colortag/fixtures/grey_display.tag",
                   17,
                   {159, 167, 179, 322, 323, 324, 325, 332, 333, 1795, 1796,
                    // The first member's device space (114) or a later member's codes (538): the
                    // save once wrote another member first, which named another space or none.
                    114, 538}},
        // A lost response key of the first member (276) once loaded a tag of no class that reloaded
        // as a monitor. The PCS2Signal output curves that lost their response codes (the key at
        // 567) load as its input curves, which a save once wrote first: the reload took them
        // for the measurements.
        MutantCase{"matrix_display",
                   "tests/profiles/colortag/fixtures/matrix_display.tag",
                   23,
                   {276, 567}},
        // Its carried profile's device space (3286), an element's size (3472) or offset (3503)
        // or type (3689) changed: the tag loaded and wrote the profile, which its import
        // refused (25, 17). The output curves' response codes lost (their key at 596, their
        // offset at 607 moved onto zeros) as above.
        MutantCase{"display_seed",
                   "tests/fuzz/corpus/color_tag_file/display.tag",
                   31,
                   {3286, 3472, 3503, 3689, 596, 607}},
        // A black modifier the save once cleared: the measurements' own (189, its record's offset
        // 433) or the grid's, which the measurements take (905, its offset 1149).
        MutantCase{"printer_seed",
                   "tests/fuzz/corpus/color_tag_file/tag.bin",
                   101,
                   {189, 433, 905, 1149}}),
    [](const auto& info) { return std::string(info.param.name); });

// What each kind of damage answers: a first member that lost the device the other members
// name reads as the device they name (and is set up as one, or refused by that set-up), a carried
// profile the import refuses refuses the file with the import's code, and a tag whose first
// written member would name another class than the tag's, or reload into another field, refuses
// the save (31).
struct RefusalCase {
    const char* name;
    const char* file;
    size_t at;
    uint8_t value;
    int32_t loadCode;
    int32_t saveCode;     // of each object form, when the load succeeds
    uint32_t deviceClass; // that the load reads, when not 0
};
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class TagFileRefusal : public TagFileMutantTest,
                       public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(TagFileRefusal, AnswersTheCodeOfItsDamage) {
    const RefusalCase& c = GetParam();
    std::vector<uint8_t> bytes = test::FileBytes(std::string(KRO_TEST_SOURCE_DIR) + "/" + c.file);
    ASSERT_LT(c.at, bytes.size());
    bytes[c.at] = c.value;
    test::WriteFileBytes(Path("mutant.tag"), bytes);
    test::Handle tag(kro_.get());
    ASSERT_EQ(Code(kro_->LoadColorTag(0, Path("mutant.tag").c_str(), &tag.object)), c.loadCode);
    if (c.loadCode != 0) {
        EXPECT_EQ(tag.object.typeId, 0u);
        return;
    }
    if (c.deviceClass != 0) {
        EXPECT_EQ(ColorTagDataOf(&tag.object)->deviceClass, c.deviceClass);
    }
    for (Form form : {Form::ByMode, Form::WholeObjectFile, Form::ObjectText}) {
        test::Handle back(kro_.get());
        EXPECT_EQ(SaveAndLoad(&tag.object, form, &back.object).first, c.saveCode) << NameOf(form);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, TagFileRefusal,
    ::testing::Values(
        // The matrix that lost its header reads, for the monitor the others name, as a matrix
        // the set-up cannot invert.
        RefusalCase{"grey_header_records", "tests/profiles/colortag/fixtures/grey_display.tag", 159,
                    0, kKroErrorSingularMatrix, 0, 0},
        RefusalCase{"grey_class_key", "tests/profiles/colortag/fixtures/grey_display.tag", 322, 1,
                    kKroErrorSingularMatrix, 0, 0},
        // The class word left with a value that is no device class names none: the other
        // members name the monitor, and every save reloads as it.
        RefusalCase{"grey_class_moved", "tests/profiles/colortag/fixtures/grey_display.tag", 255, 0,
                    0, 0, device_class::kMonitor},
        RefusalCase{"matrix_response_key", "tests/profiles/colortag/fixtures/matrix_display.tag",
                    276, 0, 0, 0, device_class::kMonitor},
        RefusalCase{"display_profile_space", "tests/fuzz/corpus/color_tag_file/display.tag", 3286,
                    0, kIccImportUnknownSpace, 0, 0},
        RefusalCase{"display_element_type", "tests/fuzz/corpus/color_tag_file/display.tag", 3689, 0,
                    kKroErrorLayoutUnsupported, 0, 0},
        // Output curves without their response codes read as the PCS2Signal input curves; a
        // save would write them first, where the reload takes a Table for the measurements.
        RefusalCase{"matrix_curves_response_key",
                    "tests/profiles/colortag/fixtures/matrix_display.tag", 567, 1, 0,
                    kKroErrorNotSupported, device_class::kMonitor},
        // Its curves no longer convert as the profile it was imported from does: every profile
        // written from it (the imported one, as it is) would mean another tag, and the load
        // refuses it with the profile reader's code.
        RefusalCase{"display_curves_response_zeros", "tests/fuzz/corpus/color_tag_file/display.tag",
                    607, 0xff, kKroErrorProfileReader, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// What a profile written from a tag means to a reader that knows only ICC: the profile's own
// elements, without the private element that carries the tag, imported again. Their colours are
// those of the tag within what the profile's 16-bit encodings keep; a save that cannot carry the
// tag's meaning refuses with a code instead. The display seed's mutants that load, sampled
// (every byte with KRO_TAG_MUTANTS_FULL=1); the count of saves that mean other colours is 0.
constexpr float kIccEncodingTolerance = 0.5f;    // CIELAB units and device percent
constexpr uint32_t kPrivateElement = 0x6b656c6d; // 'kelm'

std::vector<uint8_t> WithoutPrivateElement(std::vector<uint8_t> bytes) {
    const auto word = [&](size_t at) {
        return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 |
               uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
    };
    if (bytes.size() < 132) return bytes;
    const uint32_t count = word(128);
    for (uint32_t i = 0; i < count && 132 + 12 * size_t(i + 1) <= bytes.size(); ++i) {
        const size_t at = 132 + 12 * size_t(i);
        if (word(at) != kPrivateElement) continue;
        // The last entry takes its place; the offsets of the others stay as they are.
        const size_t last = 132 + 12 * size_t(count - 1);
        std::memmove(&bytes[at], &bytes[last], 12);
        const uint32_t fewer = count - 1;
        for (int k = 0; k < 4; ++k)
            bytes[128 + size_t(k)] = uint8_t(fewer >> (24 - 8 * k));
        break;
    }
    return bytes;
}

TEST_F(TagFileMutantTest, ProfileSavesOfTheDisplaysMutantsMeanWhatTheTagMeans) {
    const std::vector<uint8_t> original = test::FileBytes(
        std::string(KRO_TEST_SOURCE_DIR) + "/tests/fuzz/corpus/color_tag_file/display.tag");
    ASSERT_GT(original.size(), 20u);
    // The sample: every 29th byte; the instrumented build, whose memory checks these roads
    // share with the sweeps above, the listed positions alone.
    const char* full = std::getenv("KRO_TAG_MUTANTS_FULL");
#if defined(KRO_TEST_UNDER_ASAN)
    const size_t stride = full != nullptr && full[0] == '1' ? 1 : original.size();
#else
    const size_t stride = full != nullptr && full[0] == '1' ? 1 : 29;
#endif
    int loaded = 0, written = 0, other = 0;
    float worstSeen = 0;
    // The seed itself first (position -1), then the positions whose profiles once meant other
    // colours: curve entries of the members (804, 1020) and of the profile the display was
    // imported from (3771), which the load's comparison of the two passed between its samples,
    // and a record (3808 to 3810) whose change loads the display's way back without its
    // curves. Then the sample.
    std::vector<int64_t> positions = {-1, 804, 805, 1020, 1021, 3771, 3808, 3809, 3810};
    for (size_t at = stride; at < original.size(); at += stride)
        positions.push_back(int64_t(at));
    for (const int64_t at : positions) {
        for (int value : {0, 1, 0xff, at < 0 ? 0 : original[size_t(at)] ^ 0x80}) {
            std::vector<uint8_t> bytes = original;
            if (at >= 0) {
                if (value == original[size_t(at)]) continue;
                bytes[size_t(at)] = uint8_t(value);
            } else if (value != 0) {
                continue;
            }
            test::WriteFileBytes(Path("mutant.tag"), bytes);
            const std::string mutant = "byte " + std::to_string(at) + " = " + std::to_string(value);
            test::Handle tag(kro_.get());
            if (Code(kro_->LoadColorTag(0, Path("mutant.tag").c_str(), &tag.object)) != 0) continue;
            ++loaded;
            if (Code(kro_->SaveObjectAs(&tag.object, 3, Path("mutant.icc").c_str())) != 0) continue;
            ++written;
            test::WriteFileBytes(Path("elements.icc"),
                                 WithoutPrivateElement(test::FileBytes(Path("mutant.icc"))));
            test::Handle back(kro_.get());
            std::string difference;
            if (Code(kro_->LoadColorTag(3, Path("elements.icc").c_str(), &back.object)) != 0) {
                difference =
                    "its elements do not import (" + std::to_string(kro_->GetLastError()) + ")";
            } else {
                const std::vector<float> want = Colours(&tag.object), got = Colours(&back.object);
                float worst = want.size() == got.size() ? 0.0f : INFINITY;
                for (size_t i = 0; i < want.size() && i < got.size(); ++i)
                    if (std::isnan(want[i]) != std::isnan(got[i]))
                        worst = INFINITY;
                    else if (!std::isnan(want[i]))
                        worst = std::max(worst, std::fabs(got[i] - want[i]));
                if (worst <= kIccEncodingTolerance) worstSeen = std::max(worstSeen, worst);
                if (!(worst <= kIccEncodingTolerance))
                    difference = "colours up to " + std::to_string(worst) + " apart";
            }
            if (difference.empty()) continue;
            ++other;
            ADD_FAILURE() << mutant << ": " << difference;
        }
    }
    std::printf("display mutants: %d loaded, %d profiles written, %d mean other colours; "
                "largest difference within the encoding %.4f\n",
                loaded, written, other, double(worstSeen));
    EXPECT_EQ(other, 0);
    EXPECT_GT(written, 0);
}

// The display whose way back lost its curves (a record of its file changed): every profile road
// refuses it, naming why, and the tag file keeps it as it loaded.
TEST_F(TagFileMutantTest, ADisplayWhoseDirectionsDisagreeWritesNoProfile) {
    std::vector<uint8_t> bytes = test::FileBytes(std::string(KRO_TEST_SOURCE_DIR) +
                                                 "/tests/fuzz/corpus/color_tag_file/display.tag");
    ASSERT_GT(bytes.size(), 3809u);
    bytes[3809] = 0xff;
    test::WriteFileBytes(Path("mutant.tag"), bytes);
    test::Handle tag(kro_.get());
    ASSERT_EQ(Code(kro_->LoadColorTag(0, Path("mutant.tag").c_str(), &tag.object)), 0);
    EXPECT_EQ(Code(kro_->SaveObjectAs(&tag.object, 3, Path("back.icc").c_str())),
              kKroErrorNotSupported);
    EXPECT_EQ(LastRefusal(context()), Refusal::kIccDisplayDirectionsDisagree);
    EXPECT_FALSE(std::filesystem::exists(Path("back.icc")));
    kroobject block{};
    EXPECT_EQ(Code(kro_->ConvertColorTagToIccBlock(&tag.object, &block)), kKroErrorNotSupported);
    EXPECT_EQ(LastRefusal(context()), Refusal::kIccDisplayDirectionsDisagree);
    EXPECT_EQ(block.typeId, 0u);
    test::Handle back(kro_.get());
    EXPECT_EQ(SaveAndLoad(&tag.object, Form::ByMode, &back.object), std::make_pair(0, 0));
}

// Inputs the round-trip fuzzing found (tests/fuzz/crashes/color_tag_round_trip/). Curves changed
// beside the profile the display was imported from: its profile save wrote the imported profile,
// whose reload converted other colours; the load now refuses the file. A member whose class word
// is no device class (0x78696d61): the tag loaded as that "class", and its profile reloaded as
// a monitor; the word now names no class and the other members make it the monitor it is.
TEST_F(TagFileMutantTest, RoundTripFuzzFindingsAreRefusedOrReadAsTheirClass) {
    const std::string folder =
        std::string(KRO_TEST_SOURCE_DIR) + "/tests/fuzz/crashes/color_tag_round_trip/";
    {
        test::Handle tag(kro_.get());
        EXPECT_EQ(Code(kro_->LoadColorTag(
                      0, (folder + "display_curves_beside_imported_profile").c_str(), &tag.object)),
                  kKroErrorProfileReader);
        EXPECT_EQ(LastRefusal(context()), Refusal::kCarriedProfileDisagrees);
    }
    {
        // Device curves whose InfoCode names the PCS2Signal set (3), beside two members whose
        // headers were lost (no InfoCode, no version): the load once left those two out and the
        // curves' saves were refused. The load now refuses the file, naming the lost members.
        test::Handle tag(kro_.get());
        EXPECT_EQ(Code(kro_->LoadColorTag(
                      0, (folder + "display_curves_coded_for_the_other_set").c_str(), &tag.object)),
                  kKroErrorNotObjectFile);
        EXPECT_EQ(LastRefusal(context()), Refusal::kColorTagMemberUnplaced);
    }
    {
        // The same curves in an intact display: written as they are, the reload put them at the
        // other set's end, beside its own curves, and dropped one. Every tag form refuses the
        // save, naming the member's misplacement.
        test::Handle tag(kro_.get());
        ASSERT_EQ(LoadSourceTag("tests/fuzz/corpus/color_tag_file/display.tag", &tag.object), 0);
        ColorTagData& d = *ColorTagDataOf(&tag.object);
        ASSERT_NE(d.signal2Pcs.inputCurves.typeId, 0u);
        const_cast<ColorInfo*>(MemberInfo(&d.signal2Pcs.inputCurves))->infoCode = 3;
        for (Form form : {Form::ByMode, Form::WholeObjectFile, Form::ObjectText}) {
            test::Handle back(kro_.get());
            EXPECT_EQ(SaveAndLoad(&tag.object, form, &back.object).first, kKroErrorNotSupported)
                << NameOf(form);
            EXPECT_EQ(LastRefusal(context()), Refusal::kColorTagMemberMisplaced) << NameOf(form);
        }
    }
    // A display whose way back names a word that is no colour space (XYZ's code that lost its
    // class, or garbage): it loaded, and the reload of its tag file took the word for its way
    // to the PCS too, which then converted nothing. The load now refuses it, naming why.
    for (const char* name :
         {"display_way_back_of_no_space", "display_way_back_of_a_garbled_space"}) {
        test::Handle tag(kro_.get());
        EXPECT_EQ(Code(kro_->LoadColorTag(0, (folder + name).c_str(), &tag.object)),
                  kKroErrorNotObjectFile)
            << name;
        EXPECT_EQ(LastRefusal(context()), Refusal::kColorTagSpaceUnknown) << name;
        EXPECT_EQ(tag.object.typeId, 0u) << name;
    }
    {
        // A display whose damaged matrix takes some colours to infinity: its text form writes
        // and reads the infinities back as they are (the fuzz target once took them for other
        // colours, their difference being no number).
        test::Handle tag(kro_.get());
        ASSERT_EQ(Code(kro_->LoadColorTag(
                      0, (folder + "matrix_display_of_infinite_colours").c_str(), &tag.object)),
                  0);
        const std::vector<float> colours = Colours(&tag.object);
        EXPECT_TRUE(
            std::any_of(colours.begin(), colours.end(), [](float v) { return std::isinf(v); }));
        test::Handle back(kro_.get());
        ASSERT_EQ(SaveAndLoad(&tag.object, Form::ObjectText, &back.object), std::make_pair(0, 0));
        EXPECT_EQ(Difference(&tag.object, &back.object), "");
    }
    test::Handle tag(kro_.get());
    ASSERT_EQ(Code(kro_->LoadColorTag(0, (folder + "display_class_word_of_no_class").c_str(),
                                      &tag.object)),
              0);
    EXPECT_EQ(ColorTagDataOf(&tag.object)->deviceClass, device_class::kMonitor);
    const std::string path = Path("back.icc");
    ASSERT_EQ(Code(kro_->SaveObjectAs(&tag.object, 3, path.c_str())), 0);
    test::Handle back(kro_.get());
    ASSERT_EQ(Code(kro_->LoadColorTag(3, path.c_str(), &back.object)), 0);
    EXPECT_EQ(ColorTagDataOf(&back.object)->deviceClass, device_class::kMonitor);
}

// A member whose InfoCode names no field, or another field than the one it is written from, would
// be left out of the reload or land elsewhere: every object form refuses the save, naming why.
// The intact tag saves and reloads.
TEST_F(TagFileMutantTest, ASaveRefusesAMemberItsReloadWouldLeaveOutOrMove) {
    const struct {
        const char* name;
        void (*damage)(ColorTagData& d);
    } cases[] = {
        {"intact", nullptr},
        {"grid axes of no InfoCode",
         [](ColorTagData& d) { TableDataOf(&d.pcs2Signal.inputCurves)->info.infoCode = 0; }},
        {"a parameter list coded as the chromaticities",
         [](ColorTagData& d) { VarListDataOf(&d.parameterList)->info.infoCode = 0xb1d121; }},
        {"a parameter list of an unknown InfoCode",
         [](ColorTagData& d) { VarListDataOf(&d.parameterList)->info.infoCode = 0x123456; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::Handle tag(kro_.get());
        test::ColorTagGenerator(kro_.get(), context()).ModelledPrinter(&tag.object, true);
        ColorTagData& d = *ColorTagDataOf(&tag.object);
        if (c.damage != nullptr) c.damage(d);
        for (Form form : {Form::ByMode, Form::TagFile, Form::WholeObjectFile, Form::ObjectText}) {
            test::Handle back(kro_.get());
            const auto [saved, reloaded] = SaveAndLoad(&tag.object, form, &back.object);
            if (c.damage == nullptr) {
                EXPECT_EQ(saved, 0) << NameOf(form);
                EXPECT_EQ(reloaded, 0) << NameOf(form);
                continue;
            }
            EXPECT_EQ(saved, kKroErrorNotSupported) << NameOf(form);
            EXPECT_EQ(LastRefusal(context()), Refusal::kColorTagMemberUnplaced) << NameOf(form);
        }
    }
}

// A display file without its way to the PCS, whose way back names a PCS word of a colour space's
// form that names no space the library knows (XYZ's with digits changed): the set-up makes the
// missing matrix as the other's inverse, for XYZ. It once kept the sides its source named, so
// its header named the damaged word while its set converted to XYZ, and the tag files (which
// write that header) reloaded as a set of the damaged word: other colours. The made matrix names
// the sides it converts between, and every save reloads as the tag.
TEST_F(TagFileMutantTest, AWayToThePcsMadeFromTheWayBackNamesItsOwnSides) {
    test::Handle made(kro_.get());
    ASSERT_EQ(LoadSourceTag("tests/profiles/colortag/fixtures/matrix_display.tag", &made.object),
              0);
    {
        ColorTagData& d = *ColorTagDataOf(&made.object);
        ASSERT_EQ(d.deviceClass, device_class::kMonitor);
        ASSERT_NE(d.pcs2Signal.matrix.typeId, 0u);
        ReleaseObject(&d.signal2Pcs.matrix, context());
        ReleaseObject(&d.profile, context());
        constexpr uint32_t kNoKnownSpace = 0xc06f03; // of a space's form: 56 channels
        const_cast<ColorInfo*>(MemberInfo(&d.pcs2Signal.matrix))
            ->stimulusCodes[kColorInfoSpaceCode] = kNoKnownSpace;
    }
    ASSERT_EQ(Code(kro_->SaveObjectAs(&made.object, 0, Path("damaged.tag").c_str())), 0);
    test::Handle tag(kro_.get());
    ASSERT_EQ(Code(kro_->LoadColorTag(0, Path("damaged.tag").c_str(), &tag.object)), 0);
    ColorTagData& d = *ColorTagDataOf(&tag.object);
    const ColorInfo* forward = MemberInfo(&d.signal2Pcs.matrix);
    ASSERT_NE(forward, nullptr);
    EXPECT_EQ(d.signal2Pcs.space, cs::kXYZ);
    EXPECT_EQ(forward->responseCodes[kColorInfoSpaceCode], cs::kXYZ);
    EXPECT_EQ(forward->stimulusCodes[kColorInfoSpaceCode], d.signalSpace);
    EXPECT_EQ(forward->stimulusCodes[kColorInfoClassCode], device_class::kMonitor);
    for (Form form : {Form::ByMode, Form::TagFile, Form::WholeObjectFile}) {
        test::Handle back(kro_.get());
        ASSERT_EQ(SaveAndLoad(&tag.object, form, &back.object), std::make_pair(0, 0))
            << NameOf(form);
        EXPECT_EQ(Difference(&tag.object, &back.object), "") << NameOf(form);
    }
}

// Inputs the round-trip fuzzing found in a display's description (its parameter Table, InfoCode
// 7), which the load places by its code alone. Each file also lost its PCS-to-device matrix (the
// key of one of its records changed), so the set-up makes that matrix from the description, and
// the matrix once took the description's damaged codes for the sides it converts between. The
// tag files, which write that matrix first, then reloaded as another tag: XYZ's word changed into
// a word of a colour space's form that names none converted other colours; a word that is no
// colour-space keyword, or the header of the description moved onto other bytes, refused the
// reload (9). The matrix now names its own sides, and every save reloads as the tag.
// A display whose damaged matrix (elements of 1e-44 beside 1e34) inverts to elements past a
// float's range: the set-up made its way to the PCS infinite, the tag files kept the infinities,
// and their reload refused them (15). Such a matrix is singular as far as floats go: the load
// refuses it (20). A PCS-to-device matrix whose PCS is XYZ's word with a digit changed (a word of
// a colour space's form that names none) loaded, the set-up derived the other matrix from it with
// XYZ for its set but the word in its header, and the reload took the word: other colours. The
// load now refuses the word (9), naming why. A printer whose members named no device space (a
// measurement table and an ink list) loaded, and its save reloaded as another device; a display
// did the same: the load refuses both (9), naming why.
struct RoundTripFinding {
    const char* name;
    int32_t loadCode;
    Refusal refusal = Refusal::kColorTagSpaceUnknown;
    // The way back is the matrix the set-up makes from the display's description.
    bool describedWayBack = true;
    // The cause every object form refuses the save with; none: they all save.
    Refusal saveRefusal = Refusal::kUnnamed;
};

class RoundTripFuzzFindings : public TagFileMutantTest,
                              public ::testing::WithParamInterface<RoundTripFinding> {};

TEST_P(RoundTripFuzzFindings, SaveInEveryFormAndReloadAsTheTag) {
    const std::string file = std::string(KRO_TEST_SOURCE_DIR) +
                             "/tests/fuzz/crashes/color_tag_round_trip/" + GetParam().name;
    test::Handle tag(kro_.get());
    ASSERT_EQ(Code(kro_->LoadColorTag(0, file.c_str(), &tag.object)), GetParam().loadCode);
    if (GetParam().loadCode != 0) {
        EXPECT_EQ(tag.object.typeId, 0u);
        EXPECT_EQ(LastRefusal(context()), GetParam().refusal);
        return;
    }
    ColorTagData& d = *ColorTagDataOf(&tag.object);
    ASSERT_EQ(d.deviceClass, device_class::kMonitor);
    const ColorInfo* matrix = MemberInfo(&d.pcs2Signal.matrix);
    ASSERT_NE(matrix, nullptr);
    if (GetParam().describedWayBack) {
        EXPECT_EQ(matrix->stimulusCodes[kColorInfoSpaceCode], cs::kXYZ);
        EXPECT_EQ(matrix->responseCodes[kColorInfoClassCode], device_class::kMonitor);
        EXPECT_EQ(matrix->responseCodes[kColorInfoSpaceCode], cs::kRGB);
    }
    // The way to the PCS, made by the set-up or read, names the sides its set converts between.
    const ColorInfo* forward = MemberInfo(&d.signal2Pcs.matrix);
    ASSERT_NE(forward, nullptr);
    EXPECT_EQ(forward->stimulusCodes[kColorInfoSpaceCode], d.signalSpace);
    EXPECT_EQ(forward->responseCodes[kColorInfoSpaceCode], d.signal2Pcs.space);
    for (Form form :
         {Form::ByMode, Form::TagFile, Form::WholeObjectFile, Form::ObjectText, Form::IccProfile}) {
        test::Handle back(kro_.get());
        const auto [saved, reloaded] = SaveAndLoad(&tag.object, form, &back.object);
        // A profile carries one matrix and inverts it: a display whose two matrices came from
        // different members may be refused there, naming why; the object forms keep both.
        if (form == Form::IccProfile && saved != 0) {
            EXPECT_EQ(LastRefusal(context()), Refusal::kIccDisplayDirectionsDisagree);
            continue;
        }
        if (form != Form::IccProfile && GetParam().saveRefusal != Refusal::kUnnamed) {
            EXPECT_EQ(saved, kKroErrorNotSupported) << NameOf(form);
            EXPECT_EQ(LastRefusal(context()), GetParam().saveRefusal) << NameOf(form);
            continue;
        }
        ASSERT_EQ(saved, 0) << NameOf(form);
        ASSERT_EQ(reloaded, 0) << NameOf(form);
        if (form == Form::ObjectText) continue; // six decimals: not the same to the bit
        EXPECT_EQ(Difference(&tag.object, &back.object), "") << NameOf(form);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Findings, RoundTripFuzzFindings,
    ::testing::Values(
        RoundTripFinding{"display_description_of_no_space", 0},
        RoundTripFinding{"display_description_header_moved", 0},
        RoundTripFinding{"matrix_description_of_a_garbled_space", 0},
        // Beside its matrix a member lost its header; the load refuses it before the set-up
        // would invert the matrix (the inverse past a float's range answered 20).
        RoundTripFinding{"display_matrix_inverse_past_a_float", kKroErrorNotObjectFile,
                         Refusal::kColorTagMemberUnplaced},
        RoundTripFinding{"display_matrix_of_a_space_named_by_no_space", kKroErrorNotObjectFile},
        RoundTripFinding{"printer_of_no_device_space", kKroErrorNotObjectFile,
                         Refusal::kColorTagNoDeviceSpace},
        RoundTripFinding{"display_of_no_device_space", kKroErrorNotObjectFile,
                         Refusal::kColorTagNoDeviceSpace},
        // A matrix whose header was lost (InfoCode 0) beside a display's way back: the load left
        // it out, the set-up made the way to the PCS from the other matrix, and the tag file's
        // reload converted other colours. The load refuses the member it has no field for.
        RoundTripFinding{"display_matrix_of_no_info_code", kKroErrorNotObjectFile,
                         Refusal::kColorTagMemberUnplaced},
        // A display's first member a matrix coded for the way to the PCS, whose header names no
        // class: read by its class as the way back. The set-up made the way to the PCS as its
        // inverse, for XYZ, but kept the sides the damaged header named; the tag files wrote
        // those, and the reload took the way to the PCS for a set of its device space. The made
        // matrix names its sides, the first of them a class (Device) that is not the tag's: the
        // reload would describe the tag by it, and the object forms refuse the save, naming why.
        RoundTripFinding{"display_way_to_the_pcs_of_a_way_back_coded_for_it", 0, Refusal::kUnnamed,
                         false, Refusal::kColorTagMembersNameOtherClass},
        // A display without its description whose way to the PCS has an element of 4.8e37: the
        // description made from its matrices had primaries of no number, which the tag files
        // wrote and their reload refused (15). The load refuses the matrix (20), naming why.
        RoundTripFinding{"display_primary_past_a_float", kKroErrorSingularMatrix,
                         Refusal::kMonitorPrimaryPastFloat}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kro

// Creation keys in any order: every creation key of every class that takes a creation list,
// first, in the middle and last. The list read through the class's front must hand each key its
// own values whole (the test knows them, argument by argument), and the objects built from the
// lists must be the same. A key whose width only a class defines is refused with
// kKroErrorBadArgument in the lists of a class that does not define it.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdarg>
#include <cstring>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/library_keys.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/stream_object.h"
#include "kro311/filters/filter.h"
#include "kro311/objects/lists/var_list.h"
#include "kro311/photofinishing/photofinishing_analysis.h"
#include "kro311/profilegen/devices/monitor_description.h"
#include "kro311/profilegen/devices/scanner_profile.h"
#include "kro311/profilegen/printer/printer_profile.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "kro311/profiles/icc/icc_profile.h"
#include "kro311/transform/transform.h"
#include "tests/profiles/colortag/color_tag_fixture.h"
#include "tests/profiles/colortag/color_tag_generator.h"

namespace kro {
namespace {

namespace cs = color_space;
namespace pc = printer_creation;

// ---- lists in every order ------------------------------------------------------------------

enum class Place { First, Middle, Last };

const char* NameOf(Place place) {
    return place == Place::First ? "first" : place == Place::Middle ? "in the middle" : "last";
}

// The order of n entries with entry `moved` put in the place and the others as they were.
template <size_t N> constexpr std::array<size_t, N> OrderWith(size_t moved, Place place) {
    const size_t at = place == Place::First ? 0 : place == Place::Last ? N - 1 : N / 2;
    std::array<size_t, N> order{};
    size_t next = 0;
    for (size_t slot = 0; slot < N; ++slot) {
        if (slot == at) {
            order[slot] = moved;
            continue;
        }
        if (next == moved) ++next;
        order[slot] = next++;
    }
    return order;
}

// How many arguments each entry takes.
template <class Entries> constexpr auto WidthsOf() {
    return []<size_t... E>(std::index_sequence<E...>) {
        return std::array<size_t, sizeof...(E)>{
            std::tuple_size_v<std::tuple_element_t<E, Entries>>...};
    }
    (std::make_index_sequence<std::tuple_size_v<Entries>>{});
}

// Where each argument of the entries arranged in `order` stands among the entries' arguments in
// their own order.
template <size_t Total, size_t N>
constexpr std::array<size_t, Total> ArgumentsInOrder(const std::array<size_t, N>& order,
                                                     const std::array<size_t, N>& widths) {
    std::array<size_t, N> starts{};
    for (size_t k = 1; k < N; ++k)
        starts[k] = starts[k - 1] + widths[k - 1];
    std::array<size_t, Total> arguments{};
    size_t next = 0;
    for (size_t k : order)
        for (size_t w = 0; w < widths[k]; ++w)
            arguments[next++] = starts[k] + w;
    return arguments;
}

// `call` with the arguments of the entries (`all`, their arguments in their own order) arranged
// with entry Moved in place P.
template <class Entries, size_t Moved, Place P, class All, class Call, size_t... I>
auto CallArranged(const All& all, Call& call, std::index_sequence<I...>) {
    constexpr auto widths = WidthsOf<Entries>();
    constexpr auto arguments =
        ArgumentsInOrder<sizeof...(I)>(OrderWith<widths.size()>(Moved, P), widths);
    return call(std::get<arguments[I]>(all)...);
}

// For every arrangement of the entries, calls `call` with their arguments as one argument list
// and hands its answer to check(moved, place, order, answer). Only `call` is compiled for each
// arrangement (one argument list of its own each); `check`, the same for all, is compiled once.
template <class Entries, class Call, class Check>
void ForEveryPlace(const Entries& entries, Call&& call, Check&& check) {
    constexpr size_t n = std::tuple_size_v<Entries>;
    constexpr auto widths = WidthsOf<Entries>();
    constexpr size_t total = [&] {
        size_t sum = 0;
        for (size_t w : widths)
            sum += w;
        return sum;
    }();
    const auto all = std::apply([](const auto&... e) { return std::tuple_cat(e...); }, entries);
    auto one = [&]<size_t M, Place P>() {
        const auto order = OrderWith<n>(M, P);
        check(M, P, std::vector<size_t>(order.begin(), order.end()),
              CallArranged<Entries, M, P>(all, call, std::make_index_sequence<total>{}));
    };
    [&]<size_t... M>(std::index_sequence<M...>) {
        ((one.template operator()<M, Place::First>(), one.template operator()<M, Place::Middle>(),
          one.template operator()<M, Place::Last>()),
         ...);
    }
    (std::make_index_sequence<n>{});
}

// What the list must hold for one argument, and the check that it does.
struct Expected {
    enum Kind { Word, Double, Address } kind;
    uint64_t bits;
};

template <class T> Expected ExpectedOf(T value) {
    if constexpr (std::is_floating_point_v<T>)
        return {Expected::Double, std::bit_cast<uint64_t>(double(value))};
    else if constexpr (std::is_pointer_v<T>)
        return {Expected::Address, uint64_t(reinterpret_cast<uintptr_t>(value))};
    else
        return {Expected::Word, uint64_t(uint32_t(value))};
}

template <class Tuple> std::vector<Expected> ExpectedOfEntry(const Tuple& entry) {
    return std::apply([](auto... v) { return std::vector<Expected>{ExpectedOf(v)...}; }, entry);
}

template <class Entries> std::vector<std::vector<Expected>> ExpectedOfEntries(const Entries& e) {
    return std::apply([](const auto&... entry) { return std::vector{ExpectedOfEntry(entry)...}; },
                      e);
}

// Takes one entry from the list and compares it, argument by argument.
void ExpectEntry(AttributeList* list, const std::vector<Expected>& entry, const std::string& at) {
    for (size_t i = 0; i < entry.size(); ++i) {
        const Expected& e = entry[i];
        ASSERT_TRUE(list->HasMore()) << at << ", argument " << i;
        switch (e.kind) {
        case Expected::Word:
            EXPECT_EQ(list->TakeWord(), uint32_t(e.bits)) << at << ", argument " << i;
            break;
        case Expected::Double:
            EXPECT_EQ(std::bit_cast<uint64_t>(list->TakeDouble()), e.bits)
                << at << ", argument " << i;
            break;
        case Expected::Address:
            EXPECT_EQ(uint64_t(reinterpret_cast<uintptr_t>(list->TakePointer())), e.bits)
                << at << ", argument " << i;
            break;
        }
    }
}

// The front a class's creation list comes through, as a reader: a ColorTag's (the tag's type id,
// its handle and the device-class key first) or the generic one (type id and handle first).
AttributeArguments ReadColorTagList(int32_t count, ...) {
    std::va_list arguments;
    va_start(arguments, count);
    AttributeArguments read;
    EXPECT_TRUE(ReadAttributeArguments(count, &arguments, ListKind::Values,
                                       LeadingTypeId::CarriesHandle, kColorTagClassId, &read));
    va_end(arguments);
    return read;
}

AttributeArguments ReadCreationList(int32_t count, ...) {
    std::va_list arguments;
    va_start(arguments, count);
    AttributeArguments read;
    EXPECT_TRUE(ReadAttributeArguments(count, &arguments, ListKind::Values, &read));
    va_end(arguments);
    return read;
}

// A class's creation list with each of its keys first, in the middle and last reads every key's
// values whole. `head` holds the words before the keys; `read` takes the whole argument list.
template <class Head, class Entries, class Read>
void ExpectEveryPlaceReadsWhole(const char* name, const Head& head, const Entries& entries,
                                Read&& read) {
    const auto expected = ExpectedOfEntries(entries);
    const std::vector<Expected> headExpected = ExpectedOfEntry(head);
    ForEveryPlace(
        entries,
        [&](auto... arranged) {
            return std::apply(
                [&](auto... lead) {
                    return read(int32_t(sizeof...(lead) + sizeof...(arranged)), lead...,
                                arranged...);
                },
                head);
        },
        [&](size_t moved, Place place, const std::vector<size_t>& order, AttributeArguments list) {
            const std::string at =
                std::string(name) + ": entry " + std::to_string(moved) + " " + NameOf(place);
            AttributeList cursor = list.List();
            ExpectEntry(&cursor, headExpected, at + ", head");
            for (size_t k : order)
                ExpectEntry(&cursor, expected[k], at);
            EXPECT_FALSE(cursor.HasMore()) << at;
        });
}

// ---- the creation keys of each class ---------------------------------------------------------

const float kAxis[2] = {0, 100};
const float kLightness[2] = {3, 13};
const float kChroma[2] = {8, 8};
const float kWeights[2] = {0.5f, 1};

// An Abstract tag's keys: the four curve banks and the signal space.
auto AbstractEntries() {
    return std::make_tuple(std::make_tuple(0xb1a131u, 0, 2, 2, kAxis, kLightness),
                           std::make_tuple(0xb1a131u, 1, 2, 2, kAxis, kChroma),
                           std::make_tuple(0xc00003u, cs::kLab),
                           std::make_tuple(0xb19131u, 0, 2, 2, kAxis, kWeights),
                           std::make_tuple(0xb18131u, 2, 2, 2, kAxis, kAxis),
                           std::make_tuple(0xb1b131u, 3, 2, 2, kAxis, kAxis));
}

// A monitor's keys: the primaries and gammas as doubles with a white temperature, an integer,
// between them; the luminances and the white's chromaticity are other whites, so each list
// names one white.
auto MonitorEntries() {
    return std::make_tuple(
        std::make_tuple(kMonitorPrimariesKey, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06),
        std::make_tuple(kTagGammaKey, 2.2, 1.8, 2.0), std::make_tuple(kMonitorTemperatureKey, 6500),
        std::make_tuple(kInputProfileNameKey, "monitor"));
}

const char kSheet[] = "sheet.tif";
const char kLayout[] = "IT873.lay";
const char kMeasurements[] = "meas1.it8";
const char kSaveName[] = "saved.tag";

auto PrinterEntries(kroobject* scanner, kroobject* layoutTag) {
    return std::make_tuple(
        std::make_tuple(pc::kFillSpace, cs::kCMYK), std::make_tuple(pc::kDefer, 1),
        std::make_tuple(pc::kMeasurementFile, kMeasurements),
        std::make_tuple(pc::kRenderStyle, 0xc00042u), std::make_tuple(pc::kSheetFile, kSheet),
        std::make_tuple(pc::kLayoutFile, kLayout), std::make_tuple(pc::kLayoutOfTag, layoutTag),
        std::make_tuple(pc::kSheetGrid, 22, 12), std::make_tuple(pc::kSheetSize, 640, 480),
        std::make_tuple(pc::kScannerTag, scanner), std::make_tuple(kFileNameKey, kSaveName));
}

auto InputEntries() {
    return std::make_tuple(
        std::make_tuple(kInputProfileNameKey, "scanner"), std::make_tuple(kColorTagCommandKey, 1),
        std::make_tuple(kInputResponseCodeKey, 7), std::make_tuple(kInputDeviceSpaceKey, cs::kRGB),
        std::make_tuple(kInputRenderStyleKey, 0xc00062u),
        std::make_tuple(kInputReferenceFileKey, kMeasurements),
        std::make_tuple(kInputScanFileKey, kSheet), std::make_tuple(kInputScanSizeKey, 640, 480),
        std::make_tuple(kInputPatchCountsKey, 22, 12), std::make_tuple(kInputWindowKey, 5, 6),
        std::make_tuple(kInputCornersKey, 1, 2, 630, 3, 4, 470, 620, 460));
}

// The ICC profile's: the device class, the colour space with the PCS, and a lut tag.
auto IccEntries(kroobject* grid) {
    return std::make_tuple(
        std::make_tuple(kIccDeviceKey, IccSignature("scnr")),
        std::make_tuple(kIccSignalKey, IccSignature("RGB "), IccSignature("Lab ")),
        std::make_tuple(kIccLutTagFromObjectKey, IccSignature("A2B0"), grid));
}

// ---- reading ---------------------------------------------------------------------------------

TEST(CreationKeyOrder, EveryClassReadsEachCreationKeyWholeInEveryPlace) {
    kroobject tag{}, scanner{}, layoutTag{};
    struct Built {
        const char* name;
        uint32_t deviceClass;
    };
    auto head = [&](uint32_t deviceClass) {
        return std::make_tuple(kColorTagClassId, &tag, kDeviceClassKey, deviceClass);
    };
    auto read = [](int32_t count, auto... a) { return ReadColorTagList(count, a...); };
    ExpectEveryPlaceReadsWhole("Abstract", head(device_class::kAbstract), AbstractEntries(), read);
    ExpectEveryPlaceReadsWhole("Monitor", head(device_class::kMonitor), MonitorEntries(), read);
    ExpectEveryPlaceReadsWhole("Printer", head(device_class::kPrinter),
                               PrinterEntries(&scanner, &layoutTag), read);
    for (Built b :
         {Built{"Scanner", device_class::kScanner}, Built{"PhotoCD", device_class::kPhotoCD},
          Built{"Camera", device_class::kCamera}})
        ExpectEveryPlaceReadsWhole(b.name, head(b.deviceClass), InputEntries(), read);
    // The library prefix form: the caller's handle, the class and the file it is saved to.
    ExpectEveryPlaceReadsWhole(
        "Abstract after the prefix",
        std::make_tuple(kKroTypeId, &tag, kDeviceClassKey, device_class::kAbstract),
        AbstractEntries(), read);

    // The other classes that take creation lists through the generic front, those whose keys
    // have widths of their own among them.
    kroobject handle{}, grid{};
    const float densities[12] = {};
    const char buffer[16] = {};
    auto readCreation = [](int32_t count, auto... a) { return ReadCreationList(count, a...); };
    ExpectEveryPlaceReadsWhole("ICCProfile", std::make_tuple(kIccProfileClassId, &handle),
                               IccEntries(&grid), readCreation);
    ExpectEveryPlaceReadsWhole(
        "Filter", std::make_tuple(kFilterTypeId, &handle),
        std::make_tuple(std::make_tuple(kFilterTypeKey, 19),
                        std::make_tuple(kFilterCfaValue1Key, 3), std::make_tuple(0xf2d071u, 4),
                        std::make_tuple(0xf2e071u, 5), std::make_tuple(kFilterEdgeWidthKey, 6),
                        std::make_tuple(0xf360b1u, 7)),
        readCreation);
    ExpectEveryPlaceReadsWhole("Transform", std::make_tuple(kTransformTypeId, &handle),
                               std::make_tuple(std::make_tuple(kAdjustSaturationKey, densities),
                                               std::make_tuple(kAdjustGammaKey, densities),
                                               std::make_tuple(kAdjustContrastKey, densities),
                                               std::make_tuple(kTransformFlavorKey, 34, &grid)),
                               readCreation);
    ExpectEveryPlaceReadsWhole("VarList", std::make_tuple(kVarListClassId, &handle),
                               std::make_tuple(std::make_tuple(kVarCountKey, 2),
                                               std::make_tuple(kVarKeyKey, 0, 0x1234),
                                               std::make_tuple(kVarChannelsKey, 0, 3),
                                               std::make_tuple(kVarLengthKey, 0, 9),
                                               std::make_tuple(kVarArraysKey, 1, densities),
                                               std::make_tuple(kVarValueKey, 0x1234, 1, 2, 0.75)),
                               readCreation);
    ExpectEveryPlaceReadsWhole("PhotofinishingAnalysis",
                               std::make_tuple(kPhotofinishingAnalysisTypeId, &handle),
                               std::make_tuple(std::make_tuple(kReferenceDensitiesKey, densities),
                                               std::make_tuple(kObjectNameKey, "film")),
                               readCreation);
    ExpectEveryPlaceReadsWhole("StreamObject", std::make_tuple(kStreamObjectTypeId, &handle),
                               std::make_tuple(std::make_tuple(kBufferStreamKey, buffer, 16),
                                               std::make_tuple(kCountingStreamKey),
                                               std::make_tuple(kObjectNameKey, "s")),
                               readCreation);
}

// 0xc00003 reads by the class of the list: two signatures for an ICC profile, one space for a
// colour tag; a class that defines neither refuses it, and so does a class that does not define
// another class's key (nothing after it is read).
TEST(CreationKeyOrder, AKeyWhoseWidthIsByClassReadsByTheListsClass) {
    kroobject handle{};
    AttributeArguments icc =
        ReadCreationList(6, kIccProfileClassId, &handle, kIccSignalKey, 1, 2, 0xb1a131u);
    EXPECT_EQ(icc.Count(), 6);
    AttributeList list = icc.List();
    list.Skip(3);
    EXPECT_EQ(list.TakeInt(), 1);
    EXPECT_EQ(list.TakeInt(), 2);
    EXPECT_EQ(list.TakeWord(), 0xb1a131u);

    AttributeArguments tag =
        ReadColorTagList(5, kColorTagClassId, &handle, kIccSignalKey, cs::kLab, kDeviceClassKey);
    list = tag.List();
    list.Skip(3);
    EXPECT_EQ(list.TakeWord(), cs::kLab);
    EXPECT_EQ(list.TakeWord(), kDeviceClassKey);

    auto refused = [](ListKind kind, uint32_t typeId, int32_t count, ...) {
        std::va_list arguments;
        va_start(arguments, count);
        AttributeArguments read;
        const bool ok = ReadAttributeArguments(count, &arguments, kind, LeadingTypeId::OpensLibrary,
                                               typeId, &read);
        va_end(arguments);
        return !ok;
    };
    const ListKind values = ListKind::Values;
    EXPECT_TRUE(refused(values, kTableTypeId, 3, kIccSignalKey, 1, 2));
    EXPECT_TRUE(refused(values, kColorTagClassId, 2, kIccDeviceKey, IccSignature("scnr")));
    EXPECT_TRUE(refused(values, kIccProfileClassId, 3, 0xc00006u, 1, &handle));
    // A get list leaves such a key unanswered; it is not refused.
    EXPECT_FALSE(refused(ListKind::Queries, kTableTypeId, 2, kIccSignalKey, &handle));
}

// ---- building ------------------------------------------------------------------------------

class CreationKeyOrderTest : public ColorTagTest {
  protected:
    void TearDown() override {
        ReleaseObject(&tag_, context());
        ColorTagTest::TearDown();
    }
    template <class Entries>
    int32_t MakeTag(kroobject* tag, uint32_t deviceClass, const Entries& arguments) {
        return std::apply(
            [&](auto... a) {
                return kro311::CreateColorTag(*kro_, kColorTagClassId, tag, kDeviceClassKey,
                                              deviceClass, a...);
            },
            arguments);
    }
    // The tag's colours: every probe through the direction.
    std::vector<float> Colours(kroobject* tag, uint32_t direction, uint32_t in, uint32_t out,
                               const std::vector<std::array<float, 3>>& probes) {
        std::vector<float> colours;
        for (const auto& probe : probes) {
            float values[kColorTagResultFloats] = {probe[0], probe[1], probe[2]};
            float result[kColorTagResultFloats] = {};
            EXPECT_EQ(RunEntry(context(),
                               [&] { EvaluateColorTag(tag, direction, in, values, out, result); }),
                      0)
                << LastError();
            colours.insert(colours.end(), result, result + 3);
        }
        return colours;
    }
    // Builds the class's tag from its entries in every place and compares each with the tag
    // of the entries in their own order.
    template <class Entries>
    void ExpectSameTagInEveryPlace(const char* name, uint32_t deviceClass, const Entries& entries,
                                   uint32_t direction, uint32_t in, uint32_t out,
                                   const std::vector<std::array<float, 3>>& probes) {
        kroobject reference{};
        const auto whole =
            std::apply([](const auto&... e) { return std::tuple_cat(e...); }, entries);
        ASSERT_EQ(MakeTag(&reference, deviceClass, whole), 0) << name << ": " << LastError();
        const std::vector<float> want = Colours(&reference, direction, in, out, probes);
        const ColorTagData& r = Data(&reference);
        kroobject tag{};
        auto make = [&](auto... a) {
            tag = kroobject{};
            return kro311::CreateColorTag(*kro_, kColorTagClassId, &tag, kDeviceClassKey,
                                          deviceClass, a...);
        };
        ForEveryPlace(entries, make, [&](size_t moved, Place place, const auto&, int32_t made) {
            const std::string at =
                std::string(name) + ": entry " + std::to_string(moved) + " " + NameOf(place);
            ASSERT_EQ(made, 0) << at << ": " << LastError();
            const ColorTagData& d = Data(&tag);
            EXPECT_EQ(d.deviceClass, r.deviceClass) << at;
            EXPECT_EQ(d.signalSpace, r.signalSpace) << at;
            EXPECT_EQ(d.inkCount, r.inkCount) << at;
            for (int b = 0; b < kColorTagBankCount; ++b)
                for (int s = 0; s < kColorTagBankSize; ++s)
                    EXPECT_EQ(d.curveBanks[b][s].typeId, r.curveBanks[b][s].typeId)
                        << at << ", bank " << b << " slot " << s;
            // Every colour the same, to the bit: the worst case is the only case.
            EXPECT_EQ(Colours(&tag, direction, in, out, probes), want) << at;
            ReleaseObject(&tag, context());
        });
        ReleaseObject(&reference, context());
    }
    // Builds profiles from the ICC entries in every place and compares header and tags.
    void ExpectSameProfileInEveryPlace() {
        kroobject grid{};
        test::ColorTagGenerator(kro_.get(), context())
            .Grid(&grid, 3, 5, 3, cs::kRGB, cs::kLab, test::ColorTagGenerator::ScannerModel);
        auto make = [&](kroobject* profile, const auto& arguments) {
            return std::apply(
                [&](auto... a) { return kro311::Create(*kro_, kIccProfileClassId, profile, a...); },
                arguments);
        };
        const auto entries = IccEntries(&grid);
        kroobject reference{};
        ASSERT_EQ(make(&reference,
                       std::apply([](const auto&... e) { return std::tuple_cat(e...); }, entries)),
                  0)
            << LastError();
        const IccProfileData& r = *IccProfileDataOf(&reference);
        EXPECT_EQ(r.header[kIccHeaderColorSpace], IccSignature("RGB "));
        kroobject profile{};
        auto makeArranged = [&](auto... a) {
            profile = kroobject{};
            return kro311::Create(*kro_, kIccProfileClassId, &profile, a...);
        };
        ForEveryPlace(
            entries, makeArranged, [&](size_t moved, Place place, const auto&, int32_t made) {
                const std::string at = "entry " + std::to_string(moved) + " " + NameOf(place);
                ASSERT_EQ(made, 0) << at << ": " << LastError();
                const IccProfileData& p = *IccProfileDataOf(&profile);
                for (int w :
                     {int(kIccHeaderDeviceClass), int(kIccHeaderColorSpace), int(kIccHeaderPcs)})
                    EXPECT_EQ(p.header[w], r.header[w]) << at << ", header word " << w;
                ASSERT_EQ(p.tagCount, r.tagCount) << at;
                for (uint32_t t = 0; t < p.tagCount; ++t) {
                    EXPECT_EQ(p.tagDirectory[t].signature, r.tagDirectory[t].signature) << at;
                    ASSERT_EQ(p.tagDirectory[t].size, r.tagDirectory[t].size) << at;
                    EXPECT_EQ(std::memcmp(p.tagData[t].record, r.tagData[t].record,
                                          p.tagDirectory[t].size - 8),
                              0)
                        << at << ", tag " << t;
                }
                ReleaseObject(&profile, context());
            });
        ReleaseObject(&reference, context());
        ReleaseObject(&grid, context());
    }
    kroobject tag_{};
};

const std::vector<std::array<float, 3>> kLabProbes = {
    {50, 0, 0}, {20, 30, -40}, {75, -60, 20}, {95, 5, 70}, {5, -3, -2}};
const std::vector<std::array<float, 3>> kRgbProbes = {{0, 0, 0},   {100, 100, 100}, {100, 0, 0},
                                                      {0, 100, 0}, {0, 0, 100},     {30, 60, 90}};

// The list as a user wrote it: the Signal key between the device class and the curves.
TEST_F(CreationKeyOrderTest, SignalBeforeTheCurvesBuildsTheAbstractTag) {
    const float x[] = {0, 100}, l[] = {3, 13}, c[] = {8, 8};
    ASSERT_EQ(kro311::CreateColorTag(*kro_, 0xb00000, &tag_, 0xb020a1, 0xc00161, 0xc00003, 0xc0b003,
                                     0xb1a131, 0, 2, 2, x, l, 0xb1a131, 1, 2, 2, x, c),
              0)
        << LastError();
    const ColorTagData& d = Data(&tag_);
    EXPECT_EQ(d.deviceClass, device_class::kAbstract);
    EXPECT_EQ(d.signalSpace, cs::kLab);
    EXPECT_EQ(d.pcs2Pcs.space, cs::kLab);
    EXPECT_EQ(d.inkCount, 2);
    // The same tag as with the Signal key last.
    kroobject last{};
    ASSERT_EQ(kro311::CreateColorTag(*kro_, 0xb00000, &last, 0xb020a1, 0xc00161, 0xb1a131, 0, 2, 2,
                                     x, l, 0xb1a131, 1, 2, 2, x, c, 0xc00003, 0xc0b003),
              0)
        << LastError();
    EXPECT_EQ(Colours(&tag_, 0x1004, cs::kLab, cs::kLab, kLabProbes),
              Colours(&last, 0x1004, cs::kLab, cs::kLab, kLabProbes));
    ReleaseObject(&last, context());
}

// Another class's key in a colour tag's list, or a colour tag's in a profile's: refused with the
// named code, nothing built, the handle left empty.
TEST_F(CreationKeyOrderTest, AKeyTheClassDoesNotKnowIsRefusedWithNothingBuilt) {
    const float x[] = {0, 100}, l[] = {3, 13};
    EXPECT_EQ(kro311::CreateColorTag(*kro_, kColorTagClassId, &tag_, kDeviceClassKey,
                                     device_class::kAbstract, kIccDeviceKey, IccSignature("scnr"),
                                     0xb1a131u, 0, 2, 2, x, l, 0xc00003u, cs::kLab),
              1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    EXPECT_EQ(tag_.typeId, 0u);

    kroobject profile{}, grid{};
    EXPECT_EQ(kro311::Create(*kro_, kIccProfileClassId, &profile, 0xc00006u, 1, &grid,
                             kIccSignalKey, IccSignature("RGB ")),
              1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    EXPECT_EQ(profile.typeId, 0u);
    // The same list without the stranger builds.
    ASSERT_EQ(kro311::CreateColorTag(*kro_, kColorTagClassId, &tag_, kDeviceClassKey,
                                     device_class::kAbstract, 0xb1a131u, 0, 2, 2, x, l, 0xc00003u,
                                     cs::kLab),
              0)
        << LastError();
}

// The objects built: colour tags of the classes built from keys alone, and profiles.
TEST_F(CreationKeyOrderTest, ObjectsBuiltAreTheSameWhereverEachKeyStands) {
    ExpectSameTagInEveryPlace("Abstract", device_class::kAbstract, AbstractEntries(), 0x1004,
                              cs::kLab, cs::kLab, kLabProbes);
    ExpectSameTagInEveryPlace("Monitor", device_class::kMonitor, MonitorEntries(), 0x4002, cs::kRGB,
                              cs::kXYZ, kRgbProbes);
    ExpectSameProfileInEveryPlace();
}

} // namespace
} // namespace kro

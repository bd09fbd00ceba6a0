// The attribute-table walker: every value kind, key families, where keys are accepted, range
// checks, hooks with their cursor, the unknown-key policies and the ColorInfo fallback; then
// the Gauge class, written on a table alone, through the interface.
#include "kro311/core/runtime/keys/attribute_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/core/storage/object_file.h"
#include "tests/core/file_contents.h"
#include "tests/core/gauge_class.h"
#include "tests/core/owned_instance.h"
#include "tests/core/temp_folder.h"
#include "tests/core/test_context.h"

namespace kro {
namespace {

// A record with a field of every kind; creation and data share its layout.
struct Sample {
    // No row of the tables names this field. kSkipping reaches it through its key group, whose
    // groupMade and groupHeld both give this offset, so ColorInfo keys land here on create and on
    // set.
    ColorInfo info;
    int32_t level;
    uint32_t code;
    // The key's low bits carry the count, so one kGainsKey (0x22030e3) is followed by three values
    // in a list and by three out pointers in a query.
    float gains[3];
    double scale;
    const char* text;
    // The row's extent repeats this size and must change with it. A longer text is cut to seven
    // characters plus the terminator: "longer than eight" becomes "longer ".
    char chars[8];
    void* pointer;
    CountedArray made[2]; // create: the counted arrays as given
    float* held[2];       // get: the arrays answered
    int32_t each[3];      // Each1 .. Each3, one value per key
    int32_t createOnly;
    int32_t hookTotal; // the hook adds what it is given, at the cursor's count
};

// From the top, a key's bits give its class, attribute, value type and count, as the decoding test
// shows: 0x2201081 is class 0x22, attribute 1, one 32-bit integer. A wrong low digit would change
// how many list slots the walk steps over.
constexpr uint32_t kLevelKey = 0x2201081;
constexpr uint32_t kCodeKey = 0x22020a1;
constexpr uint32_t kGainsKey = 0x22030e3;
constexpr uint32_t kScaleKey = 0x2204101;
constexpr uint32_t kTextKey = 0x2205041;
constexpr uint32_t kCharsKey = 0x2206041;
constexpr uint32_t kPointerKey = 0x2207141;
// The second key differs from the first by 0x1001, since both the attribute and the count go up by
// one: Arrays2 carries two count and pointer pairs. The Each keys carry one value apiece and so
// step by 0x1000.
constexpr uint32_t kArrays1Key = 0x22080f1; // Arrays1, Arrays2 = 0x22090f2
constexpr uint32_t kArrays2Key = 0x22090f2;
constexpr uint32_t kEach1Key = 0x220a081; // ... 0x220c081
constexpr uint32_t kCreateOnlyKey = 0x220d081;
constexpr uint32_t kAddKey = 0x220e081;
// Its attribute 0x40 has no row, but its bits still say one 32-bit integer, which lets a skipping
// walk pass over exactly one value.
constexpr uint32_t kUnknownKey = 0x2240081;

// Adds the value times the number of Add keys met before it in this call; refuses negatives.
bool AddHook(KeyCall& call) {
    // The record is the creation record on create and the object's data on set. One cast serves
    // both because Sample is the layout of each.
    auto* sample = static_cast<Sample*>(call.record);
    // The value is taken before any refusal, so the list has already moved past it whichever way
    // the hook returns.
    const int32_t value = call.list->TakeInt();
    // Returning false on a get marks the key as unanswered, and GetWithKeys hands it back to the
    // caller.
    if (call.phase == KeyPhase::Get) return false;
    // On create and set, false makes the walk raise kKroErrorBadArgument. The total is still
    // untouched at this point.
    if (value < 0) return false;
    // The index goes up before it is used, so the first Add key of a call weighs 1, the second 2
    // and the third 3.
    sample->hookTotal += value * static_cast<int32_t>(++call.cursor->index);
    return true;
}

constexpr uint8_t kAll = kOnCreateSetGet;

// clang-format off
constexpr KeyRow kSampleRows[] = {
    {.key = kLevelKey, .value = KeyValue::Int, .places = kAll, .made = offsetof(Sample, level),
     .held = offsetof(Sample, level), .range = {true, -5, 5}},
    {.key = kCodeKey, .value = KeyValue::Word, .places = kAll, .made = offsetof(Sample, code),
     .held = offsetof(Sample, code)},
    {.key = kGainsKey, .value = KeyValue::Float, .places = kAll, .made = offsetof(Sample, gains),
     .held = offsetof(Sample, gains)},
    {.key = kScaleKey, .value = KeyValue::Double, .places = kAll, .made = offsetof(Sample, scale),
     .held = offsetof(Sample, scale)},
    {.key = kTextKey, .value = KeyValue::Text, .places = kAll, .made = offsetof(Sample, text),
     .held = offsetof(Sample, text)},
    {.key = kCharsKey, .value = KeyValue::Chars, .places = kAll, .made = offsetof(Sample, chars),
     .held = offsetof(Sample, chars), .extent = 8},
    {.key = kPointerKey, .value = KeyValue::Pointer, .places = kAll,
     .made = offsetof(Sample, pointer), .held = offsetof(Sample, pointer)},
    {.key = kArrays1Key, .value = KeyValue::Counted, .places = kAll, .keys = 2,
     .made = offsetof(Sample, made), .held = offsetof(Sample, held)},
    {.key = kEach1Key, .value = KeyValue::Int, .places = kOnCreate | kOnGet, .keys = 3,
     .step = kFamilyEach, .made = offsetof(Sample, each), .held = offsetof(Sample, each)},
    {.key = kCreateOnlyKey, .value = KeyValue::Int, .places = kOnCreate,
     .made = offsetof(Sample, createOnly), .held = offsetof(Sample, createOnly)},
    {.key = kAddKey, .value = KeyValue::Int, .places = kAll, .hook = AddHook},
};
// clang-format on

constexpr KeyTable kSkipping{.rows = kSampleRows,
                             .group = &kColorInfoKeyGroup,
                             .groupMade = offsetof(Sample, info),
                             .groupHeld = offsetof(Sample, info)};
// The same rows without the ColorInfo group. kInfoKey is therefore as unknown here as kUnknownKey:
// create refuses it and get returns it unanswered.
constexpr KeyTable kRefusing{.rows = kSampleRows,
                             .unknownOnCreate = UnknownKeys::Refuse,
                             .unknownOnSet = UnknownKeys::Refuse};

// Drives the walker directly on a bare context, with no library instance. Create fills the record
// `made`, while set and get work on `data`, so a test can tell which of the two a walk touched.
class AttributeTableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        object.context = context.get();
        // SetWithKeys and GetWithKeys are given no record, only the object, so this pointer is how
        // they reach `data`. Without it there would be nothing for them to write or answer from.
        object.lockedData = &data;
    }
    // Runs a walk in a frame; the code raised, or 0.
    template <class Walk> int32_t Run(Walk&& walk) {
        // The context lives through the whole test, so a code left by an earlier refused walk has
        // to be cleared before the next one is judged.
        context->errorCode = 0;
        return RunInFrame(context.get(), walk) ? 0 : context->errorCode;
    }
    int32_t Create(const KeyTable& table, const AttributeArguments& arguments) {
        // Each call takes a new list over the same arguments. Walking uses up the list and not the
        // arguments, so a test may pass one argument set to several walks.
        AttributeList list = arguments.List();
        return Run([&] { CreateWithKeys(table, &object, &made, &list); });
    }
    int32_t Set(const KeyTable& table, const AttributeArguments& arguments) {
        AttributeList list = arguments.List();
        return Run([&] { SetWithKeys(table, &object, &list); });
    }
    // The key left unanswered, or 0.
    uint32_t Get(const KeyTable& table, const AttributeArguments& queries) {
        AttributeList list = queries.List();
        // GetWithKeys receives its first key separately from the list, so that key must be taken
        // off beforehand. Otherwise the walk would read it again as the first out pointer.
        uint32_t key = list.TakeWord();
        return GetWithKeys(table, &object, &key, &list);
    }

    std::unique_ptr<LibraryContext> context = test::MakeBareContext();
    // GoogleTest builds a new fixture for each test, so both records start zeroed, and a field
    // that still reads 0 was not written.
    Sample made{};
    Sample data{};
    kroobject object{};
};

TEST_F(AttributeTableTest, CreateStoresEveryValueKindIntoTheCreationRecord) {
    int marker = 0;
    int32_t elements[2] = {1, 2};
    const char* text = "given";
    AttributeArguments list;
    // -5 is the lowest level the row allows, so this also shows that the bounds are inside the
    // range.
    list.Word(kLevelKey).Int(-5).Word(kCodeKey).Word(0xc00061);
    // Reals travel in a list as doubles and are narrowed for float fields. These values are exact
    // in both types, so the checks below can compare with equality.
    list.Word(kGainsKey).Double(0.5).Double(1.5).Double(2.5).Word(kScaleKey).Double(0.125);
    list.Word(kTextKey).Text(text).Word(kCharsKey).Text("longer than eight");
    list.Word(kPointerKey).Pointer(&marker);
    // Arrays2 fills both entries of `made` from two pairs. The second pair has a count of 7 and a
    // null pointer, and the count is stored as given.
    list.Word(kArrays2Key).Int(2).Pointer(elements).Int(7).Pointer(nullptr);
    list.Word(kEach1Key + 0x2000).Int(33).Word(kCreateOnlyKey).Int(4);
    ASSERT_EQ(Create(kSkipping, list), 0);
    EXPECT_EQ(made.level, -5);
    EXPECT_EQ(made.code, 0xc00061u);
    EXPECT_EQ(made.gains[0], 0.5f);
    EXPECT_EQ(made.gains[2], 2.5f);
    EXPECT_EQ(made.scale, 0.125);
    // EXPECT_EQ compares addresses here: the creation record holds the caller's own pointer and no
    // copy, so the text must outlive the record. The same goes for the array pointers below.
    EXPECT_EQ(made.text, text);
    EXPECT_STREQ(made.chars, "longer "); // cut to the field, ended
    EXPECT_EQ(made.pointer, &marker);
    EXPECT_EQ(made.made[0].count, 2);
    EXPECT_EQ(made.made[0].elements, elements);
    EXPECT_EQ(made.made[1].count, 7);
    EXPECT_EQ(made.each[2], 33); // the third key of the family
    EXPECT_EQ(made.each[0], 0);
    EXPECT_EQ(made.createOnly, 4);
    EXPECT_EQ(data.level, 0); // create never touches the data
}

TEST_F(AttributeTableTest, GetAnswersEveryValueKindFromTheData) {
    float first[1] = {};
    data.level = 3;
    data.code = 9;
    // Only the middle gain is set, and the query passes null for exactly that one. The walk has to
    // step over a null out pointer without writing and still find the keys after it.
    data.gains[1] = 4.0f;
    data.scale = 2.5;
    data.text = "text";
    std::strcpy(data.chars, "chars");
    data.pointer = &data;
    data.held[1] = first;
    data.each[1] = 12;
    int32_t level = 0, each = 0;
    uint32_t code = 0;
    float gains[3] = {};
    double scale = 0;
    const char* text = nullptr;
    const char* chars = nullptr;
    void* pointer = nullptr;
    // Both start non-null, so arrays[0] turning null proves that the empty held[0] was really
    // answered and not just passed over.
    float* arrays[2] = {first, first};
    AttributeArguments queries(ListKind::Queries);
    queries.Word(kLevelKey).Pointer(&level).Word(kCodeKey).Pointer(&code);
    queries.Word(kGainsKey).Pointer(&gains[0]).Pointer(nullptr).Pointer(&gains[2]);
    queries.Word(kScaleKey).Pointer(&scale).Word(kTextKey).Pointer(&text);
    queries.Word(kCharsKey).Pointer(&chars).Word(kPointerKey).Pointer(&pointer);
    // A query for counted arrays has the same shape as a create list, a count and then a pointer
    // for each array. The count slot must be there even though the test looks only at the
    // pointers.
    queries.Word(kArrays2Key).Int(0).Pointer(&arrays[0]).Int(0).Pointer(&arrays[1]);
    // Adding 0x1000 gives the second key of the family, which is answered from each[1].
    queries.Word(kEach1Key + 0x1000).Pointer(&each);
    // Zero means that no key was left unanswered, so the walk reached the end of the list.
    EXPECT_EQ(Get(kSkipping, queries), 0u);
    EXPECT_EQ(level, 3);
    EXPECT_EQ(code, 9u);
    EXPECT_EQ(gains[0], 0.0f);
    EXPECT_EQ(scale, 2.5);
    EXPECT_STREQ(text, "text");
    EXPECT_EQ(chars, data.chars); // the field's address
    EXPECT_EQ(pointer, &data);
    EXPECT_EQ(arrays[0], nullptr);
    EXPECT_EQ(arrays[1], first);
    EXPECT_EQ(each, 12);
}

TEST_F(AttributeTableTest, SetWritesTheDataAndKeepsTextsForANullText) {
    data.text = "kept";
    std::strcpy(data.chars, "kept");
    AttributeArguments list;
    // A null text leaves both kinds of text field alone, the pointer and the character array. The
    // scale key that follows shows that the null still used up its list slot.
    list.Word(kLevelKey).Int(2).Word(kTextKey).Text(nullptr).Word(kCharsKey).Text(nullptr);
    // The scale row has no range, so a negative value is accepted here, unlike in the Gauge class,
    // where reals are bounded.
    list.Word(kScaleKey).Double(-1.0);
    ASSERT_EQ(Set(kSkipping, list), 0);
    EXPECT_EQ(data.level, 2);
    EXPECT_STREQ(data.text, "kept");
    EXPECT_STREQ(data.chars, "kept");
    EXPECT_EQ(data.scale, -1.0);
}

// Each case: a key of the table not accepted in a phase, or no key of it at all.
struct PlaceCase {
    const char* name;
    const KeyTable* table;
    bool create;  // else set
    // The test puts exactly one integer after this key. A key of another type or count would make
    // a skipping walk lose its place.
    uint32_t key; // an int32 key
    int32_t code; // raised by the walk; 0: skipped with its value
};
// GoogleTest prints a case by its name; its fallback prints the bytes, padding never written.
void PrintTo(const PlaceCase& c, std::ostream* os) {
    *os << c.name;
}

class AttributeTablePlaceTest : public AttributeTableTest,
                                public ::testing::WithParamInterface<PlaceCase> {};

// A key that is in the table but not accepted in the current phase is treated just like one the
// table lacks: skipped by kSkipping and refused by kRefusing.
TEST_P(AttributeTablePlaceTest, KeysNotAcceptedFollowTheTablesPolicy) {
    const PlaceCase& c = GetParam();
    AttributeArguments list;
    list.Word(c.key).Int(77).Word(kLevelKey).Int(1);
    EXPECT_EQ(c.create ? Create(*c.table, list) : Set(*c.table, list), c.code);
    // A skipped key's value is never taken for a key: the level after it is stored.
    if (c.code == 0) {
        EXPECT_EQ(c.create ? made.level : data.level, 1);
    }
    // These two fields belong to the rows that set does not accept. The 77 must not reach them
    // even when the walk reports success.
    EXPECT_EQ(data.createOnly, 0);
    EXPECT_EQ(data.each[0], 0);
}

// The lambda turns each case's name into part of the test's name, so names must be unique and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Policies, AttributeTablePlaceTest,
    ::testing::Values(
        PlaceCase{"UnknownSkippedOnCreate", &kSkipping, true, kUnknownKey, 0},
        PlaceCase{"UnknownSkippedOnSet", &kSkipping, false, kUnknownKey, 0},
        PlaceCase{"CreateOnlySkippedOnSet", &kSkipping, false, kCreateOnlyKey, 0},
        PlaceCase{"FamilySkippedOnSet", &kSkipping, false, kEach1Key, 0},
        PlaceCase{"UnknownRefusedOnCreate", &kRefusing, true, kUnknownKey, kKroErrorBadArgument},
        PlaceCase{"UnknownRefusedOnSet", &kRefusing, false, kUnknownKey, kKroErrorBadArgument},
        PlaceCase{"CreateOnlyRefusedOnSet", &kRefusing, false, kCreateOnlyKey,
                  kKroErrorBadArgument}),
    [](const auto& info) { return std::string(info.param.name); });

// The three stoppers fail for different reasons: kUnknownKey has no row, kCreateOnlyKey has one
// that is not accepted on get, and the hook of kAddKey returns false.
TEST_F(AttributeTableTest, GetStopsAtTheFirstKeyItCannotAnswer) {
    int32_t level = 0, other = 0;
    data.level = 4;
    for (uint32_t stopper : {kUnknownKey, kCreateOnlyKey, kAddKey}) {
        AttributeArguments queries(ListKind::Queries);
        queries.Word(kLevelKey).Pointer(&level).Word(stopper).Pointer(&other);
        // A valid key after the stopper points at `other`. If the walk went on past the stopper,
        // `other` would become 4, so its staying 0 shows that the walk ended there.
        queries.Word(kLevelKey).Pointer(&other);
        EXPECT_EQ(Get(kSkipping, queries), stopper);
        // Keys before the stopper keep their answers, so a caller can carry on from the returned
        // key without asking for them again.
        EXPECT_EQ(level, 4);
        EXPECT_EQ(other, 0);
    }
}

TEST_F(AttributeTableTest, RangesAndHooksRefuseBadValues) {
    // One step outside each end of the row's range of -5 to 5.
    for (int32_t level : {-6, 6}) {
        AttributeArguments list;
        list.Word(kLevelKey).Int(level);
        EXPECT_EQ(Create(kSkipping, list), kKroErrorBadArgument) << level;
        EXPECT_EQ(Set(kSkipping, list), kKroErrorBadArgument) << level;
    }
    AttributeArguments negative;
    negative.Word(kAddKey).Int(-1);
    EXPECT_EQ(Set(kSkipping, negative), kKroErrorBadArgument);
    // A refused level is not stored: the check comes before the write, so the data still holds its
    // starting 0.
    EXPECT_EQ(data.level, 0);
}

TEST_F(AttributeTableTest, HookCursorLivesAcrossOneCallOnly) {
    AttributeArguments list;
    // The weights are 1, 2 and 3, so the values add 1, 20 and 300, or 321 for one call. Had the
    // cursor carried on into the second call, the weights there would be 4, 5 and 6 and the total
    // would no longer double.
    list.Word(kAddKey).Int(1).Word(kAddKey).Int(10).Word(kAddKey).Int(100);
    ASSERT_EQ(Set(kSkipping, list), 0);
    EXPECT_EQ(data.hookTotal, 1 + 20 + 300);
    ASSERT_EQ(Set(kSkipping, list), 0); // a new call starts the cursor again
    EXPECT_EQ(data.hookTotal, 2 * 321);
    ASSERT_EQ(Create(kSkipping, list), 0);
    // Create adds into the creation record, which starts at 0, so the two earlier sets do not show
    // in it.
    EXPECT_EQ(made.hookTotal, 321);
}

TEST_F(AttributeTableTest, ColorInfoKeysFallBackOnlyWhereTheTableHasThem) {
    AttributeArguments list;
    // The level key after the text must still be read as a key, so the group has to take exactly
    // its own value from the list.
    list.Word(kInfoKey).Text("header").Word(kLevelKey).Int(1);
    ASSERT_EQ(Create(kSkipping, list), 0);
    EXPECT_STREQ(made.info.info, "header");
    ASSERT_EQ(Set(kSkipping, list), 0);
    EXPECT_STREQ(data.info.info, "header");
    const char* answered = nullptr;
    AttributeArguments queries(ListKind::Queries);
    queries.Word(kInfoKey).Pointer(&answered);
    EXPECT_EQ(Get(kSkipping, queries), 0u);
    EXPECT_STREQ(answered, "header");
    // Without a group the key goes back to the caller unanswered. The unknown-key policies cover
    // create and set only, so a get raises nothing.
    EXPECT_EQ(Get(kRefusing, queries), kInfoKey);
    EXPECT_EQ(Create(kRefusing, list), kKroErrorBadArgument);
}

TEST(AttributeTableRows, FamiliesNameTheirKeysInOrder) {
    int32_t k = 0;
    // The position is counted from 1, so the second key of the Arrays family gives 2. The rows are
    // named by index: a row inserted into kSampleRows before them shifts 7, 8 and 9 here.
    EXPECT_EQ(FindKeyRow(kSkipping, kArrays2Key, &k), &kSampleRows[7]);
    EXPECT_EQ(k, 2);
    EXPECT_EQ(FindKeyRow(kSkipping, kEach1Key + 0x2000, &k), &kSampleRows[8]);
    EXPECT_EQ(k, 3);
    // Past the family: the next row's key.
    EXPECT_EQ(FindKeyRow(kSkipping, kEach1Key + 0x3000, &k), &kSampleRows[9]);
    EXPECT_EQ(k, 1);
    // The sum is 0x22090f1, while the second key is 0x22090f2. An attribute number inside the
    // family is not enough; the count bits have to match too.
    EXPECT_EQ(FindKeyRow(kSkipping, kArrays1Key + 0x1000, &k), nullptr); // not a family step
}

// ---- the Gauge class through the interface ----

using test::kGaugeCodeKey;
using test::kGaugeGainsKey;
using test::kGaugeLabelKey;
using test::kGaugeLevelKey;
using test::kGaugeLimit1Key;
using test::kGaugeLimit2Key;
using test::kGaugeScaleKey;
using test::kGaugeTypeId;

// Works through the public interface on a real instance. MakeGauge and ExpectMade are a pair: the
// values one writes are those the other checks, so they must be changed together.
class GaugeClassTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kro.reset(GetKROInstance(root.Path().c_str()));
        ASSERT_TRUE(kro);
        // The class must be registered before a test creates or loads a gauge, because the
        // instance knows kGaugeTypeId only from this call.
        test::RegisterGaugeClass(InstanceLibraryHandle(kro.get()));
    }
    void TearDown() override {
        // Objects are destroyed here, while the instance is still alive; the fixture's members go
        // only after TearDown. Both handles are passed, including one a test left empty.
        for (kroobject* h : {&gauge, &other})
            kro->DestroyObject(h);
    }
    int32_t MakeGauge(kroobject* into) {
        return kro311::Create(*kro, kGaugeTypeId, into, kGaugeLevelKey, 40, kGaugeCodeKey, 0xc00021,
                              kGaugeGainsKey, 0.5, 1.0, 2.0, kGaugeScaleKey, 0.25, kGaugeLabelKey,
                              "gauge", kGaugeLimit1Key, -3, kGaugeLimit2Key, 9, kInfoKey, "made");
    }
    void ExpectMade(kroobject* h) {
        int32_t level = 0, limits[2] = {};
        uint32_t code = 0;
        float gains[3] = {};
        double scale = 0;
        const char* label = nullptr;
        const char* info = nullptr;
        // ASSERT_EQ returns from this helper only, which is why it has to be void. The calling
        // test carries on after a failure here.
        ASSERT_EQ(kro311::GetAttributes(*kro, h, kGaugeLevelKey, &level, kGaugeCodeKey, &code,
                                        kGaugeGainsKey, &gains[0], &gains[1], &gains[2],
                                        kGaugeScaleKey, &scale, kGaugeLabelKey, &label,
                                        kGaugeLimit1Key, &limits[0], kGaugeLimit2Key, &limits[1],
                                        kInfoKey, &info),
                  0);
        EXPECT_EQ(level, 40);
        EXPECT_EQ(code, 0xc00021u);
        EXPECT_EQ(gains[2], 2.0f);
        EXPECT_EQ(scale, 0.25);
        EXPECT_STREQ(label, "gauge");
        EXPECT_EQ(limits[0], -3);
        EXPECT_EQ(limits[1], 9);
        EXPECT_STREQ(info, "made");
    }

    // Members are destroyed in reverse order, so the instance goes first, then the folder it was
    // opened on, then the platform. Moving `kro` up would remove the folder under a live instance.
    test::IsolatedPlatform platform;
    test::TempFolder root;
    test::OwnedInstance kro;
    kroobject gauge{};
    kroobject other{};
};

TEST_F(GaugeClassTest, CreateSetGetAndCopyComeFromItsTable) {
    ASSERT_EQ(MakeGauge(&gauge), 0);
    ExpectMade(&gauge);
    ASSERT_EQ(kro->CopyObject(&gauge, &other), 0);
    ExpectMade(&other);
    // The limits are fixed once made: set passes them over and takes the keys after them.
    ASSERT_EQ(kro311::SetAttributes(*kro, &other, kGaugeLimit1Key, 100, kGaugeLevelKey, 7), 0);
    int32_t level = 0, limit = 0;
    ASSERT_EQ(kro311::GetAttributes(*kro, &other, kGaugeLevelKey, &level, kGaugeLimit1Key, &limit),
              0);
    EXPECT_EQ(level, 7);
    EXPECT_EQ(limit, -3);
    ExpectMade(&gauge); // the copy is its own
}

TEST_F(GaugeClassTest, BadKeysAndValuesAreRefusedWithTheClassesCodes) {
    EXPECT_EQ(kro311::Create(*kro, kGaugeTypeId, &gauge, 0x2140081, 1), 1); // no such key
    EXPECT_EQ(kro->GetLastError(), kKroErrorBadArgument);
    // A type id of 0 marks an empty handle: a refused create leaves nothing behind, and the same
    // handle can be used for the next attempt.
    EXPECT_EQ(gauge.typeId, 0u);
    EXPECT_EQ(kro311::Create(*kro, kGaugeTypeId, &gauge, kGaugeLevelKey, 101), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorBadArgument);
    EXPECT_EQ(gauge.typeId, 0u);
    ASSERT_EQ(MakeGauge(&gauge), 0);
    EXPECT_EQ(kro311::SetAttributes(*kro, &gauge, kGaugeLevelKey, -1), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorBadArgument);
    // The key that create refused above passes here with a return of 0, because the class's two
    // policies differ.
    EXPECT_EQ(kro311::SetAttributes(*kro, &gauge, 0x2140081, 1), 0); // set skips unknown keys
    // Neither the refused level nor the skipped key may have changed anything in the gauge.
    ExpectMade(&gauge);
}

TEST_F(GaugeClassTest, SavedAndLoadedThroughItsRecordDescription) {
    ASSERT_EQ(MakeGauge(&gauge), 0);
    ASSERT_EQ(kro311::SaveObject(*kro, &gauge, kObjectNameKey, "g.obj", kObjectKindKey, kKindLinks,
                                 kFileFormKey, int32_t{kFormBinary}, kAppendToFileKey, 0),
              0)
        << kro->GetLastError();
    ASSERT_EQ(kro311::LoadObject(*kro, &other, kObjectNameKey, "g.obj", kObjectKindKey, kKindLinks,
                                 kFileFormKey, int32_t{kFormBinary}),
              0)
        << kro->GetLastError();
    // LoadObject is given no type, and `other` was empty before the call, so the type id can only
    // have come from the load.
    EXPECT_EQ(other.typeId, kGaugeTypeId);
    ExpectMade(&other);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Every real a list gives a row is finite (13, kNotFinite) and inside the row's range (16,
// kKeyValueOutOfRange), on create as on set; a refused set leaves the object as it was.
TEST_F(GaugeClassTest, RealsAreFiniteAndInsideTheRangeOfTheirRow) {
    // NaN fails every comparison, so it needs its own check apart from the range. The value just
    // past 10 would round to 10 as a float, so the range has to be tested on the double, before it
    // is narrowed.
    const struct {
        const char* name;
        uint32_t key;
        double value;
        int32_t code;
        Refusal cause;
    } cases[] = {
        {"gain NaN", kGaugeGainsKey, kNaN, kKroErrorBadArgument, Refusal::kNotFinite},
        {"gain +inf", kGaugeGainsKey, kInf, kKroErrorBadArgument, Refusal::kNotFinite},
        {"gain -inf", kGaugeGainsKey, -kInf, kKroErrorBadArgument, Refusal::kNotFinite},
        {"gain 1e30", kGaugeGainsKey, 1e30, kKroErrorOutOfRange, Refusal::kKeyValueOutOfRange},
        {"gain past a float", kGaugeGainsKey, 1e300, kKroErrorOutOfRange,
         Refusal::kKeyValueOutOfRange},
        {"gain -1", kGaugeGainsKey, -1, kKroErrorOutOfRange, Refusal::kKeyValueOutOfRange},
        {"gain just past 10", kGaugeGainsKey, std::nextafter(10.0, 11.0), kKroErrorOutOfRange,
         Refusal::kKeyValueOutOfRange},
        {"scale NaN", kGaugeScaleKey, kNaN, kKroErrorBadArgument, Refusal::kNotFinite},
        {"scale -inf", kGaugeScaleKey, -kInf, kKroErrorBadArgument, Refusal::kNotFinite},
        {"scale 1e30", kGaugeScaleKey, 1e30, kKroErrorOutOfRange, Refusal::kKeyValueOutOfRange},
        {"scale -1.5", kGaugeScaleKey, -1.5, kKroErrorOutOfRange, Refusal::kKeyValueOutOfRange},
    };
    LibraryContext* context = InstanceLibraryHandle(kro.get())->context;
    ASSERT_EQ(MakeGauge(&gauge), 0);
    for (const auto& c : cases) {
        // A new handle for each case, so the check for an empty type id cannot be met or spoiled
        // by an earlier one.
        kroobject made{};
        // The bad gain is second on create and third on set, with good values around it. A check
        // of the first gain alone would let both through.
        const int32_t created =
            c.key == kGaugeGainsKey
                ? kro311::Create(*kro, kGaugeTypeId, &made, kGaugeGainsKey, 1.0, c.value, 1.0)
                : kro311::Create(*kro, kGaugeTypeId, &made, kGaugeScaleKey, c.value);
        EXPECT_EQ(created, 1) << c.name;
        EXPECT_EQ(kro->GetLastError(), c.code) << c.name;
        EXPECT_EQ(LastRefusal(context), c.cause) << c.name;
        EXPECT_EQ(made.typeId, 0u) << c.name;
        const int32_t set =
            c.key == kGaugeGainsKey
                ? kro311::SetAttributes(*kro, &gauge, kGaugeGainsKey, 1.0, 1.0, c.value)
                : kro311::SetAttributes(*kro, &gauge, kGaugeScaleKey, c.value);
        EXPECT_EQ(set, 1) << c.name;
        EXPECT_EQ(kro->GetLastError(), c.code) << c.name;
        EXPECT_EQ(LastRefusal(context), c.cause) << c.name;
    }
    // The bounds themselves are inside.
    kroobject edge{};
    // The gains accept both 0 and 10, and the scale accepts -1; the cases above lie just outside
    // these.
    EXPECT_EQ(kro311::Create(*kro, kGaugeTypeId, &edge, kGaugeGainsKey, 0.0, 10.0, 5.0,
                             kGaugeScaleKey, -1.0),
              0);
    // `edge` is local and unknown to TearDown, so it has to be destroyed here.
    kro->DestroyObject(&edge);
}

class GaugeFileTest : public GaugeClassTest {
  protected:
    std::string Path() const {
        // Objects of kind kKindLinks are stored in the "clinks" folder under the root. The tests
        // read and overwrite the file there behind the library's back, so this path must match
        // where Save puts it.
        return (std::filesystem::path(root.Path()) / "clinks/g.obj").string();
    }
    int32_t Save(kroobject* object, int32_t form) {
        // With kAppendToFileKey at 0 a second save replaces the file. The tests depend on this
        // when they compare whole files and when they save over one they damaged.
        return kro311::SaveObject(*kro, object, kObjectNameKey, "g.obj", kObjectKindKey, kKindLinks,
                                  kFileFormKey, form, kAppendToFileKey, 0);
    }
    int32_t Load(kroobject* into, int32_t form) {
        return kro311::LoadObject(*kro, into, kObjectNameKey, "g.obj", kObjectKindKey, kKindLinks,
                                  kFileFormKey, form);
    }
    // This is the context's latest refusal, so it must be read before another call that may be
    // refused.
    Refusal Cause() { return LastRefusal(InstanceLibraryHandle(kro.get())->context); }
};

// The text form keeps every real exactly: saved, loaded and saved again it is the same file to
// the byte, and the values loaded are the values made, bit for bit.
TEST_F(GaugeFileTest, TextFormKeepsEveryRealExactly) {
    // None of these has an exact short decimal form. With six decimals, 1e-7f would be written as
    // 0.000000 and come back as zero.
    const float gains[3] = {1e-7f, 0.1f, 1.0f / 3.0f};
    const double scale = -1.0 / 3.0;
    // Widening a float to double is exact, so narrowing it back into the record gives the same
    // bits.
    ASSERT_EQ(kro311::Create(*kro, kGaugeTypeId, &gauge, kGaugeGainsKey, double(gains[0]),
                             double(gains[1]), double(gains[2]), kGaugeScaleKey, scale),
              0);
    ASSERT_EQ(Save(&gauge, kFormText), 0) << kro->GetLastError();
    // The text is read now because the second save below writes to the same path.
    const std::string first = test::FileText(Path());
    ASSERT_EQ(Load(&other, kFormText), 0) << kro->GetLastError();
    float loaded[3] = {};
    double loadedScale = 0;
    ASSERT_EQ(kro311::GetAttributes(*kro, &other, kGaugeGainsKey, &loaded[0], &loaded[1],
                                    &loaded[2], kGaugeScaleKey, &loadedScale),
              0);
    // Comparing bytes is stricter than ==, which would take 0.0 and -0.0 for the same value.
    EXPECT_EQ(std::memcmp(loaded, gains, sizeof gains), 0);
    EXPECT_EQ(std::memcmp(&loadedScale, &scale, sizeof scale), 0);
    ASSERT_EQ(Save(&other, kFormText), 0) << kro->GetLastError();
    EXPECT_EQ(test::FileText(Path()), first);
}

// A real in a file is held to the same row as a list's: not finite or outside the row's range,
// the file is refused with 15 and the handle stays empty.
TEST_F(GaugeFileTest, BothFormsRefuseRealsTheirRowRefuses) {
    ASSERT_EQ(MakeGauge(&gauge), 0);
    ASSERT_EQ(Save(&gauge, kFormText), 0);
    const std::string text = test::FileText(Path());
    // MakeGauge's scale of 0.25 as the text form writes it, between tabs. None of its other values
    // is 0.25, so the match can only be the scale.
    const std::string scaleLine = "\t0.250000\t";
    // The search has to succeed before the loop, since replace throws when it is given npos as a
    // position.
    ASSERT_NE(text.find(scaleLine), std::string::npos) << text;
    // 1e999 is too large for a double and is refused as not a number, while the word "inf" is a
    // readable real that is not finite.
    const struct {
        const char* word;
        Refusal cause;
    } textCases[] = {
        {"nan", Refusal::kRecordRealNotFinite},   {"inf", Refusal::kRecordRealNotFinite},
        {"-inf", Refusal::kRecordRealNotFinite},  {"1e30", Refusal::kRecordRealOutOfRange},
        {"-1.5", Refusal::kRecordRealOutOfRange}, {"1e999", Refusal::kRecordNotANumber},
    };
    for (const auto& c : textCases) {
        // Each case starts again from the intact text, so only one field is ever wrong. The tabs
        // are put back around the new word to keep the fields apart.
        std::string broken = text;
        broken.replace(broken.find(scaleLine), scaleLine.size(), "\t" + std::string(c.word) + "\t");
        test::WriteFileBytes(Path(), {broken.begin(), broken.end()});
        kroobject loaded{};
        EXPECT_EQ(Load(&loaded, kFormText), 1) << c.word;
        EXPECT_EQ(kro->GetLastError(), kKroErrorSyntax) << c.word;
        EXPECT_EQ(Cause(), c.cause) << c.word;
        EXPECT_EQ(loaded.typeId, 0u) << c.word;
    }
    // The binary form: the scale's eight bytes, found by their value in either order.
    ASSERT_EQ(Save(&gauge, kFormBinary), 0);
    const std::string binary = test::FileText(Path());
    const double quarter = 0.25;
    std::string bytes(reinterpret_cast<const char*>(&quarter), sizeof quarter);
    size_t at = binary.find(bytes);
    // The bytes are first sought in the order of this machine. If they are missing, the file must
    // hold them reversed, and the flag makes each replacement value be reversed as well.
    const bool swapped = at == std::string::npos;
    if (swapped) {
        bytes.assign(bytes.rbegin(), bytes.rend());
        at = binary.find(bytes);
    }
    ASSERT_NE(at, std::string::npos);
    const struct {
        double value;
        Refusal cause;
    } binaryCases[] = {
        {kNaN, Refusal::kRecordRealNotFinite},
        {kInf, Refusal::kRecordRealNotFinite},
        {2.0, Refusal::kRecordRealOutOfRange},
    };
    for (const auto& c : binaryCases) {
        std::string value(reinterpret_cast<const char*>(&c.value), sizeof c.value);
        // Without this a swapped file would hold some other number than the one intended, and the
        // refusal would not have the expected cause.
        if (swapped) value.assign(value.rbegin(), value.rend());
        std::string broken = binary;
        // Eight bytes replace eight, so everything after the scale keeps its place and the real is
        // the only thing wrong with the file.
        broken.replace(at, value.size(), value);
        test::WriteFileBytes(Path(), {broken.begin(), broken.end()});
        kroobject loaded{};
        EXPECT_EQ(Load(&loaded, kFormBinary), 1) << c.value;
        EXPECT_EQ(kro->GetLastError(), kKroErrorSyntax) << c.value;
        EXPECT_EQ(Cause(), c.cause) << c.value;
        // A refused load leaves the handle empty, so these local handles need no DestroyObject.
        EXPECT_EQ(loaded.typeId, 0u) << c.value;
    }
}

} // namespace
} // namespace kro

// The CachedLink class: its 8.3 names, the keys it refuses, the recency list of the context's
// cache, and through the interface the links it hands out as evaluators: eviction after eleven
// chains, reloading a trimmed slot from its file, the scanner's extra file.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "kro311/core/runtime/library_context.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/links/cached_link.h"
#include "kro311/profiles/links/link_cache.h"
#include "kro311/transform/evaluator.h"
#include "tests/profiles/links/link_cache_fixture.h"

namespace kro {
namespace {

using test::Sig;

// Drives the cache at three depths: file names are formed straight from key words, slots are
// looked up inside RunEntry, and whole links are made with Create by way of CreateLink. CreateLink
// zeroes polls_ before each request, so a count of 0 afterwards means that nothing was sampled and
// 20 or more that the link was built. Slots and files live apart: an evicted or trimmed slot
// leaves its file behind, and the later tests rely on that to force a reload. The cancelling test
// swaps the poll counter for a callback that answers 1, and puts the counter back before it asks
// again.
int32_t CancelSoon(void*) {
    return 1;
}

TEST(CachedLinkFileName, SixBitGroupsOfOneWordEach) {
    struct Case {
        uint32_t low, high;
        const char* name;
    };
    // The low word fills the first six characters, lowest bits first: five groups of six bits and
    // then the top two, so 0xffffffff gives +++++3 and 0x80000000 a sixth digit of 2. The high
    // word fills the rest from bit 4 up: four groups of six bits and a last one of four, so the
    // last character goes no higher than f.
    const Case cases[] = {
        {0xffffffff, 0, "tlinks/+++++300.000"},
        {0, 0, "tlinks/00000000.000"},
        {1, 0, "tlinks/10000000.000"},
        {0x80000000, 0, "tlinks/00000200.000"},
        // The four low bits of the high word are never used.
        {0, 0x0000000f, "tlinks/00000000.000"},
        {0, 0x00000010, "tlinks/00000010.000"},
        {0, 0xf0000000, "tlinks/00000000.00f"},
        {0, 0xffffffff, "tlinks/000000++.++f"},
    };
    for (const Case& c : cases) {
        CachedLinkKey key{c.low, c.high, {}};
        MakeCachedLinkFileName(&key);
        EXPECT_STREQ(key.name, c.name) << std::hex << c.low << " " << c.high;
    }
}

class CachedLinkTest : public test::LinkCacheFixture {
  protected:
    // Answers what Create answers, 0 or 1. Afterwards polls_ holds the polls of this request
    // alone, so a test has to read it before the next request.
    int32_t CreateLink(kroobject* handle, const std::vector<std::string>& chain,
                       int32_t linkType = 2) {
        sources_.clear();
        for (const std::string& s : chain)
            sources_.push_back(s.c_str());
        polls_ = 0;
        return kro311::Create(*kro_, kCachedLinkTypeId, handle, kLinkSourcesKey,
                              int32_t(sources_.size()), sources_.data(), kLinkTypeKey, linkType);
    }
    const LinkMemoryCache* Cache() { return LinkMemoryCacheOf(context()); }
    std::vector<const void*> sources_;
};

TEST_F(CachedLinkTest, KeyListsWithoutAChainAreRefused) {
    // The profile is a real one, so that a refusal comes from the key list and not from a source
    // that cannot be opened.
    const std::string a = WriteProfile("a.icc", RgbProfile(0x0233));
    const void* sources[1] = {a.c_str()};
    const int32_t kinds[1] = {7};
    test::Handle handle(kro_.get());
    struct Case {
        const char* what;
        Refusal cause;
        std::function<int32_t()> create;
    };
    // Each case breaks the list in one place. The sources have to come first: a type or kinds
    // ahead of them give kLinkKeysBeforeSources even when a good source list follows. No keys at
    // all, a count of 0, a negative count and a null array each have a cause of their own.
    const Case cases[] = {
        {"no keys", Refusal::kLinkKeysNoSources,
         [&] { return kro311::Create(*kro_, kCachedLinkTypeId, &handle.object); }},
        {"no sources", Refusal::kLinkKeysBeforeSources,
         [&] { return kro311::Create(*kro_, kCachedLinkTypeId, &handle.object, kLinkTypeKey, 2); }},
        {"a count of 0", Refusal::kLinkKeysNoSource,
         [&] {
             return kro311::Create(*kro_, kCachedLinkTypeId, &handle.object, kLinkSourcesKey, 0,
                                   sources);
         }},
        {"a count of -1", Refusal::kLinkKeysNegativeCount,
         [&] {
             return kro311::Create(*kro_, kCachedLinkTypeId, &handle.object, kLinkSourcesKey, -1,
                                   sources);
         }},
        {"a count without its sources", Refusal::kLinkKeysNoValues,
         [&] {
             return kro311::Create(*kro_, kCachedLinkTypeId, &handle.object, kLinkSourcesKey, 1,
                                   static_cast<const void**>(nullptr));
         }},
        {"kinds before the sources", Refusal::kLinkKeysBeforeSources,
         [&] {
             return kro311::Create(*kro_, kCachedLinkTypeId, &handle.object, kLinkSourceKindsKey, 1,
                                   kinds, kLinkSourcesKey, 1, sources);
         }},
        {"a type before the sources", Refusal::kLinkKeysBeforeSources,
         [&] {
             return kro311::Create(*kro_, kCachedLinkTypeId, &handle.object, kLinkTypeKey, 2,
                                   kLinkSourcesKey, 1, sources);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.create(), 1);
        EXPECT_EQ(LastError(), kKroErrorBadArgument);
        EXPECT_EQ(LastCause(), c.cause) << RefusalName(LastCause());
        EXPECT_EQ(handle.object.typeId, 0u);
    }
}

// An intent word that names no intent would select a bare position instead of a transform set:
// it is refused before any source is read, naming the cause.
TEST_F(CachedLinkTest, IntentsThatNameNoIntentAreRefused) {
    const std::string a = WriteProfile("a.icc", RgbProfile(0x0233));
    const void* sources[2] = {a.c_str(), a.c_str()};
    test::Handle handle(kro_.get());
    // 0 and 3 carry no intent bits, 0x1003 is the intent 0x1000 with a position already added, and
    // 0x5000 lies one step past 0x4000, the highest intent.
    for (const uint32_t word : {0u, 3u, 0x1003u, 0x5000u, kPhotoGraphicStyle + 1, 0xffffffffu}) {
        // The first word is a good intent and the bad one comes second, so a check of the first
        // word alone would let it through.
        const int32_t intents[2] = {int32_t(kIntentRelative), int32_t(word)};
        EXPECT_EQ(kro311::Create(*kro_, kCachedLinkTypeId, &handle.object, kLinkSourcesKey, 2,
                                 sources, kLinkIntentsKey, 2, intents),
                  1)
            << std::hex << word;
        EXPECT_EQ(LastError(), kKroErrorOutOfRange);
        EXPECT_EQ(LastCause(), Refusal::kLinkKeysUnknownIntent) << RefusalName(LastCause());
        EXPECT_EQ(handle.object.typeId, 0u);
    }
}

TEST_F(CachedLinkTest, TheRecencyListEvictsTheLeastRecentAndTrimsToOneInMemory) {
    std::vector<CachedLinkKey> keys(12);
    for (uint32_t i = 0; i < 12; ++i) {
        // The low word is the index plus one: slot i first holds the key i + 1, and a reused slot
        // can be told by that number.
        keys[i] = {i + 1, 0, {}};
        MakeCachedLinkFileName(&keys[i]);
    }
    std::vector<int32_t> slots;
    ASSERT_EQ(RunEntry(context(),
                       [&] {
                           for (int i = 0; i < 11; ++i)
                               slots.push_back(FindCacheSlot(library_, keys[size_t(i)]));
                       }),
              0)
        << LastError();
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(slots[size_t(i)], i);
    ASSERT_NE(Cache(), nullptr);
    EXPECT_EQ(Cache()->used, 11);
    EXPECT_EQ(Cache()->mostRecent, 10);
    // Asking the first again moves it to the head; the twelfth key then takes the least
    // recent, which is now the second.
    int32_t again = -1, twelfth = -1;
    // From the head the order is 10 down to 0. Finding key 0 makes it 0, then 10 down to 1; the
    // twelfth key reuses the tail, slot 1, and becomes the head: 1, 0, then 10 down to 2.
    ASSERT_EQ(RunEntry(context(),
                       [&] {
                           again = FindCacheSlot(library_, keys[0]);
                           twelfth = FindCacheSlot(library_, keys[11]);
                       }),
              0);
    EXPECT_EQ(again, 0);
    EXPECT_EQ(twelfth, 1);
    EXPECT_EQ(Cache()->slots[1].key.low, 12u);
    EXPECT_EQ(Cache()->slots[1].state, uint32_t{kSlotKeyOnly});
    EXPECT_EQ(Cache()->mostRecent, 1);
    // next leads towards the older slots and previous towards the newer, so these two lines check
    // both directions between the new head and the one before it.
    EXPECT_EQ(Cache()->slots[1].next, 0);
    EXPECT_EQ(Cache()->slots[0].previous, 1);
    int32_t length = 0;
    // Walks from the head until a negative index ends the list; 11 shows that moving and evicting
    // lost no slot.
    for (int32_t s = Cache()->mostRecent; s >= 0; s = Cache()->slots[size_t(s)].next)
        ++length;
    EXPECT_EQ(length, 11);
}

TEST_F(CachedLinkTest, ChainsComeBackAsEvaluatorsAndTheirFilesAreReused) {
    const std::string to = WriteProfile("to.icc", RgbProfile(0x0180, 99));
    std::vector<std::string> from;
    // The curves are equal and only the manufacturer word differs, which is enough to give each of
    // the twelve chains a key and a file of its own.
    for (uint32_t i = 0; i < 12; ++i)
        from.push_back(
            WriteProfile('p' + std::to_string(i) + ".icc", RgbProfile(0x0233, (i + 1) << 20)));
    std::vector<std::vector<uint8_t>> converted;
    for (int i = 0; i < 12; ++i) {
        test::Handle link(kro_.get());
        ASSERT_EQ(CreateLink(&link.object, {from[size_t(i)], to}), 0) << LastError();
        EXPECT_EQ(link.object.typeId, kEvaluatorTypeId);
        EXPECT_GE(polls_, 20) << i;
        converted.push_back(Convert(&link.object));
    }
    EXPECT_EQ(Cache()->used, 11);
    EXPECT_EQ(CacheFiles().size(), 12u);
    // The twelfth evicted the first: asked again, it is loaded from its file, not sampled.
    test::Handle first(kro_.get());
    ASSERT_EQ(CreateLink(&first.object, {from[0], to}), 0) << LastError();
    EXPECT_EQ(polls_, 0);
    EXPECT_EQ(Convert(&first.object), converted[0]);

    // A, B, A: the third finds A's slot trimmed to its file and reloads it.
    test::Handle b(kro_.get()), a(kro_.get());
    ASSERT_EQ(CreateLink(&b.object, {from[5], to}), 0);
    // A was the head until B was asked for, so it now stands right behind B. Counting chains from
    // 0, that is slot 1: chain 11 took slot 0 from chain 0, and chain 0 came back in place of
    // chain 1.
    const int32_t slotOfA = Cache()->slots[size_t(Cache()->mostRecent)].next;
    ASSERT_GE(slotOfA, 0);
    EXPECT_EQ(Cache()->slots[size_t(slotOfA)].state, uint32_t{kSlotOnDisk});
    ASSERT_EQ(CreateLink(&a.object, {from[0], to}), 0);
    EXPECT_EQ(polls_, 0);
    EXPECT_EQ(Cache()->mostRecent, slotOfA);
    EXPECT_EQ(Cache()->slots[size_t(slotOfA)].state, uint32_t{kSlotInMemory});
    EXPECT_EQ(Convert(&a.object), converted[0]);
}

// A file damaged inside its link data still loads: the digest the link carries tells, and the
// link is built again rather than converting with the damaged nodes.
TEST_F(CachedLinkTest, ADamagedLinkFileIsBuiltAgain) {
    const std::string from = WriteProfile("from.icc", RgbProfile(0x0233, 1u << 20));
    const std::string other = WriteProfile("other.icc", RgbProfile(0x0233, 2u << 20));
    const std::string to = WriteProfile("to.icc", RgbProfile(0x0180, 99));
    test::Handle first(kro_.get());
    ASSERT_EQ(CreateLink(&first.object, {from, to}), 0) << LastError();
    const std::vector<uint8_t> converted = Convert(&first.object);
    ASSERT_EQ(CacheFiles().size(), 1u);
    const std::string path = LinksFolder() + "tlinks/" + CacheFiles()[0];
    std::vector<uint8_t> bytes = ReadFile(path);
    ASSERT_GT(bytes.size(), 1000u);
    bytes[bytes.size() / 2] ^= 0x10;
    // The unnamed stream closes at the end of the statement, so the changed bytes are written out
    // before the next request reads the file.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Another chain trims the first slot to its file, so asking again loads the file.
    test::Handle second(kro_.get());
    ASSERT_EQ(CreateLink(&second.object, {other, to}), 0) << LastError();
    ASSERT_EQ(CacheFiles().size(), 2u);
    test::Handle again(kro_.get());
    ASSERT_EQ(CreateLink(&again.object, {from, to}), 0) << LastError();
    EXPECT_GT(polls_, 0);
    EXPECT_EQ(Convert(&again.object), converted);
    EXPECT_NE(ReadFile(path), bytes);
}

TEST_F(CachedLinkTest, AScannerFirstSourceStoresItsOwnLinkToo) {
    test::IccFileBuilder scanner(Sig("scnr"), Sig("RGB "), Sig("XYZ "));
    scanner.Tag(Sig("desc"), test::DescElement("scanner"))
        .Tag(Sig("wtpt"), test::XyzElement(0.9642, 1.0, 0.8249))
        .Tag(Sig("rXYZ"), test::XyzElement(0.4361, 0.2225, 0.0139))
        .Tag(Sig("gXYZ"), test::XyzElement(0.3851, 0.7169, 0.0971))
        .Tag(Sig("bXYZ"), test::XyzElement(0.1431, 0.0606, 0.7141))
        .Tag(Sig("rTRC"), test::CurveElement({0x0200}))
        .Tag(Sig("gTRC"), test::CurveElement({0x0200}))
        .Tag(Sig("bTRC"), test::CurveElement({0x0200}));
    const std::string from = WriteProfile("scanner.icc", scanner.Build());
    const std::string to = WriteProfile("to.icc", RgbProfile(0x0180, 99));
    test::Handle link(kro_.get());
    ASSERT_EQ(CreateLink(&link.object, {from, to}), 0) << LastError();
    // The chain's own link is one file, as for any two matrix profiles above; the second is there
    // because the first source is of the scanner class.
    EXPECT_EQ(CacheFiles().size(), 2u);
}

TEST_F(CachedLinkTest, ACancelledBuildKeepsTheKeyAndBuildsOnTheNextRequest) {
    const std::string from = WriteProfile("from.icc", RgbProfile(0x0233, 1));
    const std::string to = WriteProfile("to.icc", RgbProfile(0x0180, 99));
    ASSERT_EQ(kro311::SetAttributes(*kro_, nullptr, kKroKeyCancelCallback, &CancelSoon), 0);
    test::Handle link(kro_.get());
    EXPECT_EQ(CreateLink(&link.object, {from, to}), 1);
    EXPECT_EQ(LastError(), kKroErrorCancelled);
    EXPECT_EQ(link.object.typeId, 0u);
    EXPECT_TRUE(CacheFiles().empty());
    ASSERT_NE(Cache(), nullptr);
    // The failed request leaves its slot in the state of a key just looked up, so the next request
    // finds neither data nor a file to take and has to build.
    EXPECT_EQ(Cache()->slots[0].state, uint32_t{kSlotKeyOnly});
    // Without this the cancelling callback would still be set and the second request would fail as
    // well.
    InstallPollCounter();
    ASSERT_EQ(CreateLink(&link.object, {from, to}), 0) << LastError();
    EXPECT_GE(polls_, 20);
}

} // namespace
} // namespace kro

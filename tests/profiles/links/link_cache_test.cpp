// The link cache of GetCachedLink: keys, names and selectors as tables; then the cache through
// the interface on small profiles made by the tests: a second request samples nothing, a
// damaged or foreign file is built again and replaced (also one whose link data alone changed),
// two sources with equal headers and different curves get their own links, errors leave nothing
// stored, and a link the cache cannot store is handed back all the same.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/library_keys.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/links/link_cache.h"
#include "kro311/transform/evaluator.h"
#include "tests/core/file_size_limit.h"
#include "tests/objects/library_fixture.h"
#include "tests/profiles/colortag/hexachrome_tag.h"
#include "tests/profiles/icc/icc_test_profiles.h"
#include "tests/profiles/links/link_cache_fixture.h"

namespace kro {
namespace {

using test::Sig;

class LinkCacheTest : public test::LinkCacheFixture {};

TEST(LinkFileName, DigitsOfTheHashLeastSignificantByteFirstAndTheIntent) {
    struct Case {
        LinkCacheKey key;
        const char* name;
    };
    const Case cases[] = {
        {{0x0000abcd, 0x4000}, "tlinks/cdab0000.I04"},
        {{0x12345678, 0x1000}, "tlinks/78563412.I01"},
        {{0, 0x2000}, "tlinks/00000000.I02"},
        {{0xffffffff, 0x3000}, "tlinks/ffffffff.I03"},
    };
    for (const Case& c : cases) {
        char name[kLinkFileNameSize];
        FormatLinkFileName(c.key, name);
        EXPECT_STREQ(name, c.name);
    }
}

TEST(LinkSelectors, FirstTowardsThePcsLastBackAndTheOthersBetween) {
    struct Case {
        uint32_t intent;
        int32_t position, n;
        uint32_t selector;
    };
    const Case cases[] = {
        {0x1000, 2, 2, 0x1002}, {0x1000, 1, 2, 0x1003}, {0x2000, 3, 3, 0x2002},
        {0x2000, 2, 3, 0x2004}, {0x2000, 1, 3, 0x2003}, {0x4000, 1, 1, 0x4002},
        {0x3000, 4, 5, 0x3004}, {0x5000, 2, 3, 2},      {0, 1, 2, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SelectTagTransform(c.intent, c.position, c.n), c.selector)
            << std::hex << c.intent << " " << c.position << "/" << c.n;
}

TEST(LinkIntent, FromTheFirstAndFifthGeneralCodes) {
    struct Case {
        uint32_t first, fifth, missing, intent;
    };
    const Case cases[] = {
        {0, kColoriMetricStyle, 0x1000, 0x1000},
        {0, 0, 0x2000, 0x2000},
        {0xc00002, kColoriMetricStyle, 0x1000, 0x4000},
        {0xc00002, kRelativeStyle, 0x1000, 0x2000},
        {0xc00002, kSaturationStyle, 0x1000, 0x3000},
        {0xc00002, kPhotoGraphicStyle, 0x1000, 0x1000},
        {0xc00002, 12345, 0x2000, 0x1000},
    };
    for (const Case& c : cases) {
        ColorInfo info{};
        info.generalCodes[0] = c.first;
        info.generalCodes[4] = c.fifth;
        EXPECT_EQ(IntentOfColorInfo(info, c.missing), c.intent);
    }
}

TEST_F(LinkCacheTest, KeyOfThreeSourcesIsTheShiftedSumOfTheirStamps) {
    SaveStampedLink("a", 1000, 7, 0xc00002, kColoriMetricStyle);
    SaveStampedLink("b", 20000, 11);
    SaveStampedLink("c", -5, 3);
    const std::vector<LinkSource> chain = {{"a", 1}, {"b", 1}, {"c", 1}};
    LinkCacheKey key{};
    ASSERT_EQ(RunEntry(context(), [&] { key = ComputeLinkKey(library_, chain); }), 0)
        << LastError();
    EXPECT_EQ(key.hash, (1007u << 2) + (20011u << 1) + uint32_t(-5 + 3));
    EXPECT_EQ(key.intent, 0x4000u);
    // Without GeneralCodes in the first header the intent is PhotoGraphic.
    const std::vector<LinkSource> reversed = {{"b", 1}, {"a", 1}};
    ASSERT_EQ(RunEntry(context(), [&] { key = ComputeLinkKey(library_, reversed); }), 0);
    EXPECT_EQ(key.hash, (20011u << 1) + 1007u);
    EXPECT_EQ(key.intent, 0x1000u);
}

TEST_F(LinkCacheTest, TermsShiftedBy32BitsOrMoreAddNothing) {
    SaveStampedLink("one", 1, 0);
    for (int n : {31, 32, 33, 40}) {
        const std::vector<LinkSource> chain(size_t(n), LinkSource{"one", 1});
        LinkCacheKey key{};
        ASSERT_EQ(RunEntry(context(), [&] { key = ComputeLinkKey(library_, chain); }), 0);
        const uint32_t expected = n >= 32 ? 0xffffffffu : uint32_t((uint64_t(1) << n) - 1);
        EXPECT_EQ(key.hash, expected) << n;
    }
}

TEST_F(LinkCacheTest, CountsBelowOneAndNullSourcesAreRefused) {
    const char* sources[2] = {nullptr, nullptr};
    const int32_t kinds[2] = {7, 7};
    test::Handle evaluator(kro_.get());
    for (int32_t n : {0, -1}) {
        EXPECT_EQ(kro_->GetCachedLink(n, sources, kinds, &evaluator.object), 1);
        EXPECT_EQ(LastError(), kKroErrorBadArgument);
    }
    EXPECT_EQ(kro_->GetCachedLink(1, sources, kinds, &evaluator.object), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    EXPECT_EQ(kro_->GetCachedLinkSingle(nullptr, &evaluator.object), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    EXPECT_EQ(evaluator.object.typeId, 0u);
}

TEST_F(LinkCacheTest, ASecondRequestLoadsTheFileAndSamplesNothing) {
    const std::string rgb = WriteProfile("rgb.icc", RgbProfile(0x0233));
    const std::string other = WriteProfile("other.icc", RgbProfile(0x0180, 5));
    Link first, second;
    ASSERT_EQ(Request({rgb, other}, &first), 0) << LastError();
    EXPECT_GE(first.polls, 2 * 10);
    ASSERT_EQ(CacheFiles().size(), 1u);
    EXPECT_EQ(first.fileName.substr(0, 7), "tlinks/");
    EXPECT_EQ(first.fileName.substr(15), ".I01");
    EXPECT_TRUE(std::filesystem::exists(LinksFolder() + first.fileName));
    ASSERT_EQ(Request({rgb, other}, &second), 0) << LastError();
    EXPECT_EQ(second.polls, 0);
    EXPECT_EQ(second.converted, first.converted);
    // The evaluator owns a Table4d whose header carries the digest of the sources and the link.
    EXPECT_EQ(second.sourceClass, 0x700000u);
    EXPECT_EQ(std::string(second.comment).rfind("link sha256 ", 0), 0u);
}

TEST_F(LinkCacheTest, EqualHeadersWithDifferentCurvesGetTheirOwnLinks) {
    // Same header bytes, same size: only the red curve's gamma differs.
    const std::string light = WriteProfile("light.icc", RgbProfile(0x0100));
    const std::string dark = WriteProfile("dark.icc", RgbProfile(0x0300));
    const std::string to = WriteProfile("to.icc", RgbProfile(0x0233, 9));
    ASSERT_EQ(ReadHeader(light), ReadHeader(dark));
    Link a, b, again;
    ASSERT_EQ(Request({light, to}, &a), 0) << LastError();
    ASSERT_EQ(Request({dark, to}, &b), 0) << LastError();
    EXPECT_EQ(b.fileName, a.fileName);
    EXPECT_GT(b.polls, 0) << "the other source's link was taken for this one";
    EXPECT_NE(b.converted, a.converted);
    ASSERT_EQ(Request({light, to}, &again), 0) << LastError();
    EXPECT_GT(again.polls, 0);
    EXPECT_EQ(again.converted, a.converted);
    EXPECT_EQ(CacheFiles().size(), 1u);
}

TEST_F(LinkCacheTest, DamagedFilesAreBuiltAgainAndReplaced) {
    const std::string rgb = WriteProfile("rgb.icc", RgbProfile(0x0233));
    const std::string other = WriteProfile("other.icc", RgbProfile(0x0180, 5));
    Link built;
    ASSERT_EQ(Request({rgb, other}, &built), 0) << LastError();
    const std::string path = LinksFolder() + built.fileName;
    const auto size = std::filesystem::file_size(path);
    struct Damage {
        const char* what;
        std::function<void()> apply;
    };
    const Damage damages[] = {
        {"truncated", [&] { std::filesystem::resize_file(path, size / 2); }},
        {"empty", [&] { std::filesystem::resize_file(path, 0); }},
        {"not an object file", [&] { std::ofstream(path, std::ios::binary) << "garbage bytes"; }},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        d.apply();
        Link rebuilt, loaded;
        ASSERT_EQ(Request({rgb, other}, &rebuilt), 0) << LastError();
        EXPECT_GT(rebuilt.polls, 0);
        EXPECT_EQ(rebuilt.converted, built.converted);
        EXPECT_EQ(std::filesystem::file_size(path), size);
        ASSERT_EQ(Request({rgb, other}, &loaded), 0) << LastError();
        EXPECT_EQ(loaded.polls, 0);
    }
    // Saves go through a temporary file that is renamed: nothing else is left in the folder.
    EXPECT_EQ(CacheFiles().size(), 1u);
}

// Damage inside the link's data leaves a file that loads: only the digest of the link's own
// record tells. Each flip is caught on the next request and the link built again; a file of the
// older shape (its digest over the sources only) is rebuilt too, never taken as it is.
TEST_F(LinkCacheTest, FlippedBitsInTheLinkDataAndOldShapeFilesAreBuiltAgain) {
    const std::string rgb = WriteProfile("rgb.icc", RgbProfile(0x0233));
    const std::string other = WriteProfile("other.icc", RgbProfile(0x0180, 5));
    Link built;
    ASSERT_EQ(Request({rgb, other}, &built), 0) << LastError();
    const std::string path = LinksFolder() + built.fileName;
    const std::vector<uint8_t> whole = ReadFile(path);
    ASSERT_GT(whole.size(), 100000u); // 33 x 33 x 33 nodes of three bytes
    auto flip = [&](double at, int bit) {
        std::vector<uint8_t> bytes = whole;
        bytes[size_t(double(bytes.size()) * at)] ^= uint8_t(1 << bit);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    };
    auto oldShape = [&] {
        // The same link stamped as before: the sources' digest alone in its Comment.
        const LinkSource keyed[] = {{rgb.c_str(), 7}, {other.c_str(), 7}};
        Sha256Digest sources{};
        ASSERT_EQ(RunEntry(context(), [&] { sources = DigestLinkSources(library_, keyed); }), 0);
        std::string text = "sources sha256 ";
        for (uint8_t b : sources)
            text += "0123456789abcdef"[b >> 4], text += "0123456789abcdef"[b & 15];
        test::Handle link(kro_.get());
        ASSERT_EQ(kro311::LoadObject(*kro_, &link.object, kObjectNameKey, built.fileName.c_str(),
                                     kObjectKindKey, kKindLinks, kFileFormKey, kFormBinary),
                  0);
        auto* info = static_cast<ColorInfo*>(link.object.lockedData);
        std::memset(info->comment, 0, sizeof info->comment);
        std::memcpy(info->comment, text.data(), text.size());
        ASSERT_EQ(kro311::SaveObject(*kro_, &link.object, kObjectNameKey, built.fileName.c_str(),
                                     kObjectKindKey, kKindLinks, kFileFormKey, kFormBinary),
                  0);
    };
    struct Damage {
        const char* what;
        std::function<void()> apply;
    };
    const Damage damages[] = {
        {"a bit early in the nodes", [&] { flip(0.2, 0); }},
        {"a high bit in the middle", [&] { flip(0.5, 7); }},
        {"a bit near the end", [&] { flip(0.99, 1); }},
        {"the older shape", oldShape},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        d.apply();
        ASSERT_NE(ReadFile(path), whole);
        Link rebuilt;
        ASSERT_EQ(Request({rgb, other}, &rebuilt), 0) << LastError();
        EXPECT_GT(rebuilt.polls, 0);
        EXPECT_EQ(rebuilt.converted, built.converted);
        // Replaced by the link built again (its header has a date of its own).
        EXPECT_EQ(std::filesystem::file_size(path), whole.size());
    }
    // What replaced the last one is taken as it is.
    Link loaded;
    ASSERT_EQ(Request({rgb, other}, &loaded), 0) << LastError();
    EXPECT_EQ(loaded.polls, 0);
    EXPECT_EQ(loaded.converted, built.converted);
}

// The cache is only a cache: when its file cannot be kept the link is built and converts all the
// same and the request succeeds; the next request, with room again, stores the file.
TEST_F(LinkCacheTest, ALinkThatCannotBeStoredIsHandedBackAndStoredNextTime) {
    const std::string rgb = WriteProfile("rgb.icc", RgbProfile(0x0233));
    const std::string other = WriteProfile("other.icc", RgbProfile(0x0180, 5));
    Link reference;
    ASSERT_EQ(Request({rgb, other}, &reference), 0) << LastError();
    const std::string cache = LinksFolder() + "tlinks";
    struct Case {
        const char* what;
        std::function<void()> block;   // before the request
        std::function<void()> unblock; // after it
        bool fullDisk;
    };
    const Case cases[] = {
        {"the cache folder's name is taken by a file",
         [&] { std::ofstream(cache) << "not a folder"; }, [&] { std::filesystem::remove(cache); },
         false},
        {"a full disk", [] {}, [] {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(cache);
        c.block();
        Link link;
        {
            std::optional<test::FileSizeLimit> full;
            if (c.fullDisk) full.emplace(4096);
            EXPECT_EQ(Request({rgb, other}, &link), 0) << LastError();
            EXPECT_EQ(LastError(), 0);
        }
        EXPECT_GT(link.polls, 0);
        EXPECT_EQ(link.converted, reference.converted);
        EXPECT_TRUE(CacheFiles().empty());
        c.unblock();
        Link stored;
        ASSERT_EQ(Request({rgb, other}, &stored), 0) << LastError();
        EXPECT_GT(stored.polls, 0);
        EXPECT_EQ(CacheFiles().size(), 1u);
    }
    Link loaded;
    ASSERT_EQ(Request({rgb, other}, &loaded), 0) << LastError();
    EXPECT_EQ(loaded.polls, 0);
    EXPECT_EQ(loaded.converted, reference.converted);
}

TEST_F(LinkCacheTest, HandlesOfColorTagsAreUsedWhereTheyStand) {
    const std::string rgb = WriteProfile("rgb.icc", RgbProfile(0x0233));
    const std::string other = WriteProfile("other.icc", RgbProfile(0x0180, 5));
    test::Handle first(kro_.get()), last(kro_.get());
    ASSERT_EQ(ImportTag(rgb, &first.object), 0) << LastError();
    ASSERT_EQ(ImportTag(other, &last.object), 0) << LastError();
    const char* sources[2] = {reinterpret_cast<const char*>(&first.object),
                              reinterpret_cast<const char*>(&last.object)};
    const int32_t kinds[2] = {8, 8};
    test::Handle evaluator(kro_.get());
    ASSERT_EQ(kro_->GetCachedLink(2, sources, kinds, &evaluator.object), 0) << LastError();
    EXPECT_EQ(first.object.typeId, kColorTagClassId);
    EXPECT_EQ(last.object.typeId, kColorTagClassId);
    // With ReleaseSourceTags the tags are destroyed after use, and the caller's handles are
    // emptied with them.
    ASSERT_EQ(kro311::SetAttributes(*kro_, nullptr, kKroKeyReleaseSourceTags, 1), 0);
    std::filesystem::remove_all(LinksFolder() + "tlinks");
    test::Handle second(kro_.get());
    ASSERT_EQ(kro_->GetCachedLink(2, sources, kinds, &second.object), 0) << LastError();
    EXPECT_EQ(first.object.typeId, 0u);
    EXPECT_EQ(first.object.data, nullptr);
    EXPECT_EQ(last.object.typeId, 0u);
    ASSERT_EQ(kro311::SetAttributes(*kro_, nullptr, kKroKeyReleaseSourceTags, 0), 0);
}

TEST_F(LinkCacheTest, OneSourceByHandleIsSampledTowardsThePcsAndNothingIsStored) {
    const std::string rgb = WriteProfile("rgb.icc", RgbProfile(0x0233));
    test::Handle tag(kro_.get()), evaluator(kro_.get());
    ASSERT_EQ(ImportTag(rgb, &tag.object), 0) << LastError();
    ASSERT_EQ(kro_->GetCachedLinkSingle(&tag.object, &evaluator.object), 0) << LastError();
    EXPECT_EQ(evaluator.object.typeId, kEvaluatorTypeId);
    EXPECT_TRUE(CacheFiles().empty());
    // One name is a link file of the links folder: the one the first request stored.
    const std::string other = WriteProfile("other.icc", RgbProfile(0x0180, 5));
    Link built;
    ASSERT_EQ(Request({rgb, other}, &built), 0) << LastError();
    const char* sources[1] = {built.fileName.c_str()};
    const int32_t kinds[1] = {7};
    test::Handle byName(kro_.get());
    ASSERT_EQ(kro_->GetCachedLink(1, sources, kinds, &byName.object), 0) << LastError();
    EXPECT_EQ(Convert(&byName.object), built.converted);
}

TEST_F(LinkCacheTest, HexaChromeResponsesAreStoredWithNineBitWords) {
    const std::string rgb = WriteProfile("rgb.icc", RgbProfile(0x0233));
    const std::string other = WriteProfile("other.icc", RgbProfile(0x0180, 5));
    Link plain;
    ASSERT_EQ(Request({rgb, other}, &plain), 0) << LastError();
    EXPECT_EQ(plain.flags, 1);
    // A link grid whose response space is HexaChrome.
    std::vector<int32_t> levels(17);
    for (int32_t i = 0; i < 17; ++i)
        levels[size_t(i)] = i * 255 / 16;
    test::Handle grid(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kKroClassTable4d, &grid.object, kTable4dStimulusDimensionKey, 4,
                             kTable4dResponseDimensionKey, 5, kTable4dStimuliNumbersKey, 17, 17, 17,
                             17, kTable4dIndexArrays1Key + 3 * 0x1001, 17, levels.data(), 17,
                             levels.data(), 17, levels.data(), 17, levels.data(), kResponseCodesKey,
                             0, 0, 0, 0, color_space::kHexaChrome),
              0)
        << LastError();
    ASSERT_EQ(RunEntry(context(), [&] { SetLinkByteEntries(&grid.object); }), 0) << LastError();
    EXPECT_EQ(grid.object.flags, 2308);
}

int32_t CancelNow(void*) {
    return 1;
}

TEST_F(LinkCacheTest, FailuresStoreNothingAndRaiseTheirCodes) {
    const std::string rgb = WriteProfile("rgb.icc", RgbProfile(0x0233));
    const std::string other = WriteProfile("other.icc", RgbProfile(0x0180, 5));
    struct Case {
        const char* what;
        std::vector<std::string> chain;
        bool cancel;
        int32_t code;
    };
    // A tag saved as the library's object file and cut short: its file's record table lies past
    // the end, so the key's header read fails (6), before anything is sampled; it is raised as
    // it is. (A member read that fails so answers 19: see the carried tag's test.)
    {
        test::Handle tag(kro_.get());
        ASSERT_EQ(ImportTag(other, &tag.object), 0) << LastError();
        ReleaseObject(&ColorTagDataOf(&tag.object)->profile, context());
        ASSERT_EQ(kro311::SaveObject(*kro_, &tag.object, kObjectNameKey, "cut", kFileFormKey,
                                     kFormBinary, kObjectKindKey, kKindTags),
                  0)
            << LastError();
    }
    const std::string cutPath = root_.Path() + "ctags/cut";
    ASSERT_TRUE(std::filesystem::exists(cutPath));
    std::filesystem::resize_file(cutPath, std::filesystem::file_size(cutPath) * 3 / 4);
    const Case cases[] = {
        {"cancelled", {rgb, other}, true, kKroErrorCancelled},
        {"a tag file cut short", {rgb, "cut"}, false, kKroErrorReadPastEnd},
        {"a source is missing", {rgb, root_ / "missing.icc"}, false, kKroErrorFileOpen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.cancel) {
            ASSERT_EQ(kro311::SetAttributes(*kro_, nullptr, kKroKeyCancelCallback, &CancelNow), 0);
        }
        std::vector<const char*> sources;
        for (const std::string& s : c.chain)
            sources.push_back(s.c_str());
        std::vector<int32_t> kinds;
        // Plain names are tags of the colour-tag folder, paths are profiles.
        for (const std::string& s : c.chain)
            kinds.push_back(s.find('/') == std::string::npos ? kKindTags : 7);
        test::Handle evaluator(kro_.get());
        EXPECT_EQ(kro_->GetCachedLink(int32_t(sources.size()), sources.data(), kinds.data(),
                                      &evaluator.object),
                  1);
        EXPECT_EQ(LastError(), c.code);
        EXPECT_EQ(evaluator.object.typeId, 0u);
        EXPECT_TRUE(CacheFiles().empty());
        KROCancelCallback none = nullptr;
        ASSERT_EQ(kro311::SetAttributes(*kro_, nullptr, kKroKeyCancelCallback, none), 0);
        InstallPollCounter();
    }
}

// A loader fills a handle of its own and copies it into the caller's, and hosts copy handles as
// values: a tag reached through any copy works with that copy, never with a handle gone.
kroobject LoadTagObject(KROInstance* kro, const char* name) {
    kroobject tag{};
    EXPECT_EQ(kro311::LoadObject(*kro, &tag, kObjectNameKey, name, kObjectKindKey, kKindTags,
                                 kFileFormKey, kFormBinary),
              0);
    return tag;
}

TEST_F(LinkCacheTest, TagsLoadedAsObjectsWorkThroughTheHandleTheyArriveIn) {
    const std::string rgb = WriteProfile("rgb.icc", RgbProfile(0x0233));
    {
        test::Handle tag(kro_.get());
        ASSERT_EQ(ImportTag(rgb, &tag.object), 0) << LastError();
        ReleaseObject(&ColorTagDataOf(&tag.object)->profile, context());
        ASSERT_EQ(kro311::SaveObject(*kro_, &tag.object, kObjectNameKey, "plain", kFileFormKey,
                                     kFormBinary, kObjectKindKey, kKindTags),
                  0)
            << LastError();
    }
    test::Handle held(kro_.get());
    held.object = LoadTagObject(kro_.get(), "plain");
    ASSERT_EQ(held.object.typeId, kColorTagClassId) << LastError();
    test::Handle evaluator(kro_.get());
    ASSERT_EQ(kro_->GetCachedLinkSingle(&held.object, &evaluator.object), 0) << LastError();
    EXPECT_EQ(static_cast<ColorTagData*>(held.object.data)->owner, &held.object);
    // A copy of the handle, as hosts make them: the record follows whichever it is reached by.
    const kroobject copy = held.object;
    test::Handle again(kro_.get());
    const char* sources[2] = {reinterpret_cast<const char*>(&copy),
                              reinterpret_cast<const char*>(&held.object)};
    const int32_t kinds[2] = {8, 8};
    ASSERT_EQ(kro_->GetCachedLink(2, sources, kinds, &again.object), 0) << LastError();
    EXPECT_EQ(static_cast<ColorTagData*>(held.object.data)->owner, &held.object);
}

TEST_F(LinkCacheTest, HexaChromeOutputThroughTheCacheKeepsNineBitWords) {
    const std::string rgb = WriteProfile("rgb.icc", RgbProfile(0x0233));
    test::Handle first(kro_.get()), hexa(kro_.get());
    ASSERT_EQ(ImportTag(rgb, &first.object), 0) << LastError();
    test::MakeHexaChromeTag(kro_.get(), &hexa.object, -25);
    ColorTagDataOf(&hexa.object)->deviceClass = device_class::kPrinter;
    ASSERT_EQ(RunEntry(context(), [&] { SetUpColorTagModel(&hexa.object); }), 0) << LastError();
    const char* sources[2] = {reinterpret_cast<const char*>(&first.object),
                              reinterpret_cast<const char*>(&hexa.object)};
    const int32_t kinds[2] = {8, 8};
    for (const char* when : {"built", "from the cache file"}) {
        SCOPED_TRACE(when);
        polls_ = 0;
        test::Handle evaluator(kro_.get());
        ASSERT_EQ(kro_->GetCachedLink(2, sources, kinds, &evaluator.object), 0) << LastError();
        EXPECT_EQ(polls_ == 0, std::string(when) != "built");
        kroobject* link = SourceOfEvaluator(&evaluator.object);
        ASSERT_EQ(link->typeId, kTable4dTypeId);
        EXPECT_EQ(link->flags, 2308);
        EXPECT_EQ(static_cast<const ColorInfo*>(link->lockedData)->responseCodes[4],
                  color_space::kHexaChrome);
    }
    EXPECT_EQ(CacheFiles().size(), 1u);
}

} // namespace
} // namespace kro

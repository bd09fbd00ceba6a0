// The link cache tests' fixture: small profiles written by the tests, the cache folder of the
// library's root, requests through the interface that count the cancel polls (sampling polls
// at every step, a link loaded from its file does not poll), and the colours a link converts.
#ifndef KRO311_TESTS_PROFILES_LINKS_LINK_CACHE_FIXTURE_H
#define KRO311_TESTS_PROFILES_LINKS_LINK_CACHE_FIXTURE_H

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_keys.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/profiles/links/link_cache.h"
#include "kro311/transform/evaluator.h"
#include "tests/objects/library_fixture.h"
#include "tests/profiles/icc/icc_test_profiles.h"

namespace kro::test {

// Runs requests against a library whose root is the test's own folder and records how each was
// answered. SetUp has to set the root and the poll counter before the first request, because files
// and counts are read back through them. Request hands the paths from WriteProfile to
// GetCachedLink, takes polls_ at once, then computes the key again for the file name and converts
// a colour ramp, so that two results can be compared by value. polls_ is shared by the callback,
// which only adds to it, and the request helpers, which clear it.
class LinkCacheFixture : public LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // The folders of the kinds lie under the test's root.
        ASSERT_EQ(kro311::SetAttributes(*kro_, nullptr, kKroKeyRootPath, root_.Path().c_str()), 0);
        InstallPollCounter();
    }

    // Registers CountPoll with the address of polls_, a member, so it stays good for the whole
    // test. A test that has set a callback of its own calls this again to get the count back.
    void InstallPollCounter() {
        ASSERT_EQ(kro311::SetAttributes(*kro_, nullptr, kKroKeyCancelCallback, &CountPoll,
                                        kKroKeyCallbackData, &polls_),
                  0);
    }

    // A Table saved as a link file of the links folder with the stamp parts and intent codes.
    void SaveStampedLink(const char* name, int32_t dateCode, uint32_t useCode5,
                         uint32_t general1 = 0, uint32_t general5 = 0) {
        Handle table(kro_.get());
        ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, &table.object, kTableArraylengthKey, 2,
                                 kTableStimulusDimensionKey, 1, kTableResponseDimensionKey, 1),
                  0)
            << LastError();
        auto* info = static_cast<ColorInfo*>(table.object.lockedData);
        // The sum of these two is the source's stamp in the link key: 1000 and 7 give 1007. They
        // are written into the header in place, so this has to come before the save.
        info->dateCode = dateCode;
        info->useCodes[4] = useCode5;
        // These two decide the intent of a chain that starts with this link; left at 0 they give
        // 0x1000.
        info->generalCodes[0] = general1;
        info->generalCodes[4] = general5;
        ASSERT_EQ(RunEntry(context(),
                           [&] {
                               AttributeArguments keys;
                               keys.Word(kObjectNameKey).Text(name).Word(kFileFormKey).Int(1);
                               keys.Word(kObjectKindKey).Int(kKindLinks);
                               AttributeList list = keys.List();
                               SaveObject(&table.object, &list);
                           }),
                  0)
            << LastError();
    }

    // A matrix and curves RGB profile whose three curves are one gamma (u8.8) each; the
    // manufacturer word of the header tells profiles of equal curves apart.
    static std::vector<uint8_t> RgbProfile(uint16_t gamma, uint32_t manufacturer = 0) {
        IccFileBuilder b;
        // Only the red curve takes gamma; green and blue stay at 0x0233, which is 563/256 or about
        // 2.2. Profiles that differ in gamma alone thus have equal headers and equal sizes.
        b.Tag(Sig("desc"), DescElement("test rgb"))
            .Tag(Sig("wtpt"), XyzElement(0.9642, 1.0, 0.8249))
            .Tag(Sig("rXYZ"), XyzElement(0.4361, 0.2225, 0.0139))
            .Tag(Sig("gXYZ"), XyzElement(0.3851, 0.7169, 0.0971))
            .Tag(Sig("bXYZ"), XyzElement(0.1431, 0.0606, 0.7141))
            .Tag(Sig("rTRC"), CurveElement({gamma}))
            .Tag(Sig("gTRC"), CurveElement({0x0233}))
            .Tag(Sig("bTRC"), CurveElement({0x0233}));
        std::vector<uint8_t> bytes = b.Build();
        // Bytes 48 to 51 are the header's manufacturer field, big-endian as ICC numbers are: 5 is
        // stored as 0, 0, 0, 5.
        for (int i = 0; i < 4; ++i)
            bytes[size_t(48 + i)] = uint8_t(manufacturer >> (24 - 8 * i));
        return bytes;
    }
    // A six-colour printer profile with lut8 tables each way.
    static std::vector<uint8_t> HexaChromeProfile() {
        IccFileBuilder b(Sig("prtr"), Sig("6CLR"), Sig("Lab "));
        b.Tag(Sig("desc"), DescElement("six colours"))
            .Tag(Sig("wtpt"), XyzElement(0.9642, 1.0, 0.8249))
            .Tag(Sig("A2B0"), Lut8Element(6, 3, 2))
            .Tag(Sig("B2A0"), Lut8Element(3, 6, 3));
        return b.Build();
    }

    std::string WriteProfile(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = root_ / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    static std::vector<uint8_t> ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    static std::vector<uint8_t> ReadHeader(const std::string& path) {
        std::vector<uint8_t> bytes = ReadFile(path);
        // An ICC header is 128 bytes long; a shorter file is filled up with zeros.
        bytes.resize(128);
        return bytes;
    }
    int32_t ImportTag(const std::string& path, kroobject* tag) {
        const std::vector<uint8_t> bytes = ReadFile(path);
        return kro_->ConvertIccBlockToColorTag(bytes.data(), int32_t(bytes.size()), tag);
    }

    std::string LinksFolder() { return root_.Path() + "clinks/"; }
    std::vector<std::string> CacheFiles() {
        std::vector<std::string> names;
        std::error_code error;
        // With the error code a missing tlinks folder, or a plain file of that name, does not
        // throw: the loop runs zero times and the list is empty. The order of the names is not
        // specified.
        for (const auto& entry :
             std::filesystem::directory_iterator(LinksFolder() + "tlinks", error))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // A ramp of RGB colours through the evaluator, four bytes a pixel out.
    std::vector<uint8_t> Convert(kroobject* evaluator, int32_t outChannels = 0) {
        constexpr int kPixels = 125;
        std::vector<uint8_t> in(3 * kPixels), out(8 * kPixels, 0);
        // Every combination of the levels 0, 63, 126, 189 and 252, red changing fastest: pixel 7
        // is (126, 63, 0).
        for (int i = 0; i < kPixels; ++i) {
            in[size_t(3 * i)] = uint8_t(63 * (i % 5));
            in[size_t(3 * i + 1)] = uint8_t(63 * (i / 5 % 5));
            in[size_t(3 * i + 2)] = uint8_t(63 * (i / 25));
        }
        const ColorInfo* info = nullptr;
        EXPECT_EQ(kro311::GetAttributes(*kro_, evaluator, kKroKeyColorInfo, &info), 0);
        const uint32_t space = info != nullptr ? info->responseCodes[4] : 0;
        // A space other than CMYK is taken to have three channels; for a wider one the caller
        // passes outChannels, up to the 8 bytes a pixel that out has room for.
        if (outChannels == 0) outChannels = space == color_space::kCMYK ? 4 : 3;
        ImageBufferDescriptor source{}, destination{};
        for (ImageBufferDescriptor* d : {&source, &destination}) {
            d->fullWidth = d->regionWidth = kPixels;
            d->fullHeight = d->regionHeight = 1;
        }
        source.channelCount = 3;
        source.colorSpace = color_space::kRGB;
        source.channel[0] = {nullptr, in.data(), 8, 3, 3 * kPixels};
        destination.channelCount = outChannels;
        destination.colorSpace = space;
        destination.channel[0] = {nullptr, out.data(), 8, outChannels, outChannels * kPixels};
        for (int c = 0; c < 16; ++c)
            source.channelOffset[c] = destination.channelOffset[c] = c;
        EXPECT_EQ(kro_->ApplyKernelToImage(evaluator, &source, &destination), 0) << LastError();
        // Cuts off the unused room: 375 bytes stay for three channels, 500 for four.
        out.resize(size_t(outChannels * kPixels));
        return out;
    }

    // What one request gave; when it fails, only polls is written.
    struct Link {
        int32_t polls = 0;
        std::string fileName;
        std::vector<uint8_t> converted;
        uint32_t sourceClass = 0;
        int32_t flags = 0;
        std::string comment;
    };
    int32_t Request(const std::vector<std::string>& chain, Link* link) {
        std::vector<const char*> sources;
        std::vector<LinkSource> keyed;
        for (const std::string& s : chain) {
            sources.push_back(s.c_str());
            keyed.push_back({s.c_str(), 7});
        }
        const std::vector<int32_t> kinds(sources.size(), 7);
        Handle evaluator(kro_.get());
        polls_ = 0;
        const int32_t result = kro_->GetCachedLink(int32_t(sources.size()), sources.data(),
                                                   kinds.data(), &evaluator.object);
        // Taken before the error return and before the calls below, so that it counts this request
        // alone, failed or not.
        link->polls = polls_;
        if (result != 0) return result;
        LinkCacheKey key{};
        // The request does not report which file it used, so the name is worked out from the same
        // paths and kinds.
        EXPECT_EQ(RunEntry(context(), [&] { key = ComputeLinkKey(library_, keyed); }), 0);
        char name[kLinkFileNameSize];
        FormatLinkFileName(key, name);
        link->fileName = name;
        // The evaluator is local to this function, so what the tests compare is copied out of its
        // source here.
        kroobject* source = SourceOfEvaluator(&evaluator.object);
        link->sourceClass = source->typeId;
        link->flags = source->flags;
        link->comment = static_cast<const ColorInfo*>(source->lockedData)->comment;
        link->converted = Convert(&evaluator.object);
        return 0;
    }

    // Answering 0 lets the work go on; the cancelling callbacks of the tests answer 1.
    static int32_t CountPoll(void* data) {
        ++*static_cast<int32_t*>(data);
        return 0;
    }
    int32_t polls_ = 0;
};

} // namespace kro::test

#endif

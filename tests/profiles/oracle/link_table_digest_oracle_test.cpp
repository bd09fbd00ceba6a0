// The sampled tables of links between installed profiles, held to digests of their float nodes
// taken from the plain per-sample evaluation: a faster sampling must give every node bit for
// bit. The digests cover the nodes and the grid's shape, not the header (it carries the date).
// The gamut-warning plane (channel 4) enters as zeros: a profile without a gamut table gets it
// from the round trip, which the Little CMS gamut check holds (gamut_warning_lcms_oracle_test);
// a digest of its own holds the plane to the bit as the plain round trip made it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kro311/core/storage/sha256.h"
#include "kro311/objects/table4d/table4d.h"
#include "tests/core/sha256_hex.h"
#include "tests/profiles/installed_profiles.h"
#include "tests/profiles/oracle/installed_link_fixture.h"

namespace kro {
namespace {

using namespace test;

struct DigestCase {
    const char* source;
    const char* destination;
    const char* label;
    const char* digest;  // of the grid's shape and its float nodes, channel by channel
    const char* warning; // of the gamut-warning plane's floats
};

constexpr int32_t kWarningChannel = 4;

std::string TableDigest(const Table4dData& t) {
    Sha256 hash;
    hash.Update(&t.stimulusDimension, sizeof t.stimulusDimension);
    hash.Update(&t.responseDimension, sizeof t.responseDimension);
    hash.Update(t.stimuliNumbers, sizeof t.stimuliNumbers);
    const std::vector<float> zeros(size_t(t.arrayLength), 0.0f);
    for (int32_t o = 0; o < t.responseDimension; ++o)
        hash.Update(o == kWarningChannel ? zeros.data() : t.dataArrays[o],
                    sizeof(float) * size_t(t.arrayLength));
    return Sha256Hex(hash.Finish());
}

std::string WarningDigest(const Table4dData& t) {
    Sha256 hash;
    if (t.responseDimension > kWarningChannel)
        hash.Update(t.dataArrays[kWarningChannel], sizeof(float) * size_t(t.arrayLength));
    return Sha256Hex(hash.Finish());
}

class LinkTableDigestTest : public InstalledLinkTest,
                            public ::testing::WithParamInterface<DigestCase> {};

TEST_P(LinkTableDigestTest, NodesEqualThePlainSampling) {
    const DigestCase& c = GetParam();
    LinkInstalled(c.source, c.destination);
    if (Stopped()) return;
    EXPECT_EQ(TableDigest(*Table4dDataOf(&link_)), c.digest);
    EXPECT_EQ(WarningDigest(*Table4dDataOf(&link_)), c.warning);
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, LinkTableDigestTest,
    ::testing::Values(
        // Matrix and curves to a lut8 printer table and back: the benchmarked pair.
        DigestCase{kSrgbProfile, kDefaultCmykProfile, "RgbToCmyk",
                   "50aeec4e8f3fb7b64d1903ac4cdf0cdffd77d1d77b1753453b70ff53db61d7aa",
                   "84b71aa96e62d3de54eae755252ae3b84113ce42e6582f75d27c36b52d7d2175"},
        DigestCase{kDefaultCmykProfile, kSrgbProfile, "CmykToRgb",
                   "f83ac19b8cac9c7ac9b06958a5820313918fbae5899588a9066d5889107ea3c9",
                   "c2d7365835c5fc0d9872d950878a4fab03567b605bca6bd6b0bcdd83d1aa920e"},
        DigestCase{kAdobeRgbProfile, kPostScriptCmykProfile, "AdobeRgbToPostScriptCmyk",
                   "f28c215d0f844d40664b2084c88f19cc8ce491f10e21805c112767fb17d7c04b",
                   "e36b0b22ea4fa062b9d96ea2bc8a040d974324d6e6a14878381fbb0e1ef1d5c8"},
        DigestCase{kPostScriptCmykProfile, kAdobeRgbProfile, "PostScriptCmykToAdobeRgb",
                   "c7af9b2a41ac935360c0ec32a973dfaf4faea60cdc2b044532c4fe1e1c94f262",
                   "88c4781ebb00376de024a576d643d2f44605aec96e4663ffc1c72d3e1f310088"},
        DigestCase{kSrgbProfile, kAdobeRgbProfile, "RgbToAdobeRgb",
                   "907f388f967c6c4bc67be9aa0bfe2606b93e743e46900dc7dea47f70ff812528",
                   "c3cad1a022754c269374366474d4615ad67f787bd2ba98f3af87e516df8e51bc"},
        DigestCase{kGrayProfile, kSrgbProfile, "GrayToRgb",
                   "f6e6a7922fdc793ff65b566af9e284d112b4ccf20530aaf72de6bd718ee2ee59",
                   "c3cad1a022754c269374366474d4615ad67f787bd2ba98f3af87e516df8e51bc"},
        DigestCase{kSrgbProfile, kGhostscriptLabProfile, "RgbToLab",
                   "7adbefe7adcf6eb3a0d8b1442b7339b41a410f37b1360dff4f5b25c761576f33",
                   "c3cad1a022754c269374366474d4615ad67f787bd2ba98f3af87e516df8e51bc"},
        DigestCase{kGhostscriptLabProfile, kDefaultCmykProfile, "LabToCmyk",
                   "22af3a74b1e3c4e8f01aa9837848e6c1ecf0c1b4d8d0e9f8ba920ebfbcdc2021",
                   "217ea53ecc819621efd6c820318748b693e5b626554241ddfaf2e582bff4e7da"}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace kro

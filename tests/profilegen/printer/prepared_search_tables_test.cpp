// The printer build searches its finished gamut boundary through the boundary's prepared form
// (segment arrays, boxes of segment runs, column locators, each slice's neutral contour found
// once). The profile it writes must be the one the plain walks over the boundary's chunked
// tables give, byte for byte but for the dates of the save (and the ID that covers them): charts of
// a smooth printer at the low quality and of the same printer damaged (a third of its patches one
// dark colour, which puts most of the Lab grid outside a torn gamut) at the regular quality. The
// float cubes' many-point evaluation must leave the profile as the one-colour slot makes it too.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kro311/cubes/cube_points.h"
#include "kro311/gamut/boundary/boundary_search_index.h"
#include "tests/address_sanitizer.h"
#include "tests/profilegen/printer/printer_rebuild_fixture.h"

namespace kro::test {
namespace {

uint32_t BigEndianWord(const std::vector<char>& bytes, size_t at) {
    uint32_t word = 0;
    for (size_t k = 0; k < 4; ++k)
        word = word << 8 | uint8_t(bytes[at + k]);
    return word;
}

// The bytes that differ between two saves of one tag: the header's date (24 .. 35) and the
// profile ID (84 .. 99, a digest over the date), the calibration date tag's body, and the times
// of the save (seconds since 1970, big-endian) that the tag's own object records carry.
std::vector<bool> DatedBytes(const std::vector<char>& bytes) {
    std::vector<bool> dated(bytes.size(), false);
    const auto mark = [&](size_t from, size_t count) {
        for (size_t at = from; at < from + count && at < bytes.size(); ++at)
            dated[at] = true;
    };
    if (bytes.size() < 132) return dated;
    mark(24, 12);
    mark(84, 16);
    const uint32_t tags = BigEndianWord(bytes, 128);
    for (size_t t = 0; t < tags && 144 + 12 * t <= bytes.size(); ++t) {
        const size_t entry = 132 + 12 * t;
        if (BigEndianWord(bytes, entry) == 0x63616c74) // 'calt'
            mark(BigEndianWord(bytes, entry + 4), BigEndianWord(bytes, entry + 8));
    }
    const auto now = uint32_t(std::time(nullptr));
    constexpr uint32_t kSaveWindow = 86400; // seconds either side of the test's own clock
    for (size_t at = 0; at + 4 <= bytes.size(); ++at) {
        const uint32_t word = BigEndianWord(bytes, at);
        if (word + kSaveWindow >= now && word <= now + kSaveWindow) mark(at, 4);
    }
    return dated;
}

struct PreparedCase {
    const char* name;
    bool damaged;
    uint32_t quality;
};

class PreparedSearchTablesTest : public PrinterRebuildTest,
                                 public ::testing::WithParamInterface<PreparedCase> {
  protected:
    void TearDown() override {
        AllowPreparedBoundarySearch(true);
        UseCubePointBlocks(true);
        PrinterRebuildTest::TearDown();
    }
    PrinterChart Chart() const {
        PrinterChart chart = ChartOf(It873Chart(), AnalyticPrinter(4));
        if (GetParam().damaged)
            // Every third patch but the paper and the 16 corners measured as one dark colour.
            for (size_t i = 17; i < chart.xyz.size(); i += 3)
                chart.xyz[i] = {0.031, 0.029, 0.027};
        return chart;
    }
    // The profile the tag writes after a whole rebuild with the prepared search allowed or not,
    // and the float cubes evaluated in blocks of points or one colour at a time.
    std::vector<char> Profile(bool prepared, bool cubeBlocks = true) {
        ReleaseObject(&tag_, context());
        PrinterCodes codes;
        codes.quality = GetParam().quality;
        MakePrinterTag(Chart(), color_space::kCMYK, codes);
        TableDataOf(&Tag().measurements[0])->info.useCodes[0] = kTablesToGenerate;
        AllowPreparedBoundarySearch(prepared);
        UseCubePointBlocks(cubeBlocks);
        const int32_t rebuilt = kro311::SetAttributes(*kro_, &tag_, kColorTagCommandKey, 3);
        AllowPreparedBoundarySearch(true);
        UseCubePointBlocks(true);
        EXPECT_EQ(rebuilt, 0) << LastError();
        const std::string path = root_.Path() + "printer.icc";
        EXPECT_EQ(kro_->SaveObjectAs(&tag_, 3, path.c_str()), 0) << LastError();
        std::ifstream in(path, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        std::remove(path.c_str());
        return bytes;
    }
};

// The bytes of two saves apart, but for their dates.
void ExpectSameProfile(const std::vector<char>& plain, const std::vector<char>& faster) {
    ASSERT_GT(plain.size(), 128u);
    ASSERT_EQ(faster.size(), plain.size());
    const std::vector<bool> dated = DatedBytes(plain);
    size_t differing = 0, first = plain.size();
    for (size_t at = 0; at < plain.size(); ++at)
        if (!dated[at] && faster[at] != plain[at]) {
            ++differing;
            first = std::min(first, at);
        }
    EXPECT_EQ(differing, 0u) << "first at byte " << first;
}

TEST_P(PreparedSearchTablesTest, ProfileIsTheOneThePlainWalksGive) {
    const std::vector<char> walked = Profile(false);
    ExpectSameProfile(walked, Profile(true));
}

// The cubes' many-point evaluation leaves the printer profile as the one-colour slot makes it.
class CubeBlocksProfileTest : public PreparedSearchTablesTest {};

TEST_P(CubeBlocksProfileTest, ProfileIsTheOneColourAtATimeGives) {
    const std::vector<char> oneByOne = Profile(true, false);
    ExpectSameProfile(oneByOne, Profile(true, true));
}

constexpr uint32_t kRegular = 0xc0300a;
constexpr PreparedCase kCases[] = {{"smooth_low", false, kLowQuality},
                                   {"damaged_regular", true, kRegular}};
// The instrumented build walks the road at the low quality, for its memory; the regular
// quality's damaged chart (most of the grid out of gamut, the most searches) in the plain build.
#if defined(KRO_TEST_UNDER_ASAN)
constexpr size_t kCasesRun = 1;
#else
constexpr size_t kCasesRun = std::size(kCases);
#endif
INSTANTIATE_TEST_SUITE_P(Charts, CubeBlocksProfileTest, ::testing::Values(kCases[0]),
                         [](const ::testing::TestParamInfo<PreparedCase>& info) {
                             return std::string(info.param.name);
                         });
INSTANTIATE_TEST_SUITE_P(Charts, PreparedSearchTablesTest,
                         ::testing::ValuesIn(std::begin(kCases), std::begin(kCases) + kCasesRun),
                         [](const ::testing::TestParamInfo<PreparedCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace kro::test

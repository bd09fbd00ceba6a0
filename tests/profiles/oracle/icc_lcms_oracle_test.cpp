// The ICC reader against Little CMS 2: every v2 profile of the installed profile packages (found
// with dpkg -L) and the test generator's profiles are read with selector 0 and compared with
// what lcms reads from the same bytes; v4 profiles only have to read (or be refused) cleanly.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/stream.h"
#include "kro311/profiles/icc/icc_elements.h"
#include "kro311/profiles/icc/icc_numbers.h"
#include "kro311/profiles/icc/icc_profile.h"
#include "tests/core/ci_run.h"
#include "tests/objects/library_fixture.h"
#include "tests/profiles/icc/icc_test_profiles.h"

namespace kro {
namespace {

using test::Sig;

using test::InCi;

// The profile files a package installed, by dpkg -L.
std::vector<std::string> PackageProfiles(const std::string& package) {
    // The paths come back in dpkg's order. A package that isn't installed gives an empty list
    // rather than an error, and the caller takes that as nothing to test.
    std::vector<std::string> files;
    // pclose is the deleter, so the pipe is closed on each way out. The command's exit status
    // isn't looked at: a failed dpkg shows itself as no output.
    std::unique_ptr<FILE, int (*)(FILE*)> list(
        popen(("dpkg -L " + package + " 2>/dev/null").c_str(), "r"), pclose);
    if (!list) return files;
    char line[4096];
    while (std::fgets(line, sizeof line, list.get()) != nullptr) {
        std::string path(line);
        // fgets keeps the newline, and with it on the end neither the extension test nor the file
        // lookup would match.
        while (!path.empty() && (path.back() == '\n' || path.back() == '\r'))
            path.pop_back();
        std::string lower = path;
        // The cast keeps a byte above 127 from reaching tolower as a negative number, which is
        // undefined. Only this copy is lowered; the path itself keeps its case for opening.
        for (char& c : lower)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        const bool profile = lower.ends_with(".icc") || lower.ends_with(".icm");
        // dpkg -L lists directories too, and names files that may since have been deleted, so the
        // path has to exist as a regular file.
        if (profile && std::filesystem::is_regular_file(path)) files.push_back(path);
    }
    return files;
}

// A file that can't be opened gives an empty vector, which the caller's length check then passes
// over.
std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ICC files store numbers with the high byte first: 00 01 00 00 gives 65536. The bytes are widened
// to unsigned before the shift, since a first byte of 0x80 or more would overflow a signed int.
uint32_t BigWord(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Reads profiles from memory through the library's own object interface, and sets the result
// beside lcms's view of the same bytes.
class IccOracleTest : public test::LibraryTest {
  protected:
    // Answers RunEntry's code, 0 when the profile was read. After any other answer the caller must
    // not destroy the handle, because discarding it is left to the cleanup given here.
    int32_t Read(const std::vector<uint8_t>& bytes, kroobject* profile) {
        return RunEntry(context(), [&] {
            StreamPtr stream(NewBufferStream(const_cast<uint8_t*>(bytes.data()),
                                             int64_t(bytes.size()), context()),
                             StreamCloser(context()));
            // This has to come before the read: the handle arrives zeroed, and read is called
            // through a pointer in the handle itself.
            InitObject(library_, profile, kIccProfileClassId);
            ObjectIo io{stream.get(), nullptr, kFormClassBinary, 0, 0, 0, 0, 0, 0};
            RunWithCleanup(
                context(), [&] { profile->read(profile, &io); },
                [&] { DiscardFailedObject(profile); });
        });
    }

    // Compares one profile read by both; answers how many elements were compared.
    int Compare(const std::string& name, const std::vector<uint8_t>& bytes);
};

// The record is a 32-bit count in the machine's byte order, then 16-bit values. A count of 0 means
// identity, 1 a gamma and 2 or more a table. A fatal assertion here ends only this function, so
// Compare goes on to the next tag.
void CompareCurve(const std::string& what, const uint8_t* record, const cmsToneCurve* curve) {
    uint32_t count = 0;
    std::memcpy(&count, record, 4);
    const cmsUInt32Number n = cmsGetToneCurveEstimatedTableEntries(curve);
    const cmsUInt16Number* table = cmsGetToneCurveEstimatedTable(curve);
    // Besides rejecting an empty curve, this keeps n - 1 from being zero in the division below.
    ASSERT_GT(n, 1u) << what;
    if (count >= 2) {
        ASSERT_EQ(n, count) << what;
        // lcms holds its table as native 16-bit words, so a plain byte compare passes only if our
        // record has them in native order as well.
        EXPECT_EQ(std::memcmp(table, record + 4, 2 * size_t(count)), 0) << what;
        return;
    }
    // Identity or a gamma: the same curve, sampled by lcms.
    double gamma = 1.0;
    if (count == 1) {
        uint16_t v = 0;
        std::memcpy(&v, record + 4, 2);
        // The single value is a fixed-point number with 8 fraction bits: 563 / 256 is a gamma of
        // about 2.2.
        gamma = v / 256.0;
    }
    for (cmsUInt32Number k = 0; k < n; ++k) {
        // Entry k stands for the input k / (n - 1). With a gamma of 2, an input of 0.5 should give
        // 0.25 * 65535, about 16384. The tolerance of 2 is in these 16-bit steps and leaves room
        // for lcms's rounding.
        const double expected = std::pow(double(k) / double(n - 1), gamma) * 65535.0;
        ASSERT_NEAR(double(table[k]), expected, 2.0) << what << " entry " << k;
    }
}

// The count says how many elements were reached and compared, not how many agreed, since a
// mismatch is reported as a test failure and still counted. It is 0 when either side can't open
// the profile.
int IccOracleTest::Compare(const std::string& name, const std::vector<uint8_t>& bytes) {
    cmsHPROFILE lcms = cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
    if (lcms == nullptr) {
        ADD_FAILURE() << name << ": lcms cannot open it";
        return 0;
    }
    kroobject p{};
    if (Read(bytes, &p) != 0) {
        ADD_FAILURE() << name << ": not read, error " << LastError();
        cmsCloseProfile(lcms);
        return 0;
    }
    const IccProfileData& d = *IccProfileDataOf(&p);
    // Both sides give the signatures as native 32-bit words, so they compare directly as numbers.
    EXPECT_EQ(d.header[kIccHeaderDeviceClass], uint32_t(cmsGetDeviceClass(lcms))) << name;
    EXPECT_EQ(d.header[kIccHeaderColorSpace], uint32_t(cmsGetColorSpace(lcms))) << name;
    EXPECT_EQ(d.header[kIccHeaderPcs], uint32_t(cmsGetPCS(lcms))) << name;
    EXPECT_EQ(d.header[kIccHeaderIntent], cmsGetHeaderRenderingIntent(lcms)) << name;
    std::tm when{};
    // struct tm counts years from 1900 and months from 0, so a tm_year of 99 with a tm_mon of 0
    // has to match 1999 and 1 in our header.
    if (cmsGetHeaderCreationDateTime(lcms, &when)) {
        const uint16_t* date = IccHeaderDate(const_cast<uint32_t*>(d.header));
        EXPECT_EQ(date[0], when.tm_year + 1900) << name;
        EXPECT_EQ(date[1], when.tm_mon + 1) << name;
        EXPECT_EQ(date[2], when.tm_mday) << name;
        EXPECT_EQ(date[3], when.tm_hour) << name;
        EXPECT_EQ(date[4], when.tm_min) << name;
        EXPECT_EQ(date[5], when.tm_sec) << name;
    }
    int compared = 0;
    for (uint32_t i = 0; i < d.tagCount; ++i) {
        const IccTagEntry& entry = d.tagDirectory[i];
        const IccTagData& data = d.tagData[i];
        if (data.record == nullptr) continue;
        const auto signature = cmsTagSignature(entry.signature);
        const std::string what = name + " tag " + std::to_string(i);
        const auto* record = static_cast<const uint8_t*>(data.record);
        // With no buffer the call only answers the tag's size, and 0 means lcms has no bytes to
        // give. The raw bytes are taken before cmsReadTag because, once a tag is decoded, lcms
        // builds its raw form from the decoded one instead of from the file.
        const cmsUInt32Number rawSize = cmsReadRawTag(lcms, signature, nullptr, 0);
        std::vector<uint8_t> raw(rawSize);
        if (rawSize > 0) cmsReadRawTag(lcms, signature, raw.data(), rawSize);
        // The choice goes by the type of our record, not by the tag's signature. Where lcms can't
        // decode a tag and returns null, the case leaves without a failure and without counting
        // it.
        switch (data.type) {
        case Sig("XYZ "): {
            const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(lcms, signature));
            if (xyz == nullptr) break;
            const auto* words = reinterpret_cast<const int32_t*>(record);
            // The words carry 16 fraction bits, so 63190 stands for 63190 / 65536, about 0.9642. A
            // double holds such a value exactly, which is why no wider tolerance is needed.
            EXPECT_DOUBLE_EQ(FixedToFloat(words[0], 16), xyz->X) << what;
            EXPECT_DOUBLE_EQ(FixedToFloat(words[1], 16), xyz->Y) << what;
            EXPECT_DOUBLE_EQ(FixedToFloat(words[2], 16), xyz->Z) << what;
            ++compared;
            break;
        }
        case Sig("curv"): {
            const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(lcms, signature));
            if (curve == nullptr) break;
            CompareCurve(what, record, curve);
            ++compared;
            break;
        }
        case Sig("desc"): {
            const auto* mlu = static_cast<const cmsMLU*>(cmsReadTag(lcms, signature));
            if (mlu == nullptr) break;
            char text[2048] = {};
            cmsMLUgetASCII(mlu, cmsNoLanguage, cmsNoCountry, text, sizeof text);
            // The text follows a 4-byte field in our record, and the comparison stops at its
            // terminating zero.
            EXPECT_STREQ(reinterpret_cast<const char*>(record + 4), text) << what;
            ++compared;
            break;
        }
        case Sig("ncl2"): {
            auto* list = static_cast<cmsNAMEDCOLORLIST*>(cmsReadTag(lcms, signature));
            if (list == nullptr) break;
            uint32_t count = 0;
            uint32_t device = 0;
            // In our record the colour count is at byte 4, the number of device channels at 8, the
            // prefix at 12 and the suffix at 44.
            std::memcpy(&count, record + 4, 4);
            std::memcpy(&device, record + 8, 4);
            EXPECT_EQ(cmsNamedColorCount(list), count) << what;
            // The loop below asks lcms for colours by index up to our count, so it can't run when
            // the two counts differ.
            if (cmsNamedColorCount(list) != count) break;
            // One colour takes 32 bytes of name, three connection-space words and one word per
            // device channel: with 4 channels, 32 + 2 * 7 = 46 bytes.
            const size_t each = 32 + 2 * (3 + size_t(device));
            for (uint32_t k = 0; k < count; ++k) {
                char colour[256] = {}, prefix[33] = {}, suffix[33] = {};
                cmsUInt16Number pcs[3] = {}, colorant[cmsMAXCHANNELS] = {};
                EXPECT_TRUE(cmsNamedColorInfo(list, k, colour, prefix, suffix, pcs, colorant));
                const uint8_t* at = record + kNamedColorHeaderBytes + each * k;
                // Building a string from the pointer stops at the first zero, so whatever pads the
                // rest of the field is not compared.
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(at)), colour) << what;
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(record + 12)), prefix);
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(record + 44)), suffix);
                const auto* values = reinterpret_cast<const uint16_t*>(at + 32);
                for (int c = 0; c < 3; ++c)
                    EXPECT_EQ(values[c], pcs[c]) << what;
                for (uint32_t c = 0; c < device; ++c)
                    EXPECT_EQ(values[3 + c], colorant[c]) << what;
            }
            ++compared;
            break;
        }
        case Sig("mft1"):
        case Sig("mft2"): {
            // 52 bytes are the 8-byte type header, 4 bytes of channel counts, 36 of matrix and the
            // two table lengths of an 'mft2'. Every fixed offset read from raw below lies inside
            // them.
            if (raw.size() < 52) {
                ADD_FAILURE() << what << ": lcms has no raw lut";
                break;
            }
            // i, o, g, pad; the matrix; then every table value in file order.
            EXPECT_EQ(std::memcmp(record, raw.data() + 8, 4), 0) << what;
            // Our record leaves out the 8-byte type header, so its byte 4 is the file's byte 12.
            // The file's words are big-endian and ours native, so they are compared as numbers.
            for (int k = 0; k < 9; ++k) {
                uint32_t word = 0;
                std::memcpy(&word, record + 4 + 4 * k, 4);
                EXPECT_EQ(word, BigWord(raw.data() + 12 + 4 * k)) << what;
            }
            const bool wide = data.type == Sig("mft2");
            const int64_t i = record[0], o = record[1], g = record[2];
            // The grid holds o values at each of g to the power i nodes: 3 inputs, 4 outputs and 9
            // grid points give 4 * 729 = 2916.
            int64_t cells = o;
            for (int64_t k = 0; k < i; ++k)
                cells *= g;
            if (wide) {
                uint16_t m = 0, n = 0;
                std::memcpy(&m, record + 40, 2);
                std::memcpy(&n, record + 42, 2);
                EXPECT_EQ(m, uint32_t(raw[48]) << 8 | raw[49]) << what;
                EXPECT_EQ(n, uint32_t(raw[50]) << 8 | raw[51]) << what;
                // Input tables, grid and output tables lie one after another. With 3 inputs, 4
                // outputs, 9 grid points and 256 entries in each table that is 768 + 2916 + 1024 =
                // 4708 values, or 9416 bytes after the first 52.
                const int64_t values = i * m + cells + o * n;
                EXPECT_GE(int64_t(raw.size()), 52 + 2 * values) << what;
                // The expectation above doesn't stop the function, so this break is what keeps the
                // loop from reading past the end of raw. A tag longer than its values is accepted.
                if (int64_t(raw.size()) < 52 + 2 * values) break;
                const auto* table = reinterpret_cast<const uint16_t*>(record + 44);
                // Differences are counted and checked once, so a wrong table gives one failure and
                // not thousands.
                int64_t differ = 0;
                for (int64_t k = 0; k < values; ++k)
                    differ += table[k] !=
                              (uint32_t(raw[size_t(52 + 2 * k)]) << 8 | raw[size_t(53 + 2 * k)]);
                EXPECT_EQ(differ, 0) << what;
            } else {
                // An 'mft1' has no table lengths: each table has 256 one-byte entries, and the
                // values start right after the matrix, at byte 40 of our record and 48 of the
                // file. Single bytes have no order to swap, so memcmp is enough.
                const int64_t values = (i + o) * 256 + cells;
                EXPECT_GE(int64_t(raw.size()), 48 + values) << what;
                if (int64_t(raw.size()) < 48 + values) break;
                EXPECT_EQ(std::memcmp(record + 40, raw.data() + 48, size_t(values)), 0) << what;
            }
            ++compared;
            break;
        }
        case Sig("none"):
            // This record is compared with the whole raw tag from its first byte, type header
            // included, unlike the lut records above.
            if (rawSize == 0) break;
            EXPECT_EQ(rawSize, entry.size) << what;
            EXPECT_EQ(std::memcmp(record, raw.data(), std::min<size_t>(rawSize, entry.size)), 0)
                << what;
            ++compared;
            break;
        default:
            break;
        }
    }
    // The header, directory and records read above belong to p, so it is destroyed only after the
    // last comparison.
    EXPECT_EQ(kro_->DestroyObject(&p), 0);
    cmsCloseProfile(lcms);
    return compared;
}

TEST_F(IccOracleTest, InstalledProfilesReadAsLittleCmsReadsThem) {
    const char* packages[] = {"icc-profiles-free", "libgs-common", "argyll-ref"};
    for (const char* package : packages) {
        const std::vector<std::string> files = PackageProfiles(package);
        if (files.empty()) {
            // On a developer's machine a missing package is passed over; in CI it is a failure, so
            // the comparison can't silently drop out there.
            if (InCi()) ADD_FAILURE() << package << " has no profiles installed";
            continue;
        }
        int v2 = 0;
        int elements = 0;
        for (const std::string& file : files) {
            const std::vector<uint8_t> bytes = FileBytes(file);
            // 132 bytes are the 128-byte ICC header and the 4-byte tag count. The check also makes
            // sure that byte 8, the major version, exists.
            if (bytes.size() < 132) continue;
            if (bytes[8] == 2) {
                ++v2;
                elements += Compare(file, bytes);
                continue;
            }
            // Later versions: read or refused, never a crash; a read profile copies cleanly.
            kroobject p{};
            if (Read(bytes, &p) == 0) {
                kroobject copy{};
                EXPECT_EQ(kro_->CopyObject(&p, &copy), 0) << file;
                kro_->DestroyObject(&copy);
                kro_->DestroyObject(&p);
            } else {
                // A refusal has to carry one of these two codes; any other error fails the test.
                EXPECT_TRUE(LastError() == kKroErrorSyntax || LastError() == kKroErrorReadPastEnd)
                    << file << " " << LastError();
            }
        }
        EXPECT_GT(v2, 0) << package;
        // Asking for more elements than profiles keeps the test from passing when the files open
        // but hardly any tag is compared.
        EXPECT_GT(elements, v2) << package;
        RecordProperty(std::string(package) + "_v2_profiles", v2);
        RecordProperty(std::string(package) + "_elements", elements);
    }
}

TEST_F(IccOracleTest, GeneratedProfilesReadAsLittleCmsReadsThem) {
    const test::IccFileBuilder profiles[] = {test::MatrixTrcProfile(), test::SharedCurveProfile(),
                                             test::Lut8Profile(), test::Lut16Profile(),
                                             test::NamedColorProfile()};
    // The builders carry no name, so failures are labelled by their position in the list above.
    int index = 0;
    for (const test::IccFileBuilder& b : profiles)
        EXPECT_GT(Compare("generated " + std::to_string(index++), b.Build()), 0);
}

// Little CMS writes its own sRGB and grey profiles as version 4 with parametric curves, as most
// of a distribution's profiles are: the import refuses them with the code that names the version.
TEST_F(IccOracleTest, ParametricCurveProfilesOfLittleCmsAreRefusedAsAVersion) {
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    ASSERT_NE(gamma, nullptr);
    const cmsHPROFILE made[] = {cmsCreate_sRGBProfile(), cmsCreateGrayProfile(cmsD50_xyY(), gamma)};
    // The grey profile keeps its own copy of the curve, so the curve can be freed before the
    // profile is saved.
    cmsFreeToneCurve(gamma);
    for (cmsHPROFILE profile : made) {
        ASSERT_NE(profile, nullptr);
        cmsUInt32Number size = 0;
        // The first call has no buffer and only sets the size; the second fills a vector of that
        // size.
        ASSERT_TRUE(cmsSaveProfileToMem(profile, nullptr, &size));
        std::vector<uint8_t> bytes(size);
        ASSERT_TRUE(cmsSaveProfileToMem(profile, bytes.data(), &size));
        cmsCloseProfile(profile);
        // Checks the premise of the test: if lcms wrote another version, the refusal expected
        // below would prove nothing.
        ASSERT_EQ(bytes[8], 4) << "a version 4 profile";
        kroobject tag{};
        EXPECT_EQ(kro_->ConvertIccBlockToColorTag(bytes.data(), int32_t(bytes.size()), &tag), 1);
        EXPECT_EQ(kro_->GetLastError(), kKroErrorFormatVersion);
        EXPECT_EQ(tag.typeId, 0u) << "a refused import leaves the handle empty";
    }
}

} // namespace
} // namespace kro

// The profile a printer writes does not depend on the order of its saves. FOGRA39L built as a
// host builds it (the installed set, its IT8.7/3 layout and measurement file, CreateColorTag of a
// printer) and copied: one copy saved as a tag file before any profile save, reloaded and written
// as a profile; the other written as a profile first, then saved as a tag file, reloaded and
// written again. The two reloads' profiles are the same to the byte (the carried tag and the
// calibration date, stamped with the time, by size); every element but the carried tag is the
// tag's own profile's; all three are version 2 whole and Little CMS opens them.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "kro311/profilegen/printer/printer_profile.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "tests/address_sanitizer.h"
#include "tests/core/ci_run.h"
#include "tests/profilegen/oracle/fogra_split.h"
#include "tests/profilegen/profilegen_fixture.h"
#include "tests/profiles/icc/icc_file_elements.h"
#include "tests/profiles/icc/icc_v2_check.h"
#include "tools/target_layouts/target_layout_writer.h"

namespace kro {
namespace {

namespace tl = target_layouts;

class PrinterSaveOrder : public test::ProfileGenTest {
  protected:
    void TearDown() override {
        for (kroobject* h : {&tag_, &first_, &second_, &reloaded_})
            ReleaseObject(h, context());
        test::ProfileGenTest::TearDown();
    }
    // FOGRA39L as a host builds it; -1 when the set is not installed.
    int32_t MakePrinter() {
        if (const int32_t charts = test::fogra::WriteChartFiles(
                library_, SetupPath(""), root_.Path() + "crefs/", "fogra39.it8");
            charts != 0)
            return charts;
        return kro311::CreateColorTag(*kro_, kColorTagClassId, &tag_, kDeviceClassKey,
                                      device_class::kPrinter, printer_creation::kLayoutFile,
                                      "IT873.lay", printer_creation::kMeasurementFile,
                                      "fogra39.it8");
    }
    std::vector<char> Profile(kroobject* tag, const char* name) {
        const std::string path = root_.Path() + name;
        EXPECT_EQ(kro_->SaveObjectAs(tag, 3, path.c_str()), 0) << name << ": " << LastError();
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Saved as a tag file and loaded back into `into`.
    void ThroughTagFile(kroobject* tag, const char* name, kroobject* into) {
        const std::string path = root_.Path() + name;
        ASSERT_EQ(kro_->SaveObjectAs(tag, 0, path.c_str()), 0) << name << ": " << LastError();
        ASSERT_EQ(kro_->LoadColorTag(0, path.c_str(), into), 0) << name << ": " << LastError();
    }
    kroobject tag_{}, first_{}, second_{}, reloaded_{};
};

// An element's size: the carried tag and the date are kept as their sizes.
std::string Size(const std::string& name, const std::string& element) {
    return name == "kelm" || name == "calt" ? element : std::to_string(element.size());
}

// The elements that differ between two profiles, with their sizes.
std::string Differences(const std::map<std::string, std::string>& a,
                        const std::map<std::string, std::string>& b) {
    std::string text;
    for (const auto& [name, bytes] : a) {
        const auto other = b.find(name);
        if (other == b.end())
            text += name + " only in the first; ";
        else if (other->second != bytes)
            text += name + " " + Size(name, bytes) + " against " + Size(name, other->second) +
                    " bytes; ";
    }
    for (const auto& [name, bytes] : b)
        if (a.count(name) == 0) text += name + " only in the second; ";
    return text;
}

TEST_F(PrinterSaveOrder, TagFileBeforeTheFirstProfileWritesTheSameProfile) {
#if defined(KRO_TEST_UNDER_ASAN)
    // The order is the optimised build's to hold; the instrumented build checks the memory of
    // these saves and loads in the round-trip table, without the press's build.
    GTEST_SKIP() << "the optimised build holds the order of saves";
#endif
    const int32_t made = MakePrinter();
    if (made < 0) {
        if (test::InCi()) FAIL() << test::fogra::kMeasurements << " is not installed";
        GTEST_SKIP() << test::fogra::kMeasurements << " is not installed";
    }
    ASSERT_EQ(made, 0) << LastError();
    ASSERT_EQ(kro_->CopyObject(&tag_, &first_), 0) << LastError();
    ASSERT_EQ(kro_->CopyObject(&tag_, &second_), 0) << LastError();
    // Tag file first, then the reload's profile.
    ThroughTagFile(&first_, "first.tag", &reloaded_);
    const std::vector<char> tagFileFirst = Profile(&reloaded_, "tag-file-first.icc");
    ReleaseObject(&reloaded_, context());
    // Profile first, then the tag file, then the reload's profile.
    const std::vector<char> direct = Profile(&second_, "direct.icc");
    ThroughTagFile(&second_, "second.tag", &reloaded_);
    const std::vector<char> profileFirst = Profile(&reloaded_, "profile-first.icc");
    ASSERT_FALSE(HasFailure());

    // Before or after the first profile save, the tag file's reload writes the same profile.
    EXPECT_EQ(Differences(test::ElementsOf(tagFileFirst), test::ElementsOf(profileFirst)), "");
    // The tag itself writes the same colours: every element but the carried tag, whose members'
    // headers the tag file names after the tag (its describing header, a printer's grid).
    auto withoutCarriedTag = [](const std::vector<char>& bytes) {
        std::map<std::string, std::string> elements = test::ElementsOf(bytes);
        elements.erase("kelm");
        return elements;
    };
    EXPECT_EQ(Differences(withoutCarriedTag(tagFileFirst), withoutCarriedTag(direct)), "");
    for (const std::vector<char>* bytes : {&direct, &tagFileFirst, &profileFirst}) {
        EXPECT_EQ(test::IccV2Report(test::IccV2Problems({bytes->begin(), bytes->end()})), "");
        cmsHPROFILE profile = cmsOpenProfileFromMem(bytes->data(), cmsUInt32Number(bytes->size()));
        EXPECT_NE(profile, nullptr);
        if (profile != nullptr) cmsCloseProfile(profile);
    }
}

} // namespace
} // namespace kro

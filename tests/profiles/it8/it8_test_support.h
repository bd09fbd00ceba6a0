// A library on a temporary root with helpers to put measurement files into its target folder,
// load them in the IT8.7 form and keep written files in the build tree.
#ifndef KRO311_TESTS_PROFILES_IT8_IT8_TEST_SUPPORT_H
#define KRO311_TESTS_PROFILES_IT8_IT8_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "tests/objects/library_fixture.h"
#include "tests/profiles/it8/it8_fixtures.h"
#include "tests/test_paths.h"

namespace kro::test {

class It8Test : public LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // The fixture's first creation re-opened the library with its defaults; files go here.
        ASSERT_EQ(kro311::SetAttributes(*kro_, nullptr, kKroKeyRootPath, root_.Path().c_str()), 0);
    }
    std::string TargetPath(const std::string& name) {
        return root_.Path() + kDefaultTargetFolder + name;
    }
    void PutTarget(const std::string& name, const std::string& text) {
        WriteText(TargetPath(name), text);
    }
    // Loads crefs/<name> as a measurement file; whole < 0 leaves the read-data key out.
    int32_t LoadTarget(const std::string& name, kroobject* out, int32_t whole = -1) {
        if (whole < 0)
            return kro311::LoadObject(*kro_, out, kKroKeyObjectName, name.c_str(),
                                      kKroKeyObjectKind, kKroKindTargets, kKroKeyFileForm,
                                      kKroFormIt8);
        return kro311::LoadObject(*kro_, out, kKroKeyObjectName, name.c_str(), kKroKeyObjectKind,
                                  kKroKindTargets, kKroKeyFileForm, kKroFormIt8, kKroKeyWholeFile,
                                  whole);
    }
    int32_t LoadText(const std::string& text, kroobject* out, int32_t whole = -1) {
        PutTarget("t.it8", text);
        return LoadTarget("t.it8", out, whole);
    }
    // The build tree's folder for files the tests write, kept for inspection.
    static std::string Written(const std::string& name) {
        const std::string folder = std::string(KRO_TEST_BINARY_DIR) + "/tests/profiles/written/";
        std::filesystem::create_directories(folder);
        return folder + name;
    }
    int32_t SaveIt8(kroobject* object, const std::string& path) {
        return kro311::SaveObject(*kro_, object, kKroKeyFileName, path.c_str(), kKroKeyFileForm,
                                  kKroFormIt8);
    }
    int32_t LoadPath(const std::string& path, kroobject* out) {
        return kro311::LoadObject(*kro_, out, kKroKeyFileName, path.c_str(), kKroKeyFileForm,
                                  kKroFormIt8);
    }
    static TableData& T(Handle& h) { return *TableDataOf(&h.object); }
    // A scanner table of n samples whose stimulus values are PatchValue / divisor.
    void MakeScannerTable(Handle& h, int32_t n, uint32_t medium, float divisor = 1.0f) {
        ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, &h.object, kTableArraylengthKey, n,
                                 kTableStimulusDimensionKey, 3, kTableResponseDimensionKey, 0),
                  0)
            << LastError();
        TableData& t = T(h);
        for (int32_t s = 0; s < n; ++s)
            for (int c = 0; c < 3; ++c)
                t.stimulusArrays[c][s] = PatchValue(s + 1, c) / divisor;
        t.info.stimulusCodes[3] = medium;
    }
    static std::string FileText(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

} // namespace kro::test

#endif

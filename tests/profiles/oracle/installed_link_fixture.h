// Links of two installed profiles made by LinkColorTags: the tags and the link are released
// after each test; a profile that is not installed skips the test (fails it in CI).
#ifndef KRO311_TESTS_PROFILES_ORACLE_INSTALLED_LINK_FIXTURE_H
#define KRO311_TESTS_PROFILES_ORACLE_INSTALLED_LINK_FIXTURE_H

#include <gtest/gtest.h>

#include <filesystem>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_sampling.h"
#include "tests/core/ci_run.h"
#include "tests/objects/library_fixture.h"

namespace kro::test {

class InstalledLinkTest : public LibraryTest {
  protected:
    void TearDown() override {
        for (kroobject* h : {&source_, &destination_, &link_})
            ReleaseObject(h, context());
        LibraryTest::TearDown();
    }
    // Loads both profiles and links them into link_ (a Table4d); the caller stops when the
    // test was skipped or failed here.
    void LinkInstalled(const char* source, const char* destination) {
        for (const char* path : {source, destination})
            if (!std::filesystem::exists(path)) {
                if (InCi()) FAIL() << path << " is not installed";
                GTEST_SKIP() << path << " is not installed";
            }
        ASSERT_EQ(kro_->LoadColorTag(3, source, &source_), 0) << LastError();
        ASSERT_EQ(kro_->LoadColorTag(3, destination, &destination_), 0) << LastError();
        ASSERT_EQ(RunEntry(context(), [&] { LinkColorTags(&source_, &destination_, &link_); }), 0)
            << LastError();
        ASSERT_EQ(link_.typeId, kTable4dTypeId);
    }
    bool Stopped() const { return IsSkipped() || HasFatalFailure(); }

    kroobject source_{}, destination_{}, link_{};
};

} // namespace kro::test

#endif

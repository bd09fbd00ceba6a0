// A host that sees only the installed header and the shared library.
#include <gtest/gtest.h>

#include <kro311/kro311.h>

namespace {

TEST(PublicHost, OpensReportsVersionAndFrees) {
    KROInstance* kro = GetKROInstance(nullptr);
    ASSERT_NE(kro, nullptr);
    EXPECT_EQ(kro->GetVersion(), 311);
    EXPECT_EQ(kro->IsOpen(), 1);
    EXPECT_EQ(kro->HasOpenFailed(), 0);
    EXPECT_EQ(kro->GetReservedValue(), 0);
    EXPECT_STREQ(kro->GetVersionText(), "Release Version 3.11, %E%");
    EXPECT_EQ(kro->GetLastError(), 0);
    FreeKROInstance(kro);
}

TEST(PublicHost, FreeingNullDoesNothing) {
    FreeKROInstance(nullptr);
}

TEST(PublicHost, RootThatCannotBeScannedGivesNoInstance) {
    EXPECT_EQ(GetKROInstance("/nonexistent/kro311/root/"), nullptr);
}

TEST(PublicHost, RootWithBackslashSeparatorsOpens) {
    KROInstance* kro = GetKROInstance("\\tmp\\");
    ASSERT_NE(kro, nullptr);
    FreeKROInstance(kro);
}

TEST(PublicHost, HandleIsTheDocumentedSize) {
    EXPECT_EQ(sizeof(kroobject), 152u);
}

} // namespace

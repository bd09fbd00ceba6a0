// A host that sees only the installed header and the shared library.
#include <gtest/gtest.h>

#include <kro311/kro311.h>

namespace {

// Checks the basic calls of a host: opening an instance on various roots, reading its state,
// setting and getting attributes, and failing a creation. The tests share no state; each one that
// opens an instance also frees it. Attribute lists alternate keys with values, or with addresses
// to fill when reading, and a null handle addresses the instance itself.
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

// The first argument is the pointer registered under kKroKeyCallbackData, so the counter behind it
// must outlive any call that can report an error.
int32_t CountErrors(void* data, int32_t) {
    ++*static_cast<int32_t*>(data);
    return 0;
}

TEST(PublicHost, LibraryKeysAndKeywordNames) {
    KROInstance* kro = GetKROInstance("/tmp/");
    ASSERT_NE(kro, nullptr);
    EXPECT_STREQ(kro->GetKeywordName(0x301041), "ObjectVersion");
    EXPECT_EQ(kro->GetKeywordName(0x205021), nullptr);
    int32_t errors = 0;
    ASSERT_EQ(kro311::SetAttributes(*kro, nullptr, kKroKeyHostValue7, 21, kKroKeyErrorCallback,
                                    &CountErrors, kKroKeyCallbackData, &errors),
              0);
    int32_t value = 0;
    const char* tags = nullptr;
    ASSERT_EQ(
        kro311::GetAttributes(*kro, nullptr, kKroKeyHostValue7, &value, kKroKeyTagPath, &tags), 0);
    EXPECT_EQ(value, 21);
    EXPECT_STREQ(tags, "/tmp/ctags/");
    // A creation list naming no handle fails through the error callback.
    EXPECT_EQ(kro311::Create(*kro, 0x500000), 1);
    EXPECT_EQ(kro->GetLastError(), 13);
    EXPECT_EQ(errors, 1);
    FreeKROInstance(kro);
}

TEST(PublicHost, TypedFrontsCountTheirArguments) {
    KROInstance* kro = GetKROInstance("/tmp/");
    ASSERT_NE(kro, nullptr);
    // This key takes an extra number before its value; reading the 99 back passes the same 2.
    ASSERT_EQ(kro311::SetAttributes(*kro, nullptr, kKroKeyHostValues, 2, 99, kKroKeyVendor, "Me"),
              0);
    int32_t value = 0;
    const char* vendor = nullptr;
    ASSERT_EQ(
        kro311::GetAttributes(*kro, nullptr, kKroKeyHostValues, 2, &value, kKroKeyVendor, &vendor),
        0);
    EXPECT_EQ(value, 99);
    EXPECT_STREQ(vendor, "Me");
    // The call without a class resets the attributes, so the vendor set above is gone afterwards.
    EXPECT_EQ(kro311::Create(*kro), 0); // re-opens with the defaults
    EXPECT_EQ(kro311::GetAttributes(*kro, nullptr, kKroKeyVendor, &vendor), 0);
    EXPECT_STREQ(vendor, "KELM");
    // Checked at compile time: a 64-bit integer is refused as a list argument.
    static_assert(!kro311::kListArgument<int64_t> && kro311::kListArgument<float> &&
                  kro311::kListArgument<KROLibraryKey> && kro311::kListArgument<kroobject*>);
    FreeKROInstance(kro);
}

// Hosts allocate handles themselves, so header and library must agree on this size.
TEST(PublicHost, HandleIsTheDocumentedSize) {
    EXPECT_EQ(sizeof(kroobject), 152u);
}

} // namespace

// The registry store beyond plain strings: keys, typed values, default values and enumeration,
// in the store's file and in memory.
#include "platform/registry_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/registry.h"
#include "tests/core/file_contents.h"
#include "tests/core/temp_folder.h"

namespace platform {
namespace {

using kro::test::FileText;

TEST(RegistryStore, KeysTypesDefaultsAndOrderSurviveTheFile) {
    kro::test::IsolatedPlatform isolated;
    EXPECT_FALSE(RegistryKeyExists("Software\\A"));
    // A missing key gives nullopt, while a key that exists without values gives an empty list, as
    // checked after the creation below.
    EXPECT_EQ(EnumerateRegistryValues("Software\\A"), std::nullopt);
    ASSERT_TRUE(CreateRegistryKey("Software\\A"));
    ASSERT_TRUE(CreateRegistryKey("software\\a")); // exists already: no second section
    EXPECT_TRUE(RegistryKeyExists("SOFTWARE\\A"));
    EXPECT_EQ(EnumerateRegistryValues("Software\\A")->size(), 0u);

    ASSERT_TRUE(WriteRegistryTypedValue("Software\\A", {"z", RegistryType::kString, "last"}));
    ASSERT_TRUE(WriteRegistryTypedValue("Software\\A", {"n", RegistryType::kDword, DwordData(7)}));
    // The length is given because the data holds a zero byte, at which a plain C string would end.
    ASSERT_TRUE(WriteRegistryTypedValue("Software\\A",
                                        {"b", RegistryType::kBinary, std::string("\0\xff", 2)}));
    ASSERT_TRUE(WriteRegistryTypedValue("Software\\A", {"", RegistryType::kString, "default"}));
    // Writing n again replaces its data in place: 7 becomes 9 and the value stays second, before
    // b.
    ASSERT_TRUE(WriteRegistryTypedValue("Software\\A", {"n", RegistryType::kDword, DwordData(9)}));
    // Strings are stored as name=data; the other types put a tab and the type word before the
    // equals sign, a dword in decimal and bytes as two hex digits each. The header keeps the
    // spelling of the first creation.
    EXPECT_EQ(FileText(isolated.RegistryFile()),
              "[Software\\A]\nz=last\nn\tdword=9\nb\tbinary=00ff\n=default\n");

    auto values = EnumerateRegistryValues("Software\\a");
    ASSERT_TRUE(values.has_value());
    ASSERT_EQ(values->size(), 4u);
    EXPECT_EQ((*values)[0].name, "z");
    EXPECT_EQ((*values)[1].type, RegistryType::kDword);
    EXPECT_EQ(DwordOf((*values)[1].data), 9u);
    EXPECT_EQ((*values)[2].data, std::string("\0\xff", 2));
    EXPECT_EQ((*values)[3].name, "");
    // The string interface sees strings only; the default value is the empty name.
    EXPECT_EQ(ReadRegistryValue("Software\\A", "n"), std::nullopt);
    EXPECT_EQ(ReadRegistryValue("Software\\A", ""), "default");
    EXPECT_EQ(ReadRegistryTypedValue("Software\\A", "N")->type, RegistryType::kDword);
}

TEST(RegistryStore, WhatCannotBeStoredIsRefused) {
    kro::test::IsolatedPlatform isolated;
    // Each entry breaks one rule: a line break in the key, a separator or line break in the name,
    // a line break or zero byte in string data, or dword data of three bytes where four are
    // needed.
    const std::pair<const char*, RegistryValue> refused[] = {
        {"Key\nX", {"a", RegistryType::kString, "1"}},
        {"Key", {"a=b", RegistryType::kString, "1"}},
        {"Key", {"a\tb", RegistryType::kString, "1"}},
        {"Key", {"a\n", RegistryType::kString, "1"}},
        {"Key", {"a", RegistryType::kString, "line\nbreak"}},
        {"Key", {"a", RegistryType::kString, std::string("n\0l", 3)}},
        {"Key", {"a", RegistryType::kDword, "123"}},
    };
    for (const auto& [key, value] : refused)
        EXPECT_FALSE(WriteRegistryTypedValue(key, value)) << key << " " << value.name;
    EXPECT_FALSE(CreateRegistryKey("Key\r"));
    // A refused write must leave nothing behind, not even the section header of its valid key.
    EXPECT_EQ(FileText(isolated.RegistryFile()), "");
}

TEST(RegistryStore, ReaderSkipsLinesItCannotRead) {
    // Under K only f and h can be read. 4294967296 is 2^32, one more than a dword holds; abc has
    // an odd number of hex digits and zz has none. The first of two f lines counts, and [k]
    // continues K because case is ignored, in the type word too.
    MemoryRegistry registry("# note\n"
                            "[K]\r\n"
                            "plain line\n"
                            "a\tqword=1\n"
                            "b\tdword=x\n"
                            "c\tdword=4294967296\n"
                            "d\tbinary=abc\n"
                            "e\tbinary=zz\n"
                            "f=kept\n"
                            "f=second\n"
                            "[Other]\n"
                            "g=1\n"
                            "[k]\n"
                            "h\tDWORD=3\n");
    auto values = registry.EnumerateValues("K");
    ASSERT_TRUE(values.has_value());
    ASSERT_EQ(values->size(), 2u);
    EXPECT_EQ((*values)[0].name, "f");
    EXPECT_EQ((*values)[0].data, "kept");
    EXPECT_EQ((*values)[1].name, "h");
    EXPECT_EQ(DwordOf((*values)[1].data), 3u);
    // Writing keeps every other line as it stands.
    ASSERT_TRUE(registry.WriteValue("Other", {"g", RegistryType::kString, "2"}));
    // The carriage return after [K] is gone from the text, though the lines the reader skips
    // remain.
    EXPECT_NE(registry.Text().find("# note\n[K]\nplain line\na\tqword=1\n"), std::string::npos);
    EXPECT_NE(registry.Text().find("[Other]\ng=2\n"), std::string::npos);
}

TEST(RegistryStore, FileAndMemoryRegistriesAgree) {
    kro::test::IsolatedPlatform isolated;
    StoreRegistry file;
    MemoryRegistry memory;
    for (Registry* registry : {static_cast<Registry*>(&file), static_cast<Registry*>(&memory)}) {
        EXPECT_FALSE(registry->KeyExists("K"));
        EXPECT_TRUE(registry->CreateKey("K"));
        // The subkey was not created before: the write makes it, and its value does not show up
        // among those of K.
        EXPECT_TRUE(registry->WriteValue("K\\Sub", {"", RegistryType::kString, "/media/"}));
        EXPECT_TRUE(registry->KeyExists("k\\sub"));
        EXPECT_EQ(registry->ReadValue("K\\Sub", "")->data, "/media/");
        EXPECT_EQ(registry->EnumerateValues("K")->size(), 0u);
    }
    EXPECT_EQ(FileText(isolated.RegistryFile()), memory.Text());
}

} // namespace
} // namespace platform

// Every public class id of kro311_names.h is the type id of its class's row in object_classes.h,
// and library_keys.h's compile-time check names every one of them: the header's text is read, so a
// public id added there without its row, or left out of the check, fails here.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include "kro311/core/runtime/library_keys.h"
#include "tests/core/file_contents.h"
#include "tests/test_paths.h"

namespace {

std::string SourceText(const std::string& path) {
    return kro::test::FileText(std::string(KRO_TEST_SOURCE_DIR) + "/" + path);
}

// The rows' names and type ids.
const std::map<std::string, uint32_t>& ClassRows() {
    static const std::map<std::string, uint32_t> rows = {
#define KRO_INTERNAL_CLASS(order, typeId, name, function, status) {#name, typeId},
#define KRO_OBJECT_CLASS KRO_INTERNAL_CLASS
#include "kro311/core/runtime/object_classes.h"
#undef KRO_OBJECT_CLASS
#undef KRO_INTERNAL_CLASS
    };
    return rows;
}

TEST(ClassIds, EveryPublicIdIsItsRowAndInTheCheck) {
    const std::string names = SourceText("kro311/kro311_names.h");
    const std::smatch enumText = [&] {
        std::smatch match;
        std::regex_search(names, match, std::regex(R"(enum KROClassId[^{]*\{([^}]*)\})"));
        return match;
    }();
    ASSERT_FALSE(enumText.empty()) << "the header's KROClassId was not read";
    const std::string body = enumText[1];
    const std::string check = SourceText("kro311/core/runtime/library_keys.h");
    const std::regex id(R"(kKroClass(\w+) = (0x[0-9a-fA-F]+),)");
    int count = 0;
    for (auto it = std::sregex_iterator(body.begin(), body.end(), id); it != std::sregex_iterator();
         ++it, ++count) {
        const std::string name = (*it)[1];
        SCOPED_TRACE(name);
        // The histogram class's row keeps its class's own name.
        const std::string row = name == "Histogram" ? "Histogram2" : name;
        ASSERT_EQ(ClassRows().count(row), 1u) << "a public id without a class row";
        EXPECT_EQ(ClassRows().at(row), uint32_t(std::stoul((*it)[2], nullptr, 16)));
        EXPECT_NE(check.find("kKroClass" + name + " == class_id::k" + row), std::string::npos)
            << "library_keys.h does not check it";
    }
    EXPECT_GE(count, 19);
}

// Every class registers its slot filler under one spelling, Init<Class>Class: a reader who knows
// one class's initialiser finds every other's by name.
TEST(ClassIds, EverySlotFillerIsSpelledInitClass) {
    namespace fs = std::filesystem;
    const std::regex registration(R"(RegisterObjectClass\(\s*\w+,\s*\w+,\s*(\w+))");
    const std::regex spelling(R"(Init\w+Class)");
    int count = 0;
    for (const auto& entry :
         fs::recursive_directory_iterator(fs::path(KRO_TEST_SOURCE_DIR) / "kro311")) {
        if (entry.path().extension() != ".cpp") continue;
        const std::string text = kro::test::FileText(entry.path().string());
        if (text.find("RegisterObjectClass(") == std::string::npos) continue;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), registration);
             it != std::sregex_iterator(); ++it, ++count)
            EXPECT_TRUE(std::regex_match((*it)[1].str(), spelling))
                << entry.path().filename().string() << ": " << (*it)[1];
    }
    EXPECT_GE(count, 20) << "the registrations were not read";
}

} // namespace

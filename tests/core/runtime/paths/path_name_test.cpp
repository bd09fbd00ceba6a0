/*
 * Checks how path records are made, joined, copied out and freed. NewPathName and JoinPath answer
 * records that the caller frees with FreePathName, and they leave the latest path in the context's
 * lastPath when a context is given. A record holds the full path in current and the part the
 * caller gave in text, both with '/' separators.
 */
#include "kro311/core/runtime/paths/path_name.h"

#include <gtest/gtest.h>

#include <string>

#include "kro311/core/runtime/errors/error_frame.h"
#include "tests/core/test_context.h"

namespace kro {
namespace {

class PathNameTest : public ::testing::Test {
  protected:
    std::unique_ptr<LibraryContext> context = test::MakeBareContext();
    LibraryContext* c = context.get();
};

struct JoinCase {
    const char* base;
    const char* text;
    const char* joined;
    const char* given;
};

TEST_F(PathNameTest, JoinsWithOneSeparatorAndKeepsFullPaths) {
    // A separator is added only where the base lacks one. Text that starts with a separator or a
    // drive is already full and drops the base, so "/root" with "/x.dat" stays "/x.dat".
    const JoinCase cases[] = {
        {"/root", "ctags/", "/root/ctags/", "ctags/"},
        {"/root/", "ctags/", "/root/ctags/", "ctags/"},
        {"\\root\\", "ctags\\", "/root/ctags/", "ctags/"}, // '\' separators become '/'
        {"", "ctags/", "ctags/", "ctags/"},                // empty root: relative folders
        {"/root", "/x.dat", "/x.dat", "/x.dat"},
        {"/root", "\\x.dat", "/x.dat", "/x.dat"},
        {"/root", "D:\\x.dat", "D:/x.dat", "D:/x.dat"},
        {"/root/ctags/", "abc.ctg", "/root/ctags/abc.ctg", "abc.ctg"},
    };
    for (const JoinCase& k : cases) {
        PathName* base = NewPathName(k.base, c);
        PathName* joined = JoinPath(base, k.text, c);
        ASSERT_NE(joined, nullptr);
        EXPECT_STREQ(joined->current, k.joined) << k.base << " + " << k.text;
        EXPECT_STREQ(joined->text, k.given) << k.base << " + " << k.text;
        EXPECT_STREQ(c->lastPath, k.joined);
        EXPECT_EQ(joined->block, joined);
        FreePathName(joined, c);
        FreePathName(base, c);
    }
}

TEST_F(PathNameTest, NullTextAnswersTheBaseAndNullBaseMakesANewRecord) {
    PathName* base = NewPathName("/root", c);
    // Null text hands back the base record itself, not a copy, so it is freed once, through base.
    EXPECT_EQ(JoinPath(base, nullptr, c), base);
    PathName* alone = JoinPath(nullptr, "name", c);
    EXPECT_STREQ(alone->current, "name");
    // With no base the given part is the whole path, and both fields point at the same characters.
    EXPECT_EQ(alone->text, alone->current);
    EXPECT_EQ(NewPathName(nullptr, c), nullptr);
    FreePathName(alone, c);
    FreePathName(base, c);
    FreePathName(nullptr, c);
}

TEST_F(PathNameTest, LongPathsAreWholeInTheRecordAndCutInTheLastPath) {
    std::string longName(400, 'a');
    PathName* record = NewPathName(longName.c_str(), c);
    EXPECT_EQ(std::string(record->current), longName);
    // lastPath keeps the first 255 of the 400 characters, while the record is not cut.
    EXPECT_EQ(std::string(c->lastPath), longName.substr(0, 255));
    // Eight bytes hold seven characters and the terminator.
    char small[8];
    CopyPathText(record, small, sizeof small);
    EXPECT_STREQ(small, "aaaaaaa");
    FreePathName(record, c);
}

TEST_F(PathNameTest, WithoutAContextNothingIsRemembered) {
    // A null context is accepted both for making the record and for freeing it.
    PathName* record = NewPathName("/x", nullptr);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->current, "/x");
    FreePathName(record, nullptr);
}

} // namespace
} // namespace kro

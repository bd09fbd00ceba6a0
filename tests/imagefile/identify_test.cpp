// Format identification: first words, the PICT preamble, PostScript comments and the window
// search behind them.
#include <gtest/gtest.h>

#include "../core/temp_folder.h"
#include "byte_file.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/imagefile/image_file.h"
#include "kro311/imagefile/keyword_search.h"

namespace kro {
namespace {

using test::ByteFile;

// The format, or minus the error code.
int32_t Identify(ByteFile& file) {
    test::TempFolder folder;
    file.Save(folder / "f");
    LibraryContext context{};
    // No case expects -100, so a call that succeeds without storing a format shows up as a
    // mismatch.
    int32_t format = -100;
    // A false answer means the call ended in an error whose code is left in the context. Negated,
    // it cannot be mistaken for a format, which is 0 or more in these cases.
    if (!RunInFrame(&context,
                    [&] { IdentifyImageFileFormat((folder / "f").c_str(), &format, &context); }))
        return -ContextErrorCode(&context);
    return format;
}

ByteFile Pict(size_t zeros) {
    ByteFile file;
    // The opcode byte lands at 512 + 10 + zeros, so the argument moves it to either side of the
    // last offset accepted: 99 gives 621, 100 gives 622.
    file.Zeros(512 + 10 + zeros).U8(0x11).U8(2).U8(0xFF).Zeros(20);
    return file;
}

TEST(Identify, FirstWordsAndPreambles) {
    struct Case {
        ByteFile file;
        int32_t expected;
    } cases[] = {
        {ByteFile().Text("II").U8(42).U8(0).Zeros(8), 0},
        {ByteFile().Text("MM").U8(0).U8(42).Zeros(8), 0},
        {ByteFile().Text("8BPS").Zeros(8), 1},
        {ByteFile().U32(0x59A66A95).Zeros(8), 2},
        {ByteFile().U8(0xFF).U8(0xD8).Zeros(8), 5},
        {ByteFile().Text("BM").Zeros(8), 64},
        {ByteFile().U32(0xD0CF11E0).Zeros(8), 65},
        {Pict(99), 66},   // the opcode at 621
        {Pict(100), -35}, // at 622: searched for PostScript, not found
        {ByteFile().Text("abc"), -6},
        {ByteFile().Text("%!PS-Adobe-3.0 EPSF\n%%EndComments\n"), 3},
        {ByteFile().Text("%!PS-Adobe-3.0\n%%PlateFile: (a.c)\n%%BeginBinary: 10\n"), 4},
        {ByteFile().Text("%!PS-Adobe-3.0\n%%CyanPlate: a.c\n"), 4},
        {ByteFile().Text("nothing known here"), -35},
    };
    for (auto& c : cases)
        EXPECT_EQ(Identify(c.file), c.expected);
}

TEST(Identify, AKeywordStraddlingTwoWindowsIsFound) {
    // "%!PS-Adobe" begins 4 bytes before the end of the first 8192-byte window.
    ByteFile file;
    // 4 + 8184 bytes put the keyword at 8188: "%!PS" ends the first window and "-Adobe" opens the
    // next.
    file.Text("junk").Zeros(8192 - 4 - 4).Text("%!PS-Adobe-2.0").Zeros(9000);
    EXPECT_EQ(Identify(file), 3);
}

TEST(KeywordSearch, PositionsAfterAMatchAndAtTheEndWithout) {
    test::TempFolder folder;
    ByteFile file;
    // "Key" takes bytes 10000 to 10002 of a file of 10008.
    file.Zeros(10000).Text("Key").Zeros(5);
    file.Save(folder / "k");
    LibraryContext context{};
    ASSERT_TRUE(RunInFrame(&context, [&] {
        StreamPtr stream(OpenFileStream((folder / "k").c_str(), kOpenRead, &context, true),
                         StreamCloser(&context));
        EXPECT_EQ(FindKeywordInStream("Key", stream.get(), &context), 1);
        EXPECT_EQ(TellStream(stream.get()), 10003);
        // The search goes on from 10003, past the match, so the same "Key" is not found twice.
        EXPECT_EQ(FindKeywordInStream("Key", stream.get(), &context), 0);
        EXPECT_EQ(TellStream(stream.get()), 10008 - 3);
        // A window that begins before the limit is examined whole.
        EXPECT_EQ(FindKeywordInRange("Key", stream.get(), 8000, 8001, &context), 1);
        // The one window examined here begins at 0 and ends before 10000.
        EXPECT_EQ(FindKeywordInRange("Key", stream.get(), 0, 1, &context), 0);
        // Start and limit are equal, so no window begins, although "Key" lies just ahead.
        EXPECT_EQ(FindKeywordInRange("Key", stream.get(), 9000, 9000, &context), 0);
    }));
}

} // namespace
} // namespace kro

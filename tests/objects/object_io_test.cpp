// Objects through the interface: saved and loaded in both forms, searched, copied, deleted;
// ColorInfo headers read and rewritten in files; saves that fail leave the file as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "kro311/core/runtime/library_keys.h"
#include "kro311/core/storage/catalogue.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_io.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/core/storage/stream_object.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "library_fixture.h"
#include "tests/core/file_contents.h"

namespace kro {
namespace {

using test::FileBytes;

// Collects the bare names of a folder's direct entries. The error_code overload yields an end
// iterator when the folder cannot be opened, so a missing folder and an empty one both give an
// empty set.
std::set<std::string> FolderNames(const std::string& folder) {
    std::set<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        names.insert(entry.path().filename().string());
    return names;
}

// Shared ground for the tests: a library whose root is the test's own folder, plus helpers that
// make, save and load a matrix of the links kind. The helpers return the library's answer, 0 for
// success or 1 for failure; the reason is read separately with LastError.
class ObjectIoTest : public test::LibraryTest {
  protected:
    void SetUp() override {
        test::LibraryTest::SetUp();
        // The fixture re-opened the library with its defaults: the files go under this root.
        ASSERT_EQ(kro311::SetAttributes(*kro_, nullptr, kKroKeyRootPath, root_.Path().c_str()), 0);
    }
    // The folder in which objects of kind kKindLinks land under the root. The slash at the end
    // lets tests append a file name directly.
    std::string Links() { return root_ / "clinks/"; }

    // A matrix with a full header: texts, codes with and without keyword names, a date.
    void MakeMatrix(test::Handle& matrix, const char* info, double scale = 1.0) {
        // scale sets only the first element; the other eight are fixed. Each codes key takes five
        // values. The response codes mix named ones at both ends with the plain numbers 0x12345
        // and 0x7777, so the text form has to write both kinds. A failed assertion leaves this
        // helper only, not the test that called it.
        ASSERT_EQ(kro311::Create(*kro_, kMatrix3x3TypeId, &matrix.object, kMatrixElementsKey, scale,
                                 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.5, kObjectVersionKey,
                                 "2.0.1R", kInfoKey, info, kCreatorKey, "test", kDateCodeKey,
                                 926467200, kStimulusCodesKey, 0xc00061, 0, 0, 0, 0xc03003,
                                 kResponseCodesKey, 0xc00021, 0x12345, 0x7777, 0, 0xc0b003),
                  0);
    }
    // The cast fits matrix handles only. The reference points into the object's own block, so a
    // test that needs the header as it was takes a copy.
    static const ColorInfo& Info(const test::Handle& h) {
        return static_cast<const Matrix3x3Data*>(h.object.lockedData)->info;
    }
    // With append left at 0 the save replaces the file; with 1 the object goes behind those
    // already in it.
    int32_t Save(test::Handle& h, const char* name, int32_t form, int32_t append = 0) {
        return kro311::SaveObject(*kro_, &h.object, kObjectNameKey, name, kObjectKindKey,
                                  kKindLinks, kFileFormKey, form, kAppendToFileKey, append);
    }
    // Passes no header key, so the first object in the file is the one loaded.
    int32_t Load(test::Handle& h, const char* name, int32_t form) {
        return kro311::LoadObject(*kro_, &h.object, kObjectNameKey, name, kObjectKindKey,
                                  kKindLinks, kFileFormKey, form);
    }
};

TEST_F(ObjectIoTest, SavedObjectsLoadBackEqualInBothForms) {
    test::Handle matrix(kro_.get());
    MakeMatrix(matrix, "a monitor matrix");
    // Both rounds use the same name, so the text save replaces the binary file and the folder must
    // still hold a single entry at the end.
    for (int32_t form : {kFormBinary, kFormText}) {
        SCOPED_TRACE(form);
        ASSERT_EQ(Save(matrix, "m.obj", form), 0) << LastError();
        test::Handle loaded(kro_.get());
        ASSERT_EQ(Load(loaded, "m.obj", form), 0) << LastError();
        ASSERT_EQ(loaded.object.typeId, kMatrix3x3TypeId);
        // memcmp covers the whole header, including the bytes behind the end of each text, so a
        // loader must leave those the same as well.
        EXPECT_EQ(std::memcmp(&Info(loaded), &Info(matrix), sizeof(ColorInfo)), 0);
        const auto* a = static_cast<const Matrix3x3Data*>(matrix.object.lockedData);
        const auto* b = static_cast<const Matrix3x3Data*>(loaded.object.lockedData);
        // Exact comparison is fair even for the text form: the small whole numbers and 9.5 have
        // exact float values and short decimal forms.
        EXPECT_TRUE(std::equal(a->elements, a->elements + 9, b->elements));
    }
    // Only the file itself is left in the folder: no temporary file survives a save.
    EXPECT_EQ(FolderNames(Links()), (std::set<std::string>{"m.obj"}));
}

// Checks two cases in turn: a new file gets the ordinary mode under the process mask, and a
// replaced file passes its own mode on to its successor.
TEST_F(ObjectIoTest, SavedFilesKeepTheModeOfTheFileTheyReplace) {
    namespace fs = std::filesystem;
    test::Handle matrix(kro_.get());
    MakeMatrix(matrix, "mode");
    ASSERT_EQ(Save(matrix, "m.obj", kFormBinary), 0);
    // A new file is not left private like the temporary file it was written as.
    const mode_t mask = umask(022);
    umask(mask);
    EXPECT_EQ(static_cast<mode_t>(fs::status(Links() + "m.obj").permissions()), 0666 & ~mask);
    // Sets 0640, which differs from the 0644 a new file would get under a mask of 022, so a save
    // that dropped the old mode would show.
    fs::permissions(Links() + "m.obj",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_EQ(Save(matrix, "m.obj", kFormText), 0);
    EXPECT_EQ(fs::status(Links() + "m.obj").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(ObjectIoTest, TextFormWritesTheHeaderLinesOfTheColorInfo) {
    test::Handle matrix(kro_.get());
    MakeMatrix(matrix, "x");
    ASSERT_EQ(Save(matrix, "t.obj", kFormText), 0);
    const std::string text = test::FileText(Links() + "t.obj");
    // rfind with position 0 can match only at the very start, so this requires the text to begin
    // with these two lines.
    EXPECT_EQ(text.rfind("*CMD-Kelm:\t1.100000\t\n*FormatVersion:\t1.100000\t\n", 0), 0u);
    EXPECT_NE(text.find("*Matrix3x3\n"), std::string::npos);
    // The date code 926467200 is exactly 10723 days of 86400 seconds after the start of 1970,
    // which is 12 May 1999.
    EXPECT_NE(text.find("*DateCode:\t\"1999 05 12\"\n"), std::string::npos);
    EXPECT_NE(text.find("*StimulusCodes: *Monitor 0\t 0\t 0\t *RGB\n"), std::string::npos);
    // A code without a name is a number; a plain second code stays in its place.
    EXPECT_NE(text.find("*ResponseCodes: *Printer 74565\t 30583\t 0\t *Lab\n"), std::string::npos)
        << text;
    // The end mark with its line end is five characters long, so nothing may follow it in the
    // file.
    EXPECT_EQ(text.substr(text.size() - 5), "*End\n");
}

// Runs the general codes through the text form, where they have to be turned into text and back.
// The 12 stands between two zeros, so a code that slipped to another place would be noticed.
TEST_F(ObjectIoTest, GeneralCodesReadBackWhatIsWritten) {
    test::Handle matrix(kro_.get());
    MakeMatrix(matrix, "g");
    ASSERT_EQ(kro311::SetAttributes(*kro_, &matrix.object, kGeneralCodesKey, 0xc00141, 0, 12, 0,
                                    0xc18003),
              0);
    ASSERT_EQ(Save(matrix, "g.obj", kFormText), 0);
    test::Handle loaded(kro_.get());
    ASSERT_EQ(Load(loaded, "g.obj", kFormText), 0) << LastError();
    const uint32_t expected[5] = {0xc00141, 0, 12, 0, 0xc18003};
    EXPECT_TRUE(std::equal(expected, expected + 5, Info(loaded).generalCodes));
}

TEST_F(ObjectIoTest, AppendedObjectsAreFoundByTheirHeader) {
    test::Handle first(kro_.get()), second(kro_.get());
    MakeMatrix(first, "first", 1.0);
    MakeMatrix(second, "second", 2.0);
    // The first append finds no file and creates it; the second puts its object behind the first.
    ASSERT_EQ(Save(first, "two.obj", kFormBinary, 1), 0) << LastError();
    ASSERT_EQ(Save(second, "two.obj", kFormBinary, 1), 0) << LastError();
    test::Handle unfiltered(kro_.get()), filtered(kro_.get()), none(kro_.get());
    // Without a header key the load stops at the first object.
    ASSERT_EQ(Load(unfiltered, "two.obj", kFormBinary), 0);
    EXPECT_STREQ(Info(unfiltered).info, "first");
    // The info key acts as a filter: the load passes over the first object, whose text differs,
    // and takes the second.
    ASSERT_EQ(kro311::LoadObject(*kro_, &filtered.object, kObjectNameKey, "two.obj", kObjectKindKey,
                                 kKindLinks, kFileFormKey, kFormBinary, kInfoKey, "second"),
              0)
        << LastError();
    EXPECT_STREQ(Info(filtered).info, "second");
    EXPECT_EQ(kro311::LoadObject(*kro_, &none.object, kObjectNameKey, "two.obj", kObjectKindKey,
                                 kKindLinks, kFileFormKey, kFormBinary, kInfoKey, "third"),
              1);
    // When no object matches, the load runs through the chain to its end, so the answer is the
    // code for reading past the end.
    EXPECT_EQ(LastError(), kKroErrorReadPastEnd);
    EXPECT_EQ(none.object.typeId, 0u);
}

// A refused save must not touch anything: the file is compared byte for byte, the object's header
// is compared with a copy, and the folder must not gain an entry.
TEST_F(ObjectIoTest, FailedSaveLeavesTheFileAndTheObjectAsTheyWere) {
    test::Handle matrix(kro_.get());
    MakeMatrix(matrix, "kept");
    ASSERT_EQ(Save(matrix, "keep.obj", kFormBinary), 0);
    const std::vector<uint8_t> before = FileBytes(Links() + "keep.obj");
    // A copy rather than a reference, since Info points into the very object whose header must
    // stay unchanged.
    const ColorInfo header = Info(matrix);
    // The two forms are refused for different reasons: 7 is a bad argument, while 2 is a form this
    // class is not suited to.
    struct Case {
        int32_t form;
        int32_t code;
    } cases[] = {{7, kKroErrorBadArgument}, {2, kKroErrorNotSuitable}};
    for (const Case& c : cases) {
        EXPECT_EQ(Save(matrix, "keep.obj", c.form), 1);
        EXPECT_EQ(LastError(), c.code);
        EXPECT_EQ(FileBytes(Links() + "keep.obj"), before);
        EXPECT_EQ(std::memcmp(&Info(matrix), &header, sizeof header), 0);
    }
    // An object of a class without a write operation is refused the same way.
    test::Handle block(kro_.get());
    // The data block created here is 64 plain bytes, as in DataBlocksHoldZeroedBytesOfTheirSize.
    ASSERT_EQ(kro311::Create(*kro_, 0x1100000, &block.object, 0x11010a1, 64), 0);
    EXPECT_EQ(kro311::SaveObject(*kro_, &block.object, kObjectNameKey, "keep.obj", kObjectKindKey,
                                 kKindLinks),
              1);
    EXPECT_EQ(FileBytes(Links() + "keep.obj"), before);
    EXPECT_EQ(FolderNames(Links()), (std::set<std::string>{"keep.obj"}));
}

// Saves a table with its entries as bytes and checks that the object in memory stays as it was,
// then loads the file both as bytes and as floats.
TEST_F(ObjectIoTest, ByteEntriesSavesConvertACopyAndLeaveTheObjectAlone) {
    float minimum[1] = {0}, maximum[1] = {1}, stimulus[2] = {0.1f, 0.9f},
          response[2] = {0.25f, 0.7f};
    test::Handle table(kro_.get());
    // The smallest useful table: one stimulus dimension, one response dimension, two entries. Each
    // array is passed as a count followed by a pointer.
    ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, &table.object, kTableStimulusDimensionKey, 1,
                             kTableResponseDimensionKey, 1, kTableArraylengthKey, 2,
                             kTableStimulusMinimaKey, 1, minimum, kTableStimulusMaximaKey, 1,
                             maximum, kTableResponseMaximaKey, 1, maximum, 0x5090f1, 2, stimulus,
                             0x50d0f1, 2, response, kInfoKey, "t"),
              0)
        << LastError();
    // Copies the whole data block, so that any change the byte conversion made to the caller's
    // object would show in the comparison after the save.
    const std::vector<uint8_t> before(static_cast<uint8_t*>(table.object.lockedData),
                                      static_cast<uint8_t*>(table.object.lockedData) +
                                          table.object.dataSize);
    // Without a form the class's own format is asked for, which a table does not have.
    EXPECT_EQ(kro311::SaveObject(*kro_, &table.object, kObjectNameKey, "t.obj", kObjectKindKey,
                                 kKindLinks),
              1);
    EXPECT_EQ(LastError(), kKroErrorWrongClass);
    EXPECT_EQ(FolderNames(Links()), (std::set<std::string>{}));
    ASSERT_EQ(kro311::SaveObject(*kro_, &table.object, kObjectNameKey, "t.obj", kObjectKindKey,
                                 kKindLinks, kByteEntriesKey, 1, kFileFormKey, kFormBinary),
              0)
        << LastError();
    // The flags tell the two layouts apart: 0 for this float table, 1 for the copy loaded from the
    // byte file below.
    EXPECT_EQ(table.object.flags, 0);
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(table.object.lockedData),
                                   static_cast<uint8_t*>(table.object.lockedData) +
                                       table.object.dataSize),
              before);
    test::Handle bytes(kro_.get()), floats(kro_.get());
    ASSERT_EQ(kro311::LoadObject(*kro_, &bytes.object, kObjectNameKey, "t.obj", kObjectKindKey,
                                 kKindLinks, kFileFormKey, kFormBinary),
              0)
        << LastError();
    EXPECT_EQ(bytes.object.flags, 1);
    // Asking for byte entries 0 on load turns the stored bytes back into floats.
    ASSERT_EQ(kro311::LoadObject(*kro_, &floats.object, kObjectNameKey, "t.obj", kObjectKindKey,
                                 kKindLinks, kByteEntriesKey, 0, kFileFormKey, kFormBinary),
              0);
    EXPECT_EQ(floats.object.flags, 0);
    // The stored copy went through bytes: each value is within a step of 1/255.
    const auto* data = static_cast<const TableData*>(floats.object.lockedData);
    // On a scale of 0 to 1, 0.7 * 255 is 178.5, so the byte is 178 or 179 and reads back as about
    // 0.698 or 0.702. The tolerance of 1/255, about 0.004, admits either rounding.
    EXPECT_NEAR(data->responseArrays[0][1], 0.7f, 1.0f / 255);
}

// Each kind of bad file or bad form has its own code, and after each of them the destination
// handle must still be empty.
TEST_F(ObjectIoTest, LoadErrorsLeaveTheDestinationEmpty) {
    // No save has run yet that would have made the folder, so the test makes it itself.
    std::filesystem::create_directories(Links());
    std::ofstream(Links() + "junk.obj") << "not an object file at all";
    // Opening the stream is enough to create the file with no bytes in it.
    std::ofstream(Links() + "empty.obj");
    {
        // The braces close the stream, so its bytes are in the file before the loads begin.
        std::ofstream header(Links() + "header.obj", std::ios::binary);
        // Only 12 of the 20 bytes are given; the language fills the other eight with zeros.
        const char bytes[20] = {'C', 'M', 'D', '-', 'K', 'e', 'l', 'm', 0, 0, 0, 1};
        header.write(bytes, sizeof bytes); // a header whose chain is empty
    }
    // The file and the form decide the code together. junk.obj is not an object file in either
    // ordinary form, a syntax error in form 2 and a bad argument in form 9. A file that ends too
    // early is told apart from one with wrong contents.
    struct Case {
        const char* name;
        int32_t form;
        int32_t code;
    } cases[] = {{"missing.obj", kFormBinary, kKroErrorFileOpen},
                 {"junk.obj", kFormBinary, kKroErrorNotObjectFile},
                 {"junk.obj", kFormText, kKroErrorNotObjectFile},
                 {"empty.obj", kFormBinary, kKroErrorReadPastEnd},
                 {"header.obj", kFormBinary, kKroErrorReadPastEnd},
                 {"junk.obj", 9, kKroErrorBadArgument},
                 {"junk.obj", 2, kKroErrorSyntax}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::Handle loaded(kro_.get());
        EXPECT_EQ(Load(loaded, c.name, c.form), 1);
        EXPECT_EQ(LastError(), c.code);
        EXPECT_EQ(loaded.object.typeId, 0u);
    }
}

// Runs the same three searches through both entry points and then checks what the calls answer
// when no search is open.
TEST_F(ObjectIoTest, CatalogueSearchFindsFilesOfAKindByTheirHeader) {
    test::Handle a(kro_.get()), b(kro_.get());
    MakeMatrix(a, "alpha");
    MakeMatrix(b, "beta");
    ASSERT_EQ(Save(a, "a.obj", kFormBinary), 0);
    ASSERT_EQ(Save(b, "b.obj", kFormBinary), 0);
    // This file has no header at all. A search without a filter still lists it, while a search
    // with a filter passes over it without an error.
    std::ofstream(Links() + "junk.obj") << "junk";

    // The fixed-argument entry and the key-list entry start the same search.
    bool byKeys = false;
    // Runs one whole search, from begin to end, and returns the names it found. byKeys is captured
    // by reference, so the loop below can switch the entry point between runs.
    auto collect = [&](const ColorInfo* filter) {
        std::set<std::string> names;
        if (byKeys)
            EXPECT_EQ(kro311::BeginObjectSearchKeys(*kro_, kKroKeyObjectKind, kKindLinks,
                                                    kKroKeyColorInfo, filter),
                      0);
        else
            EXPECT_EQ(kro_->BeginObjectSearch(kKindLinks, filter), 0);
        const char* name = nullptr;
        // The end of a search is not an error: the call answers 0 with a null name. Any other
        // answer also stops the loop.
        while (kro_->FindNextObject(&name) == 0 && name != nullptr)
            names.insert(name);
        // A search that has run out is still open and has to be ended, so the answer here is 0.
        EXPECT_EQ(kro_->EndObjectSearch(), 0);
        return names;
    };
    for (bool keys : {false, true}) {
        SCOPED_TRACE(keys ? "key list" : "fixed arguments");
        byKeys = keys;
        EXPECT_EQ(collect(nullptr), (std::set<std::string>{"a.obj", "b.obj", "junk.obj"}));
        // The filter is zeroed apart from its info text, and files with other fields set still
        // match it, so fields left at zero do not restrict the search.
        ColorInfo filter{};
        std::strcpy(filter.info, "beta");
        EXPECT_EQ(collect(&filter), (std::set<std::string>{"b.obj"}));
        std::strcpy(filter.info, "gamma");
        EXPECT_EQ(collect(&filter), (std::set<std::string>{}));
    }
    // Nothing open any more.
    EXPECT_EQ(kro_->EndObjectSearch(), 1);
    // Ending a search that is not open answers 1 but leaves no error code behind.
    EXPECT_EQ(LastError(), 0);
    const char* name = "x";
    EXPECT_EQ(kro_->FindNextObject(&name), 1);
    // A new search over an open one replaces it.
    EXPECT_EQ(kro_->BeginObjectSearch(kKindLinks, nullptr), 0);
    // The second begin closes the first search instead of stacking on it: one end succeeds and the
    // next finds nothing open.
    EXPECT_EQ(kro_->BeginObjectSearch(kKindLinks, nullptr), 0);
    EXPECT_EQ(kro_->EndObjectSearch(), 0);
    EXPECT_EQ(kro_->EndObjectSearch(), 1);
}

// What the cancel callback needs, handed to it through the callback data key: the library to call
// back into, and a count of its calls.
struct CancelEnds {
    KROInstance* kro;
    int32_t calls = 0;
};

// Runs while FindNextObject is at work and ends the very search that called it. It returns 0, so
// the search is stopped by the end call and not by a request to cancel.
int32_t EndSearchFromCancel(void* data) {
    auto* state = static_cast<CancelEnds*>(data);
    ++state->calls;
    state->kro->EndObjectSearch();
    const char* name = nullptr;
    // Re-entering the search that is running is refused.
    EXPECT_EQ(state->kro->FindNextObject(&name), 1);
    return 0;
}

TEST_F(ObjectIoTest, EndingTheSearchFromTheCancelCallbackIsSafe) {
    test::Handle a(kro_.get());
    MakeMatrix(a, "alpha");
    // Two files that both fail the filter, so a search that went on after being ended would call
    // the callback again.
    ASSERT_EQ(Save(a, "a.obj", kFormBinary), 0);
    ASSERT_EQ(Save(a, "b.obj", kFormBinary), 0);
    CancelEnds state{kro_.get()};
    ASSERT_EQ(kro311::SetAttributes(*kro_, nullptr, kKroKeyCancelCallback, &EndSearchFromCancel,
                                    kKroKeyCallbackData, &state),
              0);
    ColorInfo filter{};
    std::strcpy(filter.info, "nothing matches");
    ASSERT_EQ(kro_->BeginObjectSearch(kKindLinks, &filter), 0);
    const char* name = "x";
    // The search ended from within answers like one that ran out, 0 with a null name, and not with
    // an error.
    EXPECT_EQ(kro_->FindNextObject(&name), 0);
    EXPECT_EQ(name, nullptr);
    // One call for two files shows that the search stopped at once.
    EXPECT_EQ(state.calls, 1);
    // The callback has already closed the search, so there is nothing left to end.
    EXPECT_EQ(kro_->EndObjectSearch(), 1);
}

// Goes through copying and deleting by name and kind, including a kind that does not allow
// copying, a missing source and a second delete of the same file.
TEST_F(ObjectIoTest, CopyAndDeleteObjectFiles) {
    test::Handle a(kro_.get());
    MakeMatrix(a, "alpha");
    ASSERT_EQ(Save(a, "a.obj", kFormBinary), 0);
    ASSERT_EQ(kro_->CopyObjectFile("a.obj", "copy.obj", kKindLinks), 0) << LastError();
    test::Handle copy(kro_.get());
    ASSERT_EQ(Load(copy, "copy.obj", kFormBinary), 0);
    EXPECT_STREQ(Info(copy).info, "alpha");
    // The source exists in the links folder, but the kind is refused as not suitable. The missing
    // source below gets the file code instead.
    EXPECT_EQ(kro_->CopyObjectFile("a.obj", "c.obj", kKindTargets), 1);
    EXPECT_EQ(LastError(), kKroErrorNotSuitable);
    EXPECT_EQ(kro_->CopyObjectFile("missing.obj", "c.obj", kKindLinks), 1);
    EXPECT_EQ(LastError(), kKroErrorFileOpen);

    // Only the copy goes: the folder must still hold a.obj, and a second delete reports that the
    // file cannot be opened.
    EXPECT_EQ(kro_->DeleteObjectFile("copy.obj", kKindLinks), 0);
    EXPECT_EQ(FolderNames(Links()), (std::set<std::string>{"a.obj"}));
    EXPECT_EQ(kro_->DeleteObjectFile("copy.obj", kKindLinks), 1);
    EXPECT_EQ(LastError(), kKroErrorFileOpen);
}

// GetColorInfo takes its source according to the kind: an object handle, a name within the kind's
// folder, or a full path. All three must give the header of the same matrix.
TEST_F(ObjectIoTest, ColorInfoOfHandlesAndFiles) {
    test::Handle a(kro_.get());
    MakeMatrix(a, "alpha");
    ASSERT_EQ(Save(a, "a.obj", kFormBinary), 0);
    ColorInfo read{};
    ASSERT_EQ(kro_->GetColorInfo(&a.object, kKindHandle, &read), 0);
    EXPECT_EQ(std::memcmp(&read, &Info(a), sizeof read), 0);
    ColorInfo fromFile{};
    ASSERT_EQ(kro_->GetColorInfo("a.obj", kKindLinks, &fromFile), 0) << LastError();
    EXPECT_EQ(std::memcmp(&fromFile, &Info(a), sizeof read), 0);
    ASSERT_EQ(kro_->GetColorInfo((Links() + "a.obj").c_str(), kKindFileName, &fromFile), 0);
    EXPECT_EQ(kro_->CheckObjectVersion("a.obj", kKindLinks), 0);

    // A handle whose data is no ColorInfo is refused, not read past its block.
    test::Handle block(kro_.get());
    // A block of 16 bytes, far too small to hold a ColorInfo.
    ASSERT_EQ(kro311::Create(*kro_, 0x1100000, &block.object, 0x11010a1, 16), 0);
    EXPECT_EQ(kro_->GetColorInfo(&block.object, kKindHandle, &read), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    EXPECT_EQ(kro_->GetColorInfo(nullptr, kKindLinks, &read), 1);
    // A null source is refused with the answer 1 alone; no code is set.
    EXPECT_EQ(LastError(), 0);
    // The profile reader is in the library: a profile that is not there cannot be opened.
    EXPECT_EQ(kro_->GetColorInfo("a.obj", kKindProfiles, &read), 1);
    EXPECT_EQ(LastError(), kKroErrorFileOpen);
}

// The major number decides in these cases: both 2.x versions pass, 1.2 is refused with code 24 and
// 3.1 with code 25.
TEST_F(ObjectIoTest, VersionCheckTellsOlderFromNewer) {
    struct Case {
        const char* version;
        int32_t result;
        int32_t code;
    } cases[] = {{"2.0.1R", 0, 0}, {"2.0", 0, 0}, {"1.2", 1, 24}, {"3.1", 1, 25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        test::Handle m(kro_.get());
        MakeMatrix(m, "v");
        // MakeMatrix has already set a version, so the one under test replaces it before the save.
        ASSERT_EQ(kro311::SetAttributes(*kro_, &m.object, kObjectVersionKey, c.version), 0);
        ASSERT_EQ(Save(m, "v.obj", kFormBinary), 0);
        EXPECT_EQ(kro_->CheckObjectVersion("v.obj", kKindLinks), c.result);
        if (c.result != 0) {
            EXPECT_EQ(LastError(), c.code);
        }
    }
}

// Changes the header inside the file without saving the object again, then reads it back both by
// itself and with the whole object.
TEST_F(ObjectIoTest, PutColorInfoRewritesTheHeaderInTheFile) {
    test::Handle a(kro_.get());
    MakeMatrix(a, "alpha");
    ASSERT_EQ(Save(a, "a.obj", kFormBinary), 0);
    // A copy, so the matrix in memory keeps its old text and the new one can only come from the
    // file.
    ColorInfo header = Info(a);
    std::strcpy(header.info, "renamed");
    ASSERT_EQ(kro_->PutColorInfo("a.obj", kKindLinks, &header), 0) << LastError();
    ColorInfo read{};
    ASSERT_EQ(kro_->GetColorInfo("a.obj", kKindLinks, &read), 0);
    EXPECT_STREQ(read.info, "renamed");
    test::Handle loaded(kro_.get());
    ASSERT_EQ(Load(loaded, "a.obj", kFormBinary), 0);
    EXPECT_STREQ(Info(loaded).info, "renamed");
    // A kind that does not allow this is refused, and neither call may leave a second file in the
    // folder.
    EXPECT_EQ(kro_->PutColorInfo("a.obj", kKindSetup, &header), 1);
    EXPECT_EQ(FolderNames(Links()), (std::set<std::string>{"a.obj"}));
}

TEST_F(ObjectIoTest, PrinterHeadersAreSeenWithTheirHalvesExchanged) {
    test::Handle printer(kro_.get());
    MakeMatrix(printer, "printer");
    // Only the stimulus codes are replaced. The response codes stay as MakeMatrix set them, with
    // 0xc0b003 as the last.
    ASSERT_EQ(kro311::SetAttributes(*kro_, &printer.object, kStimulusCodesKey, 0xc00021, 0, 0, 0,
                                    0xc06003),
              0);
    // Saves under the tags kind, where the header is shown exchanged; the Save helper of the
    // fixture uses the links kind.
    auto save = [&](test::Handle& h, const char* name, int32_t append) {
        return kro311::SaveObject(*kro_, &h.object, kObjectNameKey, name, kObjectKindKey, kKindTags,
                                  kFileFormKey, kFormBinary, kAppendToFileKey, append);
    };
    ASSERT_EQ(save(printer, "p.obj", 0), 0);
    ColorInfo seen{};
    ASSERT_EQ(kro_->GetColorInfo("p.obj", kKindTags, &seen), 0) << LastError();
    EXPECT_EQ(seen.responseCodes[0], 0xc00021u);
    // Both halves begin with 0xc00021, so it is the last code that shows the exchange: the
    // object's stimulus codes end in 0xc06003, but the header seen here has the 0xc0b003 of the
    // response codes in that place.
    EXPECT_EQ(seen.stimulusCodes[4], 0xc0b003u);
    // Writing back what the host sees stores the file's own order again.
    std::strcpy(seen.info, "rewritten");
    ASSERT_EQ(kro_->PutColorInfo("p.obj", kKindTags, &seen), 0) << LastError();
    // PutColorInfo has to exchange the halves for the file, but the caller's header must come back
    // in the order it was passed.
    EXPECT_EQ(seen.responseCodes[0], 0xc00021u);
    test::Handle loaded(kro_.get());
    ASSERT_EQ(kro311::LoadObject(*kro_, &loaded.object, kObjectNameKey, "p.obj", kObjectKindKey,
                                 kKindTags, kFileFormKey, kFormBinary),
              0);
    EXPECT_EQ(Info(loaded).stimulusCodes[0], 0xc00021u);
    EXPECT_STREQ(Info(loaded).info, "rewritten");

    // Version 2.0 printer files: the header the host sees is the object with InfoCode 2.
    ASSERT_EQ(kro311::SetAttributes(*kro_, &printer.object, kObjectVersionKey, "2.0"), 0);
    // The second object keeps the stimulus codes of MakeMatrix and differs from it by its text and
    // its InfoCode of 2.
    test::Handle second(kro_.get());
    MakeMatrix(second, "the second");
    ASSERT_EQ(kro311::SetAttributes(*kro_, &second.object, kInfoCodeKey, 2), 0);
    ASSERT_EQ(save(printer, "old.obj", 1), 0);
    ASSERT_EQ(save(second, "old.obj", 1), 0);
    ASSERT_EQ(kro_->GetColorInfo("old.obj", kKindTags, &seen), 0) << LastError();
    EXPECT_STREQ(seen.info, "the second");
    // The second header is shown as stored: its stimulus codes begin with 0xc00061, where an
    // exchange would have put the response half's 0xc00021.
    EXPECT_EQ(seen.stimulusCodes[0], 0xc00061u);
}

TEST_F(ObjectIoTest, CommentsAndNamedSaves) {
    test::Handle a(kro_.get());
    MakeMatrix(a, "alpha");
    ASSERT_EQ(kro_->SetComment(&a.object, "a comment"), 0);
    // Filled with x, so that a missing end mark or an unwritten buffer would show.
    char buffer[6] = "xxxxx";
    // The size counts the end mark: six bytes hold the five characters "a com" and the zero. With
    // a size of 1 only the zero fits. The answer is the buffer itself.
    EXPECT_EQ(kro_->GetComment(&a.object, buffer, sizeof buffer), buffer);
    EXPECT_STREQ(buffer, "a com");
    EXPECT_EQ(kro_->GetComment(&a.object, buffer, 1), buffer);
    EXPECT_STREQ(buffer, "");
    const std::string path = root_ / "named.obj";
    ASSERT_EQ(kro_->SaveObjectNamed(&a.object, path.c_str()), 0);
    test::Handle loaded(kro_.get());
    // SaveObjectNamed takes no form, and the file it writes is one that form 1 can read.
    ASSERT_EQ(
        kro311::LoadObject(*kro_, &loaded.object, kFileNameKey, path.c_str(), kFileFormKey, 1), 0);
    EXPECT_STREQ(Info(loaded).comment, "a comment");
}

TEST_F(ObjectIoTest, KeywordNamesComeFromTheTable) {
    EXPECT_STREQ(kro_->GetKeywordName(0x100000), "Kro");
    EXPECT_STREQ(kro_->GetKeywordName(0x700000), "Table4d");
    // A code outside the table gives null, not an empty text.
    EXPECT_EQ(kro_->GetKeywordName(0x7fffff), nullptr);
}

TEST_F(ObjectIoTest, ObjectFilePathsFollowKindAndFolderKeys) {
    // An object name goes below the folder of its kind, which itself lies below the root; a file
    // name or the file name kind is used as it stands. A leading backslash becomes a slash and
    // makes the name absolute, so no folder goes in front. Without a name the folder alone is
    // left, or an empty path for the file name kind.
    struct Case {
        std::vector<std::pair<uint32_t, std::string>> texts;
        int32_t kind;
        std::string expected;
    } cases[] = {
        {{{kObjectNameKey, "abc.ctg"}}, kKindTags, root_ / "ctags/abc.ctg"},
        {{{kFileNameKey, "abc.ctg"}}, kKindTags, "abc.ctg"},
        {{{kObjectNameKey, "x"}}, kKindFileName, "x"},
        {{{kObjectNameKey, "\\x.dat"}}, kKindTags, "/x.dat"},
        {{{kObjectNameKey, "f"}, {kFilterPathKey, "other/"}}, kKindFilters, root_ / "other/f"},
        {{{kObjectNameKey, "f"}, {kRootPathKey, "/elsewhere/"}}, kKindLinks, "/elsewhere/clinks/f"},
        {{{kRootPathKey, "/elsewhere/"}}, kKindLinks, "/elsewhere/clinks/"},
        {{{kRootPathKey, "/elsewhere/"}}, kKindFileName, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // Built afresh for each case, so keys of an earlier case cannot leak into the next.
        AttributeArguments keys;
        for (const auto& [key, text] : c.texts)
            keys.Word(key).Text(text.c_str());
        keys.Word(kObjectKindKey).Int(c.kind);
        std::string path;
        ASSERT_EQ(RunEntry(context(),
                           [&] {
                               ResolvedObjectFile file(keys.List(), context());
                               // Copied out while file still exists, since it is destroyed at the
                               // end of the lambda. A null path is taken as an empty text.
                               path = file.Path() != nullptr ? file.Path() : "";
                           }),
                  0);
        EXPECT_EQ(path, c.expected);
    }
    // Without a name the kind's folder record of the context itself, which outlives the file.
    AttributeArguments keys;
    keys.Word(kObjectKindKey).Int(kKindTags);
    ASSERT_EQ(RunEntry(context(),
                       [&] {
                           ResolvedObjectFile file(keys.List(), context());
                           // Compares pointers: the record must be the context's own one, not a
                           // copy with the same text.
                           EXPECT_EQ(file.Record(), context()->folders[kFolderTags]);
                       }),
              0);
    // By now the resolved file has been destroyed, and the context's record must still hold its
    // path.
    EXPECT_NE(context()->folders[kFolderTags]->current, nullptr);
}

TEST(ContainedNames, NamesFromFilesStayInTheirFolder) {
    // Dots are refused only when they form a whole path component: "a..b" and "..a" are ordinary
    // names.
    for (const char* name : {"a.obj", "sub/a.obj", "a..b", "..a"})
        EXPECT_TRUE(IsContainedName(name)) << name;
    // These are empty, absolute in either slash style, begin with a drive, or hold a ".."
    // component. The component counts even in the middle of a name and behind a backslash.
    for (const char* name :
         {"", "/etc/passwd", "\\x", "C:\\x", "../a", "sub/../../a", "sub\\..\\a", ".."})
        EXPECT_FALSE(IsContainedName(name)) << name;
}

TEST_F(ObjectIoTest, RenameReplacesTheDestinationInOneStep) {
    const std::string from = root_ / "from", to = root_ / "to";
    std::ofstream(from) << "new";
    std::ofstream(to) << "old";
    ASSERT_EQ(RunEntry(context(), [&] { RenameFile(from.c_str(), to.c_str(), context()); }), 0);
    EXPECT_EQ(test::FileText(to), "new");
    // The first rename has moved the source away, so this one fails, and the destination must keep
    // the contents it got before.
    EXPECT_EQ(RunEntry(context(), [&] { RenameFile(from.c_str(), to.c_str(), context()); }), 1);
    EXPECT_EQ(LastErrorOfContext(), kKroErrorFileOpen);
    EXPECT_EQ(test::FileText(to), "new");
}

TEST_F(ObjectIoTest, CopyFileByChunksCopiesEveryByte) {
    // Starts with the empty file and a single byte, then takes two sizes large enough to need more
    // than a token read.
    for (size_t size : {size_t{0}, size_t{1}, size_t{16384}, size_t{40000}}) {
        SCOPED_TRACE(size);
        // The pattern 3, 10, 17 and so on, cut to a byte, runs through all 256 values because 7 is
        // odd, so zeros and line ends are copied too. Hence the binary mode below.
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(i * 7 + 3);
        const std::string from = root_ / "source", to = root_ / "copy";
        std::ofstream(from, std::ios::binary).write(bytes.data(), std::streamsize(size));
        ASSERT_EQ(
            RunEntry(context(), [&] { CopyFileByChunks(from.c_str(), to.c_str(), context()); }), 0);
        EXPECT_EQ(test::FileText(to), bytes);
    }
    // A temporary name comes back as a path record that the caller owns. The file and the record
    // are disposed of separately, and the name is copied first because it lies in the record.
    PathName* temporary = nullptr;
    ASSERT_EQ(RunEntry(context(), [&] { temporary = NewTempPathName(context()); }), 0);
    const std::string name = std::filesystem::path(temporary->current).filename().string();
    EXPECT_EQ(name.rfind("krotemp", 0), 0u);
    std::filesystem::remove(temporary->current);
    FreePathName(temporary, context());
}

// Beginning this search has side effects: the filters folder of the library is set to cnegs under
// the root, and the folder is created if it is missing. Being empty, it gives a null name at once.
TEST_F(ObjectIoTest, NegativeSearchMovesTheFiltersFolder) {
    ASSERT_EQ(kro_->BeginNegativeSearch(nullptr), 0) << LastError();
    const char* filters = nullptr;
    ASSERT_EQ(kro311::GetAttributes(*kro_, nullptr, kFilterPathKey, &filters), 0);
    EXPECT_EQ(std::string(filters), root_ / "cnegs/");
    EXPECT_TRUE(std::filesystem::is_directory(root_ / "cnegs"));
    const char* name = "x";
    EXPECT_EQ(kro_->FindNextObject(&name), 0);
    EXPECT_EQ(name, nullptr);
    // Left open: freeing the library closes it.
}

// A cancel callback that answers nonzero, which asks the library to stop.
int32_t CancelAlways(void*) {
    return 1;
}

TEST_F(ObjectIoTest, SearchesThatCannotRunAnswerTheirCodes) {
    test::Handle a(kro_.get());
    MakeMatrix(a, "alpha");
    ASSERT_EQ(Save(a, "a.obj", kFormBinary), 0);
    ASSERT_EQ(kro311::SetAttributes(*kro_, nullptr, kKroKeyCancelCallback, &CancelAlways), 0);
    // The filter matches a.obj, so without the callback this search would find it. The cancel code
    // therefore comes from the callback and not from an empty result.
    ColorInfo filter{};
    std::strcpy(filter.info, "alpha");
    ASSERT_EQ(kro_->BeginObjectSearch(kKindLinks, &filter), 0);
    const char* name = "x";
    EXPECT_EQ(kro_->FindNextObject(&name), 1);
    EXPECT_EQ(LastError(), kKroErrorCancelled);
    // A cancelled search is still open and has to be ended. A search that failed to begin, as at
    // the end of this test, leaves nothing to end.
    EXPECT_EQ(kro_->EndObjectSearch(), 0);
    // A folder that cannot be made: its parent is a file.
    std::ofstream(root_ / "plain") << "x";
    // The path lies below the root, where plain is now a file, so the folder links cannot be
    // created inside it.
    ASSERT_EQ(kro311::SetAttributes(*kro_, nullptr, kTransformPathKey, "plain/links/"), 0);
    EXPECT_EQ(kro_->BeginObjectSearch(kKindLinks, nullptr), 1);
    EXPECT_EQ(LastError(), kKroErrorFolder);
    EXPECT_EQ(kro_->EndObjectSearch(), 1);
}

TEST_F(ObjectIoTest, DataBlocksHoldZeroedBytesOfTheirSize) {
    test::Handle block(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, 0x1100000, &block.object, 0x11010a1, 100), 0);
    EXPECT_EQ(block.object.dataSize, 100);
    // The new object is already locked once, which is why its lockedData can be read straight
    // away.
    EXPECT_EQ(block.object.lockCount, 1);
    const auto* bytes = static_cast<const uint8_t*>(block.object.lockedData);
    EXPECT_TRUE(std::all_of(bytes, bytes + 100, [](uint8_t b) { return b == 0; }));
    // Copying does not depend on a file form: this class cannot be saved, yet its objects can be
    // copied.
    test::Handle copy(kro_.get());
    ASSERT_EQ(kro_->CopyObject(&block.object, &copy.object), 0);
    EXPECT_EQ(copy.object.dataSize, 100);
    test::Handle bad(kro_.get());
    EXPECT_EQ(kro311::Create(*kro_, 0x1100000, &bad.object, 0x11010a1, -1), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
}

} // namespace
} // namespace kro

namespace kro {
namespace {

TEST_F(ObjectIoTest, SavesAndLoadsThroughACallersStreamAndLeavesItOpen) {
    test::Handle matrix(kro_.get());
    MakeMatrix(matrix, "through a stream");
    for (int32_t form : {kFormBinary, kFormText}) {
        SCOPED_TRACE(form);
        // The caller's memory behind both streams. It is declared before the handles, so it is
        // destroyed after them.
        std::vector<uint8_t> bytes(16384, 0);
        test::Handle writer(kro_.get());
        ASSERT_EQ(kro311::Create(*kro_, kStreamObjectTypeId, &writer.object, kBufferStreamKey,
                                 bytes.data(), static_cast<int32_t>(bytes.size())),
                  0)
            << LastError();
        // The stream object's class id serves as the key here and takes the place of a name and a
        // kind.
        ASSERT_EQ(kro311::SaveObject(*kro_, &matrix.object, kStreamObjectTypeId, &writer.object,
                                     kFileFormKey, form),
                  0)
            << LastError();
        // The stream is still the caller's: it goes on where the save left it.
        Stream* stream = StreamOfObject(&writer.object);
        ASSERT_NE(stream, nullptr);
        const int64_t written = TellStream(stream);
        EXPECT_GT(written, 20);
        const int64_t before = TellStream(stream);
        // Writes one more byte behind the saved object, which shows that the stream is open and
        // stands at the end of the save.
        WriteStreamBytes(stream, "!", 1, matrix.object.context);
        EXPECT_EQ(TellStream(stream), before + 1);

        test::Handle reader(kro_.get());
        // A second stream over the same bytes begins at the start, so the load reads what the
        // writer left there. The extra byte behind the object must not disturb it.
        ASSERT_EQ(kro311::Create(*kro_, kStreamObjectTypeId, &reader.object, kBufferStreamKey,
                                 bytes.data(), static_cast<int32_t>(bytes.size())),
                  0);
        test::Handle loaded(kro_.get());
        ASSERT_EQ(kro311::LoadObject(*kro_, &loaded.object, kStreamObjectTypeId, &reader.object,
                                     kFileFormKey, form),
                  0)
            << LastError();
        EXPECT_EQ(std::memcmp(&Info(loaded), &Info(matrix), sizeof(ColorInfo)), 0);
        // Loading, like saving, leaves the stream with its owner.
        EXPECT_NE(StreamOfObject(&reader.object), nullptr);
    }
    // No file was made anywhere under the root for these saves.
    EXPECT_TRUE(FolderNames(Links()).empty());
}

TEST_F(ObjectIoTest, AStreamKeyWithoutAStreamObjectIsRefused) {
    test::Handle matrix(kro_.get());
    MakeMatrix(matrix, "no stream");
    // An empty handle: the key is present, but no stream stands behind it, and the save must
    // refuse it instead of falling back to a file.
    test::Handle notAStream(kro_.get());
    EXPECT_EQ(kro311::SaveObject(*kro_, &matrix.object, kStreamObjectTypeId, &notAStream.object,
                                 kFileFormKey, kFormBinary),
              1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
}

// Texts keep every byte a name may hold through the text form: its quotes, a line end, a tab,
// a backslash and a percent sign (the form's comment mark) are escaped, so the file reads back
// and a second save writes the same file.
TEST_F(ObjectIoTest, TextFormKeepsEveryTextAndTheDateOfNone) {
    const char* const names[] = {
        "line\nbreak", "a \"quoted\" word", "tab\there", "back\\slash",
        "100% grey",   "ends with \\",      "\r\n",      "plain name",
    };
    for (const char* name : names) {
        test::Handle matrix(kro_.get()), loaded(kro_.get()), again(kro_.get());
        MakeMatrix(matrix, name);
        // The same text also goes into the stimulus name, so two different header lines carry it,
        // and the date is cleared to 0.
        ASSERT_EQ(
            kro311::SetAttributes(*kro_, &matrix.object, kStimulusNameKey, name, kDateCodeKey, 0),
            0);
        ASSERT_EQ(Save(matrix, "t.obj", kFormText), 0) << name;
        // Kept in memory because the second save below writes over the same file.
        const std::string first = test::FileText(Links() + "t.obj");
        ASSERT_EQ(Load(loaded, "t.obj", kFormText), 0) << name << ": " << LastError() << "\n"
                                                       << first;
        EXPECT_STREQ(Info(loaded).info, name);
        EXPECT_STREQ(Info(loaded).stimulusName, name);
        // A date code of 0 must come back as 0 and not turn into some day.
        EXPECT_EQ(Info(loaded).dateCode, 0) << name;
        ASSERT_EQ(Save(loaded, "t.obj", kFormText), 0) << name;
        // Equal texts show that loading and saving again neither adds escapes nor loses any.
        EXPECT_EQ(test::FileText(Links() + "t.obj"), first) << name;
    }
}

} // namespace
} // namespace kro

// Every image-file entry that takes an ImageFile record, walked with records that are no open
// file (zero-filled, closed) or open the other way: each is refused with 13 before a driver or a
// caller's output is touched, and the same entry takes a record open the way it needs. The rows
// are tied to the operation table: an operation with an ImageFile and no row fails. Beside them,
// the refusals that once wrote their outputs and the TIFF text tag without its NUL.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "instance.h"
#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/interface.h"
#include "tests/core/operation_rows.h"

namespace kro {
namespace {

constexpr int32_t kSide = 4;

ImageBufferDescriptor RgbLines(std::vector<uint8_t>* bytes) {
    bytes->assign(size_t(kSide * kSide * 3), 0x5A);
    ImageBufferDescriptor d{};
    d.fullWidth = d.regionWidth = kSide;
    d.fullHeight = d.regionHeight = kSide;
    d.channelCount = 3;
    d.colorSpace = color_space::kRGB;
    d.channel[0] = {nullptr, bytes->data(), 8, 3, kSide * 3};
    for (int32_t c = 0; c < 3; ++c)
        d.channelOffset[c] = c;
    d.xResolution = d.yResolution = 72;
    return d;
}

// Which way a row needs its record: refused records are those of the other kinds.
enum class Need { Reading, Writing, Open, NotReading, ClosingRead, ClosingWrite };
enum class Record { ZeroFilled, Closed, OpenForReading, OpenForWriting };

bool Refused(Need need, Record record) {
    switch (need) {
    case Need::Reading:
        return record != Record::OpenForReading;
    case Need::Writing:
        return record != Record::OpenForWriting;
    case Need::Open:
        return record == Record::ZeroFilled || record == Record::Closed;
    case Need::NotReading:
    case Need::ClosingWrite:
        return record == Record::OpenForReading;
    case Need::ClosingRead:
        return record == Record::OpenForWriting;
    }
    return false;
}

class OpenRecords : public ::testing::Test {
  protected:
    test::TestInstance kro;
    std::string Path(const char* name) const { return kro.Folder() / name; }
    const std::string& Tiff() {
        if (tiff_.empty()) {
            tiff_ = Path("in.tif");
            std::vector<uint8_t> bytes;
            ImageBufferDescriptor d = RgbLines(&bytes);
            ImageFile file{};
            EXPECT_EQ(kro->OpenImageWrite(tiff_.c_str(), &d, 0, &file), 0);
            EXPECT_EQ(kro->SetTiffTag(&file, 315, "me", 3), 0);
            EXPECT_EQ(kro->WriteImageLines(&file, &d), 0);
            EXPECT_EQ(kro->CloseImageWrite(&file, &d), 0);
        }
        return tiff_;
    }

  private:
    std::string tiff_;
};

// A record of the kind, opened on a file of its own and closed again on every way out.
struct Made {
    OpenRecords* test;
    KROInstance& kro;
    Record kind;
    ImageFile file{};
    ImageBufferDescriptor opened{};
    std::vector<uint8_t> bytes;
    Made(OpenRecords* t, KROInstance& k, Record r, const std::string& in, const std::string& out)
        : test(t), kro(k), kind(r) {
        if (r == Record::OpenForReading || r == Record::Closed) {
            EXPECT_EQ(kro.OpenImageRead(in.c_str(), &opened, 0, &file), 0);
            if (r == Record::Closed) {
                EXPECT_EQ(kro.CloseImageRead(&file, &opened), 0);
            }
        } else if (r == Record::OpenForWriting) {
            opened = RgbLines(&bytes);
            EXPECT_EQ(kro.OpenImageWrite(out.c_str(), &opened, 0, &file), 0);
        }
    }
    ~Made() {
        if (file.state == nullptr) return;
        if (kind == Record::OpenForReading) kro.CloseImageRead(&file, &opened);
        if (kind == Record::OpenForWriting) kro.CloseImageWrite(&file, &opened);
    }
};

// The entry on `file`; the other files it needs are open the right way in `reader`/`writer`.
using Call = std::function<int32_t(KROInstance&, ImageFile* file, ImageFile* reader,
                                   ImageFile* writer, kroobject* tag)>;
struct Row {
    const char* name;
    Need need;
    Call call;
    const char* reason = nullptr; // no row to walk: why
    // The TIFF open the right way is refused by the work itself (no EPS or JPEG options, no
    // rows to close on).
    bool workRefusesTiff = false;
};

const std::vector<Row>& Rows() {
    static std::vector<uint8_t> lineBytes;
    static const std::vector<Row> rows = {
        {"ReadImageLines", Need::Reading,
         [](KROInstance& k, ImageFile* f, ImageFile*, ImageFile*, kroobject*) {
             ImageBufferDescriptor lines = RgbLines(&lineBytes);
             const std::vector<uint8_t> before = lineBytes;
             const int32_t answer = k.ReadImageLines(f, &lines);
             if (answer != 0) {
                 EXPECT_EQ(lineBytes, before) << "lines written";
             }
             return answer;
         }},
        {"WriteImageLines", Need::Writing,
         [](KROInstance& k, ImageFile* f, ImageFile*, ImageFile*, kroobject*) {
             ImageBufferDescriptor lines = RgbLines(&lineBytes);
             return k.WriteImageLines(f, &lines);
         }},
        {"CloseImageRead", Need::ClosingRead,
         [](KROInstance& k, ImageFile* f, ImageFile*, ImageFile*, kroobject*) {
             ImageBufferDescriptor d{};
             return k.CloseImageRead(f, &d);
         }},
        {"CloseImageWrite", Need::ClosingWrite,
         [](KROInstance& k, ImageFile* f, ImageFile*, ImageFile*, kroobject*) {
             std::vector<uint8_t> bytes;
             ImageBufferDescriptor d = RgbLines(&bytes);
             return k.CloseImageWrite(f, &d);
         },
         nullptr, true},
        {"CopyTiffTag", Need::Reading,
         [](KROInstance& k, ImageFile* f, ImageFile*, ImageFile* writer, kroobject*) {
             return k.CopyTiffTag(f, writer, 315);
         }},
        {"CopyTiffTag into", Need::Writing,
         [](KROInstance& k, ImageFile* f, ImageFile* reader, ImageFile*, kroobject*) {
             return k.CopyTiffTag(reader, f, 315);
         }},
        {"SetTiffTag", Need::Writing,
         [](KROInstance& k, ImageFile* f, ImageFile*, ImageFile*, kroobject*) {
             return k.SetTiffTag(f, 305, "kro", 4);
         }},
        {"GetTiffTag", Need::Open,
         [](KROInstance& k, ImageFile* f, ImageFile*, ImageFile*, kroobject*) {
             const void* values = &lineBytes;
             int32_t count = -7, type = -7;
             const int32_t answer = k.GetTiffTag(f, 315, &values, &count, &type);
             if (answer != 0) {
                 EXPECT_EQ(values, &lineBytes);
                 EXPECT_EQ(count, -7);
                 EXPECT_EQ(type, -7);
             }
             return answer;
         },
         // A file open for writing answers the tags set so far.
         nullptr},
        {"SetEpsOption", Need::NotReading,
         [](KROInstance& k, ImageFile* f, ImageFile*, ImageFile*, kroobject*) {
             return k.SetEpsOption(f, 1, 1);
         },
         nullptr, true},
        {"GetEpsOption", Need::NotReading, nullptr,
         "answers a reader's profile and a writer's options alike; a record not yet open holds "
         "the options set before its open"},
        {"NextSubImage", Need::Reading, nullptr,
         "always answers 0: its step flag says whether the pair stepped, and records of no "
         "open layered file never step"},
        {"ResampleImageFile", Need::Reading, nullptr,
         "the record is the call's own scratch: it opens the named file into it"},
        {"OpenSubImage", Need::Reading,
         [](KROInstance& k, ImageFile* f, ImageFile*, ImageFile*, kroobject*) {
             ImageFile output{};
             return k.OpenSubImage(f, &output, 3);
         }},
        {"CountSubImages", Need::Reading,
         [](KROInstance& k, ImageFile* f, ImageFile*, ImageFile*, kroobject*) {
             int16_t count = -7;
             const int32_t answer = k.CountSubImages(f, &count);
             if (answer != 0) {
                 EXPECT_EQ(count, -7);
             } else {
                 EXPECT_EQ(count, 1);
             }
             return answer;
         }},
        {"EmbedProfile", Need::NotReading,
         [](KROInstance& k, ImageFile* f, ImageFile*, ImageFile*, kroobject* tag) {
             return k.EmbedProfile(0, f, tag);
         }},
        {"SetJpegOption", Need::NotReading,
         [](KROInstance& k, ImageFile* f, ImageFile*, ImageFile*, kroobject*) {
             int32_t quality = 80;
             return k.SetJpegOption(f, 1, intptr_t(&quality));
         },
         nullptr, true},
    };
    return rows;
}

TEST(OpenRecordRows, EveryOperationWithAnImageFileHasARow) {
    std::set<std::string> operations, rows;
    for (const test::OperationRow& row : test::OperationRows())
        if (row.parameters.find("ImageFile*") != std::string::npos &&
            row.name.rfind("Open", 0) != 0)
            operations.insert(row.name);
    operations.insert("OpenSubImage"); // its input is an open file; OpenImage* fill theirs
    for (const Row& row : Rows()) {
        std::string name = row.name;
        name = name.substr(0, name.find(' '));
        rows.insert(name);
        EXPECT_TRUE(row.call != nullptr || row.reason != nullptr) << row.name;
    }
    EXPECT_EQ(rows, operations);
}

TEST_F(OpenRecords, RecordsOfNoOpenFileOrOpenTheOtherWayAreRefused) {
    kroobject tag{};
    ASSERT_EQ(kro->LoadColorTag(3, "/usr/share/color/icc/sRGB.icc", &tag), 0)
        << kro->GetLastError();
    const std::string in = Tiff();
    int32_t files = 0;
    for (const Row& row : Rows()) {
        if (row.call == nullptr) continue;
        for (const Record kind :
             {Record::ZeroFilled, Record::Closed, Record::OpenForReading, Record::OpenForWriting}) {
            SCOPED_TRACE(std::string(row.name) + ", record " + std::to_string(int(kind)));
            Made reader(this, *kro, Record::OpenForReading, in, "");
            Made writer(this, *kro, Record::OpenForWriting, "",
                        Path(("w" + std::to_string(++files) + ".tif").c_str()));
            Made record(this, *kro, kind, in,
                        Path(("r" + std::to_string(++files) + ".tif").c_str()));
            const int32_t answer = row.call(*kro, &record.file, &reader.file, &writer.file, &tag);
            if (Refused(row.need, kind)) {
                EXPECT_EQ(answer, 1);
                EXPECT_EQ(kro->GetLastError(), kKroErrorBadArgument);
            } else if (kind != Record::ZeroFilled && kind != Record::Closed &&
                       !row.workRefusesTiff) {
                EXPECT_EQ(answer, 0) << kro->GetLastError();
            }
        }
    }
    kro->DestroyObject(&tag);
}

// Refusals leave the caller's outputs as they were: the format word of a number that is no
// format, and the embedded-profile flag of a file that is not there.
TEST_F(OpenRecords, RefusalsWriteNoOutput) {
    uint32_t info = 0xfeed;
    EXPECT_EQ(kro->GetFormatInfo(4711, &info), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorBadArgument);
    EXPECT_EQ(info, 0xfeedu);
    int32_t has = -7;
    EXPECT_EQ(kro->HasEmbeddedProfile(Path("missing.tif").c_str(), &has), 1);
    EXPECT_EQ(has, -7);
    int32_t format = -7;
    EXPECT_EQ(kro->IdentifyImageFile(Path("missing.tif").c_str(), &format), 1);
    EXPECT_EQ(format, -7);
}

// A text tag given by its strlen ("abcd", 4) is stored with its NUL: libtiff reads the string
// back and, unlike for the text as given, does not warn that it does not end in a NUL.
TEST_F(OpenRecords, TextTagWithoutItsNulIsTerminated) {
    const std::string path = Path("software.tif");
    std::vector<uint8_t> bytes;
    ImageBufferDescriptor d = RgbLines(&bytes);
    ImageFile file{};
    ASSERT_EQ(kro->OpenImageWrite(path.c_str(), &d, 0, &file), 0);
    ASSERT_EQ(kro->SetTiffTag(&file, 305, "abcd", 4), 0);
    const void* values = nullptr;
    int32_t count = 0, type = 0;
    ASSERT_EQ(kro->GetTiffTag(&file, 305, &values, &count, &type), 0);
    ASSERT_EQ(count, 5);
    EXPECT_EQ(std::memcmp(values, "abcd", 5), 0);
    ASSERT_EQ(kro->WriteImageLines(&file, &d), 0);
    ASSERT_EQ(kro->CloseImageWrite(&file, &d), 0);
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    char* software = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_SOFTWARE, &software), 1);
    EXPECT_STREQ(software, "abcd");
    TIFFClose(tif);
    // A terminated text is stored as given.
    ImageFile again{};
    ASSERT_EQ(kro->OpenImageWrite(Path("again.tif").c_str(), &d, 0, &again), 0);
    ASSERT_EQ(kro->SetTiffTag(&again, 305, "abcd", 5), 0);
    ASSERT_EQ(kro->GetTiffTag(&again, 305, &values, &count, &type), 0);
    EXPECT_EQ(count, 5);
    ASSERT_EQ(kro->CloseImageWrite(&again, &d), 1); // no rows written
}

// A resolution goes into the file as whole dots an inch: NaN or an infinity means nothing (13),
// a negative one or one past a million is none a file can store (16); the open refuses both and
// leaves no file. 0 states none, and the format's default is written.
TEST_F(OpenRecords, ResolutionsNoFileCanStoreAreRefusedAtOpen) {
    const struct {
        float resolution;
        int32_t code;
        Refusal cause;
    } refused[] = {
        {NAN, kKroErrorBadArgument, Refusal::kNotFinite},
        {INFINITY, kKroErrorBadArgument, Refusal::kNotFinite},
        {-INFINITY, kKroErrorBadArgument, Refusal::kNotFinite},
        {1e30f, kKroErrorOutOfRange, Refusal::kImageResolutionOutOfRange},
        {5e9f, kKroErrorOutOfRange, Refusal::kImageResolutionOutOfRange},
        {-1.0f, kKroErrorOutOfRange, Refusal::kImageResolutionOutOfRange},
    };
    LibraryContext* context = InstanceLibraryHandle(&*kro)->context;
    for (const auto& c : refused)
        for (const bool vertical : {false, true}) {
            std::vector<uint8_t> bytes;
            ImageBufferDescriptor d = RgbLines(&bytes);
            (vertical ? d.yResolution : d.xResolution) = c.resolution;
            const std::string path = Path("refused.tif");
            ImageFile file{};
            EXPECT_EQ(kro->OpenImageWrite(path.c_str(), &d, 0, &file), 1) << c.resolution;
            EXPECT_EQ(kro->GetLastError(), c.code) << c.resolution;
            EXPECT_EQ(LastRefusal(context), c.cause) << c.resolution;
            EXPECT_FALSE(std::filesystem::exists(path)) << c.resolution;
        }
    const struct {
        float given;
        float stored;
    } taken[] = {{0.0f, 100.0f}, {300.0f, 300.0f}, {1e6f, 1e6f}};
    for (const auto& c : taken) {
        std::vector<uint8_t> bytes;
        ImageBufferDescriptor d = RgbLines(&bytes);
        d.xResolution = d.yResolution = c.given;
        const std::string path = Path("taken.tif");
        ImageFile file{};
        ASSERT_EQ(kro->OpenImageWrite(path.c_str(), &d, 0, &file), 0) << c.given;
        ASSERT_EQ(kro->WriteImageLines(&file, &d), 0);
        ASSERT_EQ(kro->CloseImageWrite(&file, &d), 0);
        TIFFSetWarningHandler(nullptr);
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        float x = 0, y = 0;
        EXPECT_EQ(TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x), 1);
        EXPECT_EQ(TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y), 1);
        TIFFClose(tif);
        EXPECT_EQ(x, c.stored) << c.given;
        EXPECT_EQ(y, c.stored) << c.given;
    }
}

} // namespace
} // namespace kro

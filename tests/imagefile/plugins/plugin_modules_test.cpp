// Plug-in format modules: module names and files, loading from the plug-in folder only, the
// reference counts of open files and line calls, broken modules, and the option and format-word
// entries, with test modules built beside the tests (tests/imagefile/plugins/modules/).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/library_keys.h"
#include "kro311/core/runtime/paths/path_name.h"
#include "kro311/imagefile/image_file.h"
#include "kro311/imagefile/plugins/format_modules.h"
#include "platform/module_loader.h"
#include "tests/imagefile/instance.h"
#include "tests/imagefile/plugins/modules/module_events.h"
#include "tests/test_paths.h"

namespace kro {
namespace {

// Width and height differ, so an image read back with its axes swapped would not pass.
constexpr int32_t kWidth = 4;
constexpr int32_t kHeight = 5;
constexpr int32_t kChannels = 3;

// The names carry the 311 that the library derives from its version text;
// ModuleNamesFromTheVersionText covers that rule. Any format other than 64 and 65 gets the PICT
// name.
std::string ModuleFileOf(int32_t format) {
    switch (format) {
    case 64:
        return "kebmp311.so";
    case 65:
        return "kefpx311.so";
    default:
        return "kepct311.so";
    }
}

// An instance whose plug-in folder is a temporary folder holding copies of test modules.
class PluginInstance {
  public:
    PluginInstance() {
        std::filesystem::create_directory(plugins_ / "");
        SetFolder(plugins_ / "");
    }
    // Copies the module built as `variant` for the format into the plug-in folder.
    void Install(const std::string& variant, int32_t format) const {
        // Throws if the variant was not built, which fails the test at once instead of later as a
        // missing driver.
        std::filesystem::copy_file(
            std::string(KRO_TEST_PLUGIN_ROOT) + "/" + variant + "/" + ModuleFileOf(format),
            ModulePath(format), std::filesystem::copy_options::overwrite_existing);
    }
    // A separate void function because ASSERT_EQ returns from its caller without a value, which a
    // constructor does not allow.
    void SetFolder(const std::string& folder) const {
        ASSERT_EQ(kro311::SetAttributes(*kro_, nullptr, kPluginPathKey, folder.c_str()), 0);
    }
    std::string ModulePath(int32_t format) const { return plugins_ / ModuleFileOf(format); }
    bool Loaded(int32_t format) const {
        return platform::LoadedModule::IsLoaded(ModulePath(format));
    }
    // The slot's reference count; -1 when the format has no slot.
    int32_t References(int32_t format) const {
        // 0 and -1 mean different things: after a failed load the slot stays named with 0
        // references, while after the last close the format has no slot at all.
        int32_t slot = FindModuleSlot(format, Context());
        return slot < 0 ? -1 : Context()->modules[slot].referenceCount;
    }
    LibraryContext* Context() const { return InstanceLibraryHandle(kro_.operator->())->context; }
    KROInstance* operator->() const { return kro_.operator->(); }
    std::string File(const std::string& name) const { return kro_.Folder() / name; }

  private:
    test::TestInstance kro_;
    test::TempFolder plugins_;
};

// Over the 4x5x3 image the values run from 1 to 17 * 3 + 31 * 4 + 7 * 2 + 1 = 190. They neither
// wrap in 8 bits nor reach 0, so a buffer left at zero can't pass for image data.
uint8_t Sample(int32_t x, int32_t y, int32_t c) {
    return uint8_t(17 * x + 31 * y + 7 * c + 1);
}

// Describes the whole image but leaves regionHeight 0 and the data pointer null; callers set both
// for each block of lines.
ImageBufferDescriptor RgbDescriptor(int32_t height = kHeight) {
    ImageBufferDescriptor d{};
    d.fullWidth = d.regionWidth = kWidth;
    d.fullHeight = height;
    d.channelCount = kChannels;
    d.channel[0].bits = 8;
    d.channel[0].pixelStride = kChannels;
    d.channel[0].lineStride = kWidth * kChannels;
    for (int32_t c = 0; c < kChannels; ++c)
        d.channelOffset[c] = c;
    return d;
}

// Rows first .. first + count - 1 of the test image in an interleaved buffer.
std::vector<uint8_t> Rows(int32_t first, int32_t count) {
    std::vector<uint8_t> rows;
    // The nesting gives interleaved order, matching a pixel stride of 3 and a line stride of 12.
    // Rows(3, 2) is the last 24 bytes of the image.
    for (int32_t y = first; y < first + count; ++y)
        for (int32_t x = 0; x < kWidth; ++x)
            for (int32_t c = 0; c < kChannels; ++c)
                rows.push_back(Sample(x, y, c));
    return rows;
}

// Writes the test image through the interface in two blocks of lines.
void WriteImage(const PluginInstance& kro, const std::string& path, int32_t format) {
    // A failing ASSERT here leaves only this helper, not the test that called it.
    ImageFile file{};
    ImageBufferDescriptor d = RgbDescriptor();
    ASSERT_EQ(kro->OpenImageWrite(path.c_str(), &d, format, &file), 0) << kro->GetLastError();
    EXPECT_EQ(file.format, format);
    // Blocks of 3 and 2 rows make up the 5. They must come in this order, since the module appends
    // rows without looking at regionY.
    for (auto [first, count] : {std::pair{0, 3}, std::pair{3, 2}}) {
        std::vector<uint8_t> rows = Rows(first, count);
        // A copy, so `d` keeps describing the whole image for the close call.
        ImageBufferDescriptor lines = d;
        lines.regionY = first;
        lines.regionHeight = count;
        lines.channel[0].data = rows.data();
        ASSERT_EQ(kro->WriteImageLines(&file, &lines), 0) << kro->GetLastError();
    }
    ASSERT_EQ(kro->CloseImageWrite(&file, &d), 0);
    EXPECT_EQ(file.state, nullptr);
}

// The file record and its descriptor travel together through open, read and close. Both start
// zeroed, so a null state after a refused open can be checked.
struct OpenFile {
    ImageFile file{};
    ImageBufferDescriptor descriptor{};
};

// Returns the interface's answer instead of asserting it, because some tests expect the read to be
// refused.
int32_t ReadRow(const PluginInstance& kro, OpenFile& open, int32_t y, std::vector<uint8_t>* row) {
    // Cleared to 0, a value Sample never gives, so a read that answers 0 without delivering data
    // is caught.
    row->assign(size_t(kWidth * kChannels), 0);
    // Keeps the strides filled in by the open, while the region and data pointer change only in
    // the copy.
    ImageBufferDescriptor lines = open.descriptor;
    lines.regionY = y;
    lines.regionHeight = 1;
    lines.channel[0].data = row->data();
    return kro->ReadImageLines(&open.file, &lines);
}

// The parameter is the format number.
class PluginModulesByFormat : public testing::TestWithParam<int32_t> {};

// Written by the module, identified by its first bytes, read back by the same module, with the
// module loaded only while a file is open.
TEST_P(PluginModulesByFormat, WrittenFileIsIdentifiedAndReadBack) {
    const int32_t format = GetParam();
    PluginInstance kro;
    kro.Install("full", format);
    std::string path = kro.File("image.raw");
    WriteImage(kro, path, format);
    // The write loaded the module for its own open file, and closing that file must have unloaded
    // it and given up its slot.
    EXPECT_FALSE(kro.Loaded(format));
    EXPECT_EQ(kro.References(format), -1);

    // Starts at a value that is no format, so an answer that was not written would show.
    int32_t identified = -1;
    ASSERT_EQ(kro->IdentifyImageFile(path.c_str(), &identified), 0);
    EXPECT_EQ(identified, format);
    OpenFile open;
    ASSERT_EQ(kro->OpenImageRead(path.c_str(), &open.descriptor, identified, &open.file), 0)
        << kro->GetLastError();
    EXPECT_EQ(open.descriptor.fullWidth, kWidth);
    EXPECT_EQ(open.descriptor.fullHeight, kHeight);
    EXPECT_EQ(open.descriptor.channelCount, kChannels);
    EXPECT_TRUE(kro.Loaded(format));
    EXPECT_EQ(kro.References(format), 1);
    int16_t count = 0;
    // The module's table has no entry for counting sub-images, so the 1 comes from the library
    // itself.
    EXPECT_EQ(kro->CountSubImages(&open.file, &count), 0);
    EXPECT_EQ(count, 1);
    std::vector<uint8_t> row;
    // Out of order on purpose: the module has to seek for each row, and a reader that just went on
    // sequentially would fail at the second one.
    for (int32_t y : {4, 0, 2, 1, 3}) {
        ASSERT_EQ(ReadRow(kro, open, y, &row), 0);
        EXPECT_EQ(row, Rows(y, 1)) << y;
    }
    // Five line calls have left the count at the one reference of the open file, so any reference
    // they take is given back.
    EXPECT_EQ(kro.References(format), 1);
    ASSERT_EQ(kro->CloseImageRead(&open.file, &open.descriptor), 0);
    EXPECT_EQ(open.file.state, nullptr);
    EXPECT_EQ(open.file.stateHandle, nullptr);
    EXPECT_FALSE(kro.Loaded(format));
    EXPECT_EQ(kro.References(format), -1);
}

// One run for each of the three prefixes the test module can be built with.
INSTANTIATE_TEST_SUITE_P(PluginModules, PluginModulesByFormat, testing::Values(64, 65, 66));

TEST(PluginModules, TwoOpenFilesShareOneLoad) {
    PluginInstance kro;
    kro.Install("full", 64);
    std::string first = kro.File("a.bmp");
    std::string second = kro.File("b.bmp");
    WriteImage(kro, first, 64);
    WriteImage(kro, second, 64);
    // The record is shared by the whole process and the two writes above have already loaded the
    // module, so later checks compare with this copy and not with absolute counts.
    KroTestModuleEvents before = *KroTestModuleEventsRecord();

    OpenFile a;
    OpenFile b;
    ASSERT_EQ(kro->OpenImageRead(first.c_str(), &a.descriptor, 64, &a.file), 0);
    ASSERT_EQ(kro->OpenImageRead(second.c_str(), &b.descriptor, 64, &b.file), 0);
    EXPECT_EQ(kro.References(64), 2);
    // The second open raised the reference count to 2 without running init again.
    EXPECT_EQ(KroTestModuleEventsRecord()->inits, before.inits + 1);

    // A refused open, a refused read and a refused write leave the count where it was.
    OpenFile missing;
    EXPECT_EQ(
        kro->OpenImageRead(kro.File("none.bmp").c_str(), &missing.descriptor, 64, &missing.file),
        1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorFileOpen);
    EXPECT_EQ(missing.file.state, nullptr);
    EXPECT_EQ(kro.References(64), 2);
    std::vector<uint8_t> row;
    // Row kHeight is one past the last: the module sees 5 + 1 > 5 and refuses, and the interface
    // reports that as a read past the end.
    EXPECT_EQ(ReadRow(kro, a, kHeight, &row), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorReadPastEnd);
    // The refusal on `a` does not disturb `b`, which has its own state in the same module.
    EXPECT_EQ(ReadRow(kro, b, 2, &row), 0);
    EXPECT_EQ(row, Rows(2, 1));
    EXPECT_EQ(kro.References(64), 2);

    ImageFile output{};
    // An image of a single row, so that the two-row block below is too long for it.
    ImageBufferDescriptor d = RgbDescriptor(1);
    ASSERT_EQ(kro->OpenImageWrite(kro.File("c.bmp").c_str(), &d, 64, &output), 0);
    EXPECT_EQ(kro.References(64), 3);
    // Holds both rows, so the refusal comes from the image height and not from a short buffer.
    std::vector<uint8_t> rows = Rows(0, 2);
    ImageBufferDescriptor lines = d;
    lines.regionHeight = 2; // one row more than the image holds
    lines.channel[0].data = rows.data();
    EXPECT_EQ(kro->WriteImageLines(&output, &lines), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorWriteFailed);
    EXPECT_EQ(kro.References(64), 3);
    // Closing still succeeds after the refused write and takes the count from 3 back to 2.
    ASSERT_EQ(kro->CloseImageWrite(&output, &d), 0);

    // One reference remains, so the module must stay loaded and shutdown must not have run yet.
    ASSERT_EQ(kro->CloseImageRead(&a.file, &a.descriptor), 0);
    EXPECT_EQ(kro.References(64), 1);
    EXPECT_TRUE(kro.Loaded(64));
    EXPECT_EQ(KroTestModuleEventsRecord()->shutdowns, before.shutdowns);
    ASSERT_EQ(kro->CloseImageRead(&b.file, &b.descriptor), 0);
    // Across three opens and their closes there was one init and, at the last close, one shutdown.
    EXPECT_EQ(KroTestModuleEventsRecord()->inits, before.inits + 1);
    EXPECT_EQ(KroTestModuleEventsRecord()->shutdowns, before.shutdowns + 1);
    EXPECT_FALSE(kro.Loaded(64));
    EXPECT_EQ(kro.References(64), -1);
    // A second close finds no state.
    EXPECT_EQ(kro->CloseImageRead(&b.file, &b.descriptor), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorNoDataBlock);
    EXPECT_EQ(kro.References(64), -1);
}

TEST(PluginModules, OpenWithoutFileNameLeavesNoReference) {
    PluginInstance kro;
    kro.Install("full", 64);
    OpenFile open;
    // The folder does hold a working module, so the refusal is due to the null name alone.
    EXPECT_EQ(kro->OpenImageRead(nullptr, &open.descriptor, 64, &open.file), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorBadArgument);
    ImageBufferDescriptor d = RgbDescriptor();
    EXPECT_EQ(kro->OpenImageWrite(nullptr, &d, 64, &open.file), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorBadArgument);
    EXPECT_EQ(open.file.state, nullptr);
    EXPECT_EQ(open.file.stateHandle, nullptr);
    EXPECT_EQ(kro.References(64), -1);
    EXPECT_FALSE(kro.Loaded(64));
    // A line call on a record that was never opened reaches no module state.
    open.file.format = 64;
    std::vector<uint8_t> row(size_t(kWidth * kChannels));
    ImageBufferDescriptor lines = RgbDescriptor();
    lines.regionHeight = 1;
    lines.channel[0].data = row.data();
    // It is no open file: refused before a module is asked.
    EXPECT_EQ(kro->ReadImageLines(&open.file, &lines), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorBadArgument);
    EXPECT_EQ(kro->WriteImageLines(&open.file, &lines), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorBadArgument);
    // The option call reports the missing state with a different code from the two line calls
    // above.
    EXPECT_EQ(kro->SetJpegOption(&open.file, 1, 0), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorNoDataBlock);
    // None of the refused calls left a slot behind or the module loaded.
    EXPECT_EQ(kro.References(64), -1);
    EXPECT_FALSE(kro.Loaded(64));
}

// Modules that cannot serve: every use of the format answers 35 and nothing stays loaded.
TEST(PluginModules, BrokenModulesAreUnloadedAndAnswer35) {
    // `variant` is the folder the test module was built into, as Install expects it.
    struct Case {
        const char* variant;
        int32_t initsPerUse; // the init (or the null entry point) was reached
    };
    for (Case c : {Case{"refusing", 1}, Case{"no_entry", 0}, Case{"null_entry", 1}}) {
        SCOPED_TRACE(c.variant);
        PluginInstance kro;
        kro.Install(c.variant, 64);
        // The file is really there and begins with the format's first bytes, so a failed open can
        // only come from the module. The inner braces close the stream before the library opens
        // the file.
        std::string path = kro.File("image.bmp");
        { std::ofstream(path) << "BM"; }
        int32_t inits = KroTestModuleEventsRecord()->inits;
        int32_t shutdowns = KroTestModuleEventsRecord()->shutdowns;
        // The second attempt shows that a failed load does not block the next one and is tried
        // afresh.
        for (int attempt = 0; attempt < 2; ++attempt) {
            OpenFile open;
            EXPECT_EQ(kro->OpenImageRead(path.c_str(), &open.descriptor, 64, &open.file), 1);
            EXPECT_EQ(kro->GetLastError(), kKroErrorNoFormatDriver);
            EXPECT_EQ(open.file.state, nullptr);
            EXPECT_FALSE(kro.Loaded(64));
            // The slot stays named with no reference, so the next use tries again.
            EXPECT_EQ(kro.References(64), 0);
        }
        // A value the module would not give, so any write to it would be noticed.
        uint32_t info = 1;
        EXPECT_EQ(kro->GetFormatInfo(64, &info), 1);
        EXPECT_EQ(kro->GetLastError(), kKroErrorNoFormatDriver);
        EXPECT_EQ(info, 1u); // a refusal writes nothing
        // Three uses: two opens and one GetFormatInfo. The refusing and null-entry modules
        // therefore add 3, and the one without an entry point adds 0.
        EXPECT_EQ(KroTestModuleEventsRecord()->inits, inits + 3 * c.initsPerUse);
        // The refusing module does export a shutdown, but a module whose init refused must not be
        // shut down.
        EXPECT_EQ(KroTestModuleEventsRecord()->shutdowns, shutdowns);
    }
}

// This variant exports the entry point alone, so loading and unloading must both treat the other
// two functions as optional.
TEST(PluginModules, ModuleWithoutInitAndShutdownWorks) {
    PluginInstance kro;
    kro.Install("bare", 64);
    std::string path = kro.File("image.bmp");
    WriteImage(kro, path, 64);
    OpenFile open;
    ASSERT_EQ(kro->OpenImageRead(path.c_str(), &open.descriptor, 64, &open.file), 0);
    std::vector<uint8_t> row;
    ASSERT_EQ(ReadRow(kro, open, 4, &row), 0);
    EXPECT_EQ(row, Rows(4, 1));
    EXPECT_TRUE(kro.Loaded(64));
    ASSERT_EQ(kro->CloseImageRead(&open.file, &open.descriptor), 0);
    EXPECT_FALSE(kro.Loaded(64));
}

TEST(PluginModules, FormatWordAndQualityReachTheModule) {
    PluginInstance kro;
    kro.Install("full", 64);
    uint32_t info = 0;
    ASSERT_EQ(kro->GetFormatInfo(64, &info), 0) << kro->GetLastError();
    // The value comes from the module's QueryFormat, which also shows that it was asked with a
    // null state.
    EXPECT_EQ(info, 0x7e57000u + 64);
    // Asking for the word loads the module just for that call.
    EXPECT_FALSE(kro.Loaded(64));

    ImageFile output{};
    ImageBufferDescriptor d = RgbDescriptor();
    ASSERT_EQ(kro->OpenImageWrite(kro.File("q.bmp").c_str(), &d, 64, &output), 0);
    KroTestModuleEvents* events = KroTestModuleEventsRecord();
    // A baseline, because the record also holds the calls made by other tests in the process.
    int32_t options = events->options;
    int32_t quality = 80;
    // The interface's option 1 reaches the module as its code 4, with the address of the quality
    // as the value.
    EXPECT_EQ(kro->SetJpegOption(&output, 1, reinterpret_cast<intptr_t>(&quality)), 0);
    EXPECT_EQ(events->options, options + 1);
    EXPECT_EQ(events->optionCode, 4);
    EXPECT_EQ(events->optionQuality, 80);
    // The first value above the module's limit of 100.
    quality = 101;
    EXPECT_EQ(kro->SetJpegOption(&output, 1, reinterpret_cast<intptr_t>(&quality)), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorNotSupported);
    // The module recorded the 101, so the refusal was its own and was passed back as not
    // supported.
    EXPECT_EQ(events->optionQuality, 101);
    // Only the quality is passed on.
    EXPECT_EQ(kro->SetJpegOption(&output, 2, reinterpret_cast<intptr_t>(&quality)), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorNotSupported);
    // Still two calls: option 2 was refused without asking the module.
    EXPECT_EQ(events->options, options + 2);
    EXPECT_EQ(kro.References(64), 1);
    ASSERT_EQ(kro->CloseImageWrite(&output, &d), 0);
    EXPECT_EQ(kro.References(64), -1);
}

// Modules load from an absolute plug-in folder only, with or without its trailing '/'.
TEST(PluginModules, ModulesLoadFromTheAbsolutePluginFolderOnly) {
    PluginInstance kro;
    kro.Install("full", 64);
    // parent_path leaves the folder without its trailing '/', the form the first check needs.
    std::string folder = std::filesystem::path(kro.ModulePath(64)).parent_path().string();
    uint32_t info = 0;
    kro.SetFolder(folder); // no trailing '/'
    EXPECT_EQ(kro->GetFormatInfo(64, &info), 0);
    // No FlashPix module in the folder: its slot stays named, with no reference.
    EXPECT_EQ(kro->GetFormatInfo(65, &info), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorNoFormatDriver);
    // 0 and not -1, as with the broken modules: the failed load keeps its slot.
    EXPECT_EQ(kro.References(65), 0);
    // The relative path does lead to the folder with the module, so it is refused for not being
    // absolute and not because the file is missing. The other two cases are a bare name and an
    // empty setting.
    for (const std::string& refused :
         {std::filesystem::relative(folder).string(), std::string("plugins"), std::string("")}) {
        kro.SetFolder(refused);
        EXPECT_EQ(kro->GetFormatInfo(64, &info), 1) << refused;
        EXPECT_EQ(kro->GetLastError(), kKroErrorNoFormatDriver);
    }
    // A test instance has no plug-in folder at all.
    test::TestInstance plain;
    // Nothing was installed or set for this instance, so even format 64, which worked above, finds
    // no driver.
    EXPECT_EQ(plain->GetFormatInfo(64, &info), 1);
    EXPECT_EQ(plain->GetLastError(), kKroErrorNoFormatDriver);
}

TEST(PluginModules, ModuleNamesFromTheVersionText) {
    struct Case {
        int32_t format;
        const char* version;
        const char* name;
    };
    // The digits are the major number and a two-digit minor after the word Version: 3.11 gives
    // 311, 3.1 gives 301 and 4.25 gives 425. Without that word, without a minor part, with letters
    // for digits or with no text at all, the name carries no number. Format 7 is none of the three
    // and gets the kebla stem.
    const Case cases[] = {
        {64, "Release Version 3.11, %E%", "kebmp311"},
        {65, "Release Version 3.11, %E%", "kefpx311"},
        {66, "Release Version 3.11, %E%", "kepct311"},
        {7, "Release Version 3.11, %E%", "kebla311"},
        {64, "Release Version 3.1, %E%", "kebmp301"},
        {64, "Version 4.25", "kebmp425"},
        {64, "Release 3.11, %E%", "kebmp"},
        {64, "Release Version 3", "kebmp"},
        {64, "Release Version x.yz, %E%", "kebmp"},
        {64, nullptr, "kebmp"},
    };
    for (const Case& c : cases) {
        // Left uninitialised, so the comparison also shows that the function terminates the name
        // in every case.
        char name[kModuleNameSize];
        FormatModuleName(c.format, c.version, name);
        EXPECT_STREQ(name, c.name) << c.format << " " << (c.version ? c.version : "null");
    }
}

TEST(PluginModules, ModuleFileNames) {
    struct Case {
        std::string folder;
        bool built;
        std::string file;
    };
    // The longest folder that still fits: 1023 characters with "/", the name and ".so".
    std::string longest = '/' + std::string(1023 - 1 - 1 - 8 - 3, 'd');
    // `longest` has 1 + 1010 = 1011 characters; with "/", the 8 of the name and the 3 of ".so"
    // that makes 1023. One more 'd' gives 1024 and is refused, while a trailing '/' still fits
    // because no second one is added. Backslashes come out as '/', and a folder that does not then
    // start with '/' is refused, a drive letter included.
    const Case cases[] = {
        {"/plug", true, "/plug/kebmp311.so"},
        {"/plug/", true, "/plug/kebmp311.so"},
        {"\\plug\\", true, "/plug/kebmp311.so"},
        {"plug/", false, ""},
        {"c:/plug/", false, ""},
        {longest, true, longest + "/kebmp311.so"},
        {longest + "d", false, ""},
        {longest + "/", true, longest + "/kebmp311.so"},
    };
    for (const Case& c : cases) {
        // Owned by this loop and freed at its end; the assertion stops the test before a null one
        // is used.
        PathName* folder = NewPathName(c.folder.c_str(), nullptr);
        ASSERT_NE(folder, nullptr);
        char file[kModuleFileNameSize];
        EXPECT_EQ(BuildModuleFileName(folder, "kebmp311", file), c.built) << c.folder.size();
        // `file` was not initialised, so a refusal must itself have written the empty string.
        EXPECT_EQ(std::string(file), c.file);
        FreePathName(folder, nullptr);
    }
    char file[kModuleFileNameSize];
    // With no folder set there is no file name to build.
    EXPECT_FALSE(BuildModuleFileName(nullptr, "kebmp311", file));
}

TEST(PluginModules, FullTableAndUnknownReleases) {
    PluginInstance kro;
    kro.Install("full", 64);
    LibraryContext* context = kro.Context();
    // Every slot is taken by a made-up format, so the search for 64 finds neither its own slot nor
    // a free one.
    for (int32_t i = 0; i < kModuleTableSize; ++i)
        context->modules[i].format = 1000 + i;
    int32_t seen = 0;
    // The module function is called directly here, without the interface, so the test runs it in
    // an error frame of its own and carries the code out in `seen`.
    ASSERT_TRUE(RunInFrame(context, [&] {
        EXPECT_EQ(AcquireFormatModule(64, context), nullptr);
        seen = ContextErrorCode(context);
    }));
    EXPECT_EQ(seen, kKroErrorNoMemory);
    uint32_t info = 0;
    // The same full table seen through the interface: the caller is told there is no driver, not
    // that memory ran out.
    EXPECT_EQ(kro->GetFormatInfo(64, &info), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorNoFormatDriver);
    // -1 marks a slot as free. One in the middle of the table is enough for the format to load.
    context->modules[5].format = -1;
    EXPECT_EQ(kro->GetFormatInfo(64, &info), 0);
    // The finished call has given the slot back, so it reads as free again.
    EXPECT_EQ(context->modules[5].format, -1);
    // Releasing a format that has no slot raises 13 inside and changes nothing.
    ASSERT_TRUE(RunInFrame(context, [&] {
        ReleaseFormatModule(64, context);
        seen = ContextErrorCode(context);
    }));
    EXPECT_EQ(seen, kKroErrorBadArgument);
    // Neither the refused calls nor the stray release touched the other slots.
    for (int32_t i = 0; i < kModuleTableSize; ++i)
        EXPECT_EQ(context->modules[i].format, i == 5 ? -1 : 1000 + i);
    // Clears the made-up formats while the instance is still alive, so that its teardown does not
    // meet slots naming modules that were never loaded.
    for (FormatModuleSlot& slot : context->modules)
        slot = FormatModuleSlot{};
}

} // namespace
} // namespace kro

/*
 * Exercises the library context behind a KRO instance: how it opens on a root folder, answers
 * attribute keys, reports errors and progress, and is re-opened, copied and released. Most tests
 * open an instance on a temporary root, drive it through the public calls, and then look directly
 * into the context for state those calls do not show. Several compare the context's address before
 * and after a change, because live objects hold a pointer to it and it must be rebuilt in place.
 * The order of calls matters wherever the last error or last file name is checked, since the next
 * call can replace it.
 */
#include "kro311/core/runtime/library_context.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kro311/core/runtime/interface.h"
#include "kro311/core/runtime/keys/keyword_table.h"
#include "kro311/core/runtime/library_keys.h"
#include "kro311/core/runtime/paths/folders.h"
#include "kro311/core/runtime/paths/path_name.h"
#include "platform/registry_store.h"
#include "tests/core/owned_instance.h"
#include "tests/core/probe_classes.h"
#include "tests/core/temp_folder.h"

namespace kro {
namespace {

using test::OwnedInstance;

// Opening is left to each test instead of a SetUp, because some must write registry values first,
// open with a null root, or build a context without an instance. The library and context pointers
// are borrowed from the instance and stay null until a test fills them.
class LibraryContextTest : public ::testing::Test {
  protected:
    void Open() {
        kro.reset(GetKROInstance(root.Path().c_str()));
        ASSERT_TRUE(kro);
        library = InstanceLibraryHandle(kro.get());
        context = library->context;
    }
    // The pointer starts as null, so a key that the library accepts but leaves unanswered comes
    // back as null.
    const char* GetText(uint32_t key) {
        const char* text = nullptr;
        EXPECT_EQ(kro311::GetAttributes(*kro, nullptr, key, &text), 0);
        return text;
    }
    std::string Folder(FolderIndex index) { return context->folders[index]->current; }

    // Members are destroyed in reverse order, so the instance goes before its root folder and the
    // isolated platform it was opened on.
    test::IsolatedPlatform platform;
    test::TempFolder root;
    OwnedInstance kro;
    kroobject* library = nullptr;
    LibraryContext* context = nullptr;
};

// The last file name is the current call's: a failed load names its file, and the next call
// that names none leaves no name behind.
TEST_F(LibraryContextTest, TheLastFileNameIsTheLastCallsOwn) {
    Open();
    kroobject tag{};
    const std::string missing = root.Path() + "no-such-profile.icc";
    EXPECT_NE(kro->LoadColorTag(kKroLoadIccFile, missing.c_str(), &tag), 0);
    EXPECT_NE(std::string(kro->GetLastFileName()).find("no-such-profile.icc"), std::string::npos);
    int32_t value8 = 0;
    // A successful call that touches no file is enough to clear the name left by the failed load.
    EXPECT_EQ(kro311::GetAttributes(*kro, nullptr, kHostValue8Key, &value8), 0);
    EXPECT_STREQ(kro->GetLastFileName(), "");
    // Every operation starts with none: those without an error frame of their own (Create, the
    // text getters) too; the two queries of the last outcome keep it.
    struct Case {
        const char* name;
        std::function<void()> call;
        bool keepsName;
    };
    kroobject matrix{};
    const Case cases[] = {
        {"Create", [&] { EXPECT_EQ(kro311::Create(*kro, kKroClassMatrix3x3, &matrix), 0); }, false},
        {"GetKeywordName", [&] { kro->GetKeywordName(kKroClassMatrix3x3); }, false},
        {"GetVersionText", [&] { kro->GetVersionText(); }, false},
        {"GetLastError", [&] { EXPECT_EQ(kro->GetLastError(), kKroErrorFileOpen); }, true},
        {"GetLastFileName", [&] { kro->GetLastFileName(); }, true},
    };
    for (const Case& c : cases) {
        // The failing load is repeated for each case so that a name is present before the call;
        // otherwise an earlier case that cleared it would decide the result of the next.
        EXPECT_NE(kro->LoadColorTag(kKroLoadIccFile, missing.c_str(), &tag), 0);
        c.call();
        EXPECT_EQ(std::string(kro->GetLastFileName()).find("no-such-profile.icc") !=
                      std::string::npos,
                  c.keepsName)
            << c.name;
    }
    // The matrix was made by the Create case in the loop and is released here, after the last file
    // name has been checked.
    kro->DestroyObject(&matrix);
}

TEST_F(LibraryContextTest, OpensOnTheRootWithTheDefaultFolderTree) {
    Open();
    // The last folder formed is the scripts folder; the next call that names no file clears it.
    EXPECT_EQ(std::string(kro->GetLastFileName()), root.Path() + "cscripts/");
    EXPECT_EQ(library->typeId, kKroTypeId);
    // For the library handle itself, the object's data and its context are the same block.
    EXPECT_EQ(library->data, context);
    EXPECT_EQ(library->lockCount, 1);
    // The object classes are registered once per opened context: those already in the library.
    EXPECT_TRUE(context->objectClassesRegistered);
    int32_t built = 0;
// The class list is included in the middle of the function with its entry macro defined to count.
// The status is pasted onto the prefix, so an entry marked Built expands to ++built; and one
// marked Pending expands to nothing. The expected number thus follows the list when a class
// changes status. A new status word would need a macro of its own here.
#define KRO_CLASS_COUNT_Built ++built;
#define KRO_CLASS_COUNT_Pending
#define KRO_INTERNAL_CLASS(order, typeId, name, function, status) KRO_CLASS_COUNT_##status
#define KRO_OBJECT_CLASS KRO_INTERNAL_CLASS
#include "kro311/core/runtime/object_classes.h"
#undef KRO_OBJECT_CLASS
#undef KRO_INTERNAL_CLASS
#undef KRO_CLASS_COUNT_Pending
#undef KRO_CLASS_COUNT_Built
    EXPECT_EQ(context->classCount, built);
    EXPECT_EQ(context->keywordTable[0].code, kKroTypeId);
    for (const FormatModuleSlot& slot : context->modules) {
        EXPECT_EQ(slot.format, -1);
        EXPECT_EQ(slot.referenceCount, 0);
        EXPECT_EQ(slot.module, nullptr);
        EXPECT_EQ(slot.operations, nullptr);
    }
    EXPECT_STREQ(GetText(kRootPathKey), root.Path().c_str());
    const std::pair<uint32_t, const char*> folders[] = {
        {kTagPathKey, "ctags/"},     {kTransformPathKey, "clinks/"}, {kSetupPathKey, "csetup/"},
        {kTargetPathKey, "crefs/"},  {kScriptPathKey, "cscripts/"},  {kSelColCorrPathKey, "ccorr/"},
        {kFilterPathKey, "filter/"},
    };
    for (const auto& [key, name] : folders)
        EXPECT_EQ(std::string(GetText(key)), root.Path() + name) << std::hex << key;
    // No colour folder and no registry value: the conventional system folder.
    EXPECT_STREQ(GetText(kProfilePathKey), "/usr/share/color/icc/");
    EXPECT_STREQ(GetText(kVendorKey), "KELM");
    EXPECT_STREQ(GetText(kIdentificationKey), "Quillmark");
    EXPECT_STREQ(context->hostText, "GB");
    EXPECT_EQ(context->hostValue8, 1);
    EXPECT_STREQ(kro->GetVersionText(), "Release Version 3.11, %E%");
    EXPECT_STREQ(kro->GetLastFileName(), "");
    // No plug-in folder: its get consumes the out pointer and writes nothing.
    const char* plugin = "untouched";
    // A second key follows the plug-in key on purpose. Its value arrives only if the pointer
    // before it was taken off the argument list; otherwise that pointer would be read as the next
    // key.
    int32_t value8 = 0;
    EXPECT_EQ(
        kro311::GetAttributes(*kro, nullptr, kPluginPathKey, &plugin, kHostValue8Key, &value8), 0);
    EXPECT_STREQ(plugin, "untouched");
    EXPECT_EQ(value8, 1);
    // Folders are formed, not created: a search creates them.
    EXPECT_FALSE(std::filesystem::exists(root / "ctags"));
    // The scan pointer is declared outside the lambda because it must outlive RunEntry:
    // CloseFolderScan needs it after the folder has been checked.
    FolderScan* scan = nullptr;
    ASSERT_EQ(
        RunEntry(context,
                 [&] { scan = OpenFolderScan(context->folders[kFolderTags], true, context); }),
        0);
    EXPECT_TRUE(std::filesystem::is_directory(root / "ctags"));
    CloseFolderScan(scan, context);
}

TEST_F(LibraryContextTest, KeysSetAndGotBack) {
    Open();
    int data = 0;
    auto progress = [](void*, int32_t, int32_t) -> int32_t { return 0; };
    // Storing the lambda in the callback type turns it into a plain function pointer, which can be
    // passed as an attribute value and compared with what comes back.
    KROProgressCallback progressCallback = progress;
    // Keys and values alternate, except that kHostValuesKey takes an index before its value: here
    // slot 3 receives 77. The get below takes the same index and then an out pointer.
    ASSERT_EQ(kro311::SetAttributes(*kro, nullptr, kHostValue7Key, -4, kHostValue8Key, 12,
                                    kHostPointerKey, &data, kCallbackDataKey, &data,
                                    kProgressCallbackKey, progressCallback, kHostValuesKey, 3, 77),
              0);
    int32_t value7 = 0, value8 = 0, hostValue = 0;
    void* pointer = nullptr;
    void* callbackData = nullptr;
    KROProgressCallback gotProgress = nullptr;
    // This starts as a non-null dummy that is not called, so reading null afterwards proves the
    // get wrote the unset callback and did not skip it.
    KROErrorCallback gotError = reinterpret_cast<KROErrorCallback>(1);
    ASSERT_EQ(kro311::GetAttributes(*kro, nullptr, kHostValue7Key, &value7, kHostValue8Key, &value8,
                                    kHostPointerKey, &pointer, kCallbackDataKey, &callbackData,
                                    kProgressCallbackKey, &gotProgress, kErrorCallbackKey,
                                    &gotError, kHostValuesKey, 3, &hostValue),
              0);
    EXPECT_EQ(value7, -4);
    EXPECT_EQ(value8, 12);
    EXPECT_EQ(pointer, &data);
    EXPECT_EQ(callbackData, &data);
    EXPECT_EQ(gotProgress, progressCallback);
    EXPECT_EQ(gotError, nullptr);
    EXPECT_EQ(hostValue, 77);
}

TEST_F(LibraryContextTest, HostValuesOutsideTheirRangeAreIgnored) {
    Open();
    // Both calls answer 0 although nothing is stored: an index past the end or below zero is
    // dropped without an error. The loop below then shows that no valid slot was changed instead.
    ASSERT_EQ(kro311::SetAttributes(*kro, nullptr, kHostValuesKey, 8, 5), 0);
    ASSERT_EQ(kro311::SetAttributes(*kro, nullptr, kHostValuesKey, -1, 5), 0);
    for (int32_t value : context->hostValues)
        EXPECT_EQ(value, 0);
    // A get with such an index also succeeds and leaves the caller's variable alone, so 42
    // survives.
    int32_t out = 42;
    EXPECT_EQ(kro311::GetAttributes(*kro, nullptr, kHostValuesKey, 8, &out), 0);
    EXPECT_EQ(out, 42);
}

TEST_F(LibraryContextTest, RootChangeJoinsTheDefaultFolderNamesAgain) {
    Open();
    // A relative folder is joined to the root and its trailing backslash becomes a slash. The
    // custom name does not outlast the root change below, after which the tags folder is ctags/
    // under the new root.
    ASSERT_EQ(kro311::SetAttributes(*kro, nullptr, kTagPathKey, "mytags\\"), 0);
    EXPECT_EQ(Folder(kFolderTags), root.Path() + "mytags/");
    test::TempFolder other;
    ASSERT_EQ(kro311::SetAttributes(*kro, nullptr, kRootPathKey, other.Path().c_str()), 0);
    EXPECT_EQ(Folder(kFolderRoot), other.Path());
    EXPECT_EQ(Folder(kFolderTags), other.Path() + "ctags/");
    EXPECT_EQ(Folder(kFolderFilters), other.Path() + "filter/");
    // The profile folder is joined again only when it is given.
    EXPECT_EQ(Folder(kFolderProfiles), "/usr/share/color/icc/");
    ASSERT_EQ(kro311::SetAttributes(*kro, nullptr, kProfilePathKey, "icc/"), 0);
    EXPECT_EQ(Folder(kFolderProfiles), other.Path() + "icc/");
    // An absolute path is kept as given, whereas the relative icc/ above was joined to the root.
    ASSERT_EQ(kro311::SetAttributes(*kro, nullptr, kPluginPathKey, "/opt/plugins/"), 0);
    EXPECT_STREQ(GetText(kPluginPathKey), "/opt/plugins/");
}

TEST_F(LibraryContextTest, LongTextsAreKeptWholeAndTheContextStaysInPlace) {
    Open();
    // The length is chosen to be far beyond an ordinary name. The text must come back whole
    // without the context moving and without disturbing the identification text beside it.
    std::string vendor(2000, 'v');
    ASSERT_EQ(kro311::SetAttributes(*kro, nullptr, kVendorKey, vendor.c_str()), 0);
    EXPECT_EQ(library->context, context);
    EXPECT_EQ(std::string(GetText(kVendorKey)), vendor);
    EXPECT_STREQ(GetText(kIdentificationKey), "Quillmark");
    // Unlike the vendor text, the host text is cut to three characters, so FRANCE is kept as FRA.
    ASSERT_EQ(kro311::SetAttributes(*kro, nullptr, kHostTextKey, "FRANCE"), 0);
    EXPECT_STREQ(context->hostText, "FRA");
}

TEST_F(LibraryContextTest, LongTextsAtOpen) {
    std::string identification(3000, 'i');
    // No instance is involved here: the context is opened straight onto a local handle from a
    // hand-built argument list, so the test must release it itself.
    kroobject handle{};
    AttributeArguments words;
    words.Word(kIdentificationKey).Text(identification.c_str());
    AttributeList list = words.List();
    ASSERT_TRUE(OpenLibraryContext(&handle, &list));
    EXPECT_EQ(std::string(handle.context->identification), identification);
    ReleaseObject(&handle, handle.context);
}

TEST_F(LibraryContextTest, ReleaseSourceTagsCountsOnlyThroughSet) {
    kroobject handle{};
    AttributeArguments words;
    // Given at open, the key is accepted and the open succeeds, but the stored value stays 0. The
    // second half sends the same code through set, where it is kept and can be read back.
    words.Word(kReleaseSourceTagsKey).Word(0xc00041);
    AttributeList list = words.List();
    ASSERT_TRUE(OpenLibraryContext(&handle, &list));
    EXPECT_EQ(handle.context->releaseSourceTags, 0u);
    ReleaseObject(&handle, handle.context);

    Open();
    ASSERT_EQ(kro311::SetAttributes(*kro, nullptr, kReleaseSourceTagsKey, 0xc00041), 0);
    uint32_t code = 0;
    EXPECT_EQ(kro311::GetAttributes(*kro, nullptr, kReleaseSourceTagsKey, &code), 0);
    EXPECT_EQ(code, 0xc00041u);
}

TEST_F(LibraryContextTest, GetStopsAtTheFirstKeyItDoesNotAnswer) {
    Open();
    const char* vendor = nullptr;
    const char* text = "untouched";
    // The host text key can be set but is not answered by get, so the walk ends there, still with
    // result 0. The identification key after it is not reached, and as both share one out pointer,
    // the untouched text covers the two of them. The plug-in folder key differs: it is answered
    // without a value and the walk goes on.
    EXPECT_EQ(kro311::GetAttributes(*kro, nullptr, kVendorKey, &vendor, kHostTextKey, &text,
                                    kIdentificationKey, &text),
              0);
    EXPECT_STREQ(vendor, "KELM");
    EXPECT_STREQ(text, "untouched");
}

// The data word is the vector that the test registers under kCallbackDataKey, so each reported
// code is appended to the test's own list.
int32_t RecordError(void* data, int32_t code) {
    static_cast<std::vector<int32_t>*>(data)->push_back(code);
    return 0;
}

// Progress and cancel callbacks receive the same data word, so one log can link them: OnProgress
// raises the flag at the chosen position and OnCancel reports it when asked. The default of -1
// matches no reported position, so a fresh log does not cancel.
struct ProgressLog {
    std::vector<int32_t> positions;
    int32_t cancelAt = -1; // position at which the progress callback asks to cancel
    bool cancel = false;
    // Positions are on a fixed scale of 1000 whatever the number of steps, so four steps advance
    // by 250 each.
    static int32_t OnProgress(void* data, int32_t position, int32_t total) {
        auto* log = static_cast<ProgressLog*>(data);
        EXPECT_EQ(total, 1000);
        log->positions.push_back(position);
        if (position == log->cancelAt) log->cancel = true;
        return 0;
    }
    static int32_t OnCancel(void* data) { return static_cast<ProgressLog*>(data)->cancel; }
};

TEST_F(LibraryContextTest, ErrorCallbackFiresWithItsDataWord) {
    Open();
    test::RegisterProbeClasses(library);
    std::vector<int32_t> codes;
    ASSERT_EQ(kro311::SetAttributes(*kro, nullptr, kErrorCallbackKey, &RecordError,
                                    kCallbackDataKey, &codes),
              0);
    kroobject handle{};
    // The probe class fails with the number given after its fail key. Create itself answers only
    // 1, while the callback receives the code 16, and exactly once.
    EXPECT_EQ(kro311::Create(*kro, test::kProbeTypeId, &handle, test::kProbeFailKey, 16), 1);
    EXPECT_EQ(codes, (std::vector<int32_t>{16}));
}

TEST_F(LibraryContextTest, ProgressCallbackSeesEachPositionOnceAndCancellingEndsWith21) {
    Open();
    test::RegisterProbeClasses(library);
    ProgressLog log;
    ASSERT_EQ(kro311::SetAttributes(*kro, nullptr, kProgressCallbackKey, &ProgressLog::OnProgress,
                                    kCancelCallbackKey, &ProgressLog::OnCancel, kCallbackDataKey,
                                    &log),
              0);
    kroobject handle{};
    ASSERT_EQ(kro311::Create(*kro, test::kProbeTypeId, &handle, test::kProbeStepsKey, 4), 0);
    EXPECT_EQ(log.positions, (std::vector<int32_t>{0, 250, 500, 750, 1000}));
    kro->DestroyObject(&handle);

    // The same log stays registered for the second run, so the earlier positions must be cleared
    // before they are compared again.
    log.positions.clear();
    log.cancelAt = 250;
    EXPECT_EQ(kro311::Create(*kro, test::kProbeTypeId, &handle, test::kProbeStepsKey, 4), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorCancelled);
    // Cancelling at 250 skips 500 and 750, yet the closing 1000 is still reported, so a host can
    // finish its display. The failed create leaves the handle empty and no progress entry on the
    // stack.
    EXPECT_EQ(log.positions, (std::vector<int32_t>{0, 250, 1000}));
    EXPECT_EQ(handle.typeId, 0u);
    EXPECT_EQ(context->progressStack, nullptr);
}

TEST_F(LibraryContextTest, ReopeningRebuildsInPlaceAndLiveObjectsKeepTheirContext) {
    Open();
    test::RegisterProbeClasses(library);
    kroobject handle{};
    ASSERT_EQ(kro311::Create(*kro, test::kProbeTypeId, &handle), 0);
    // A value other than the default is set first, so that finding KELM after the re-open proves
    // the texts were reset.
    ASSERT_EQ(kro311::SetAttributes(*kro, nullptr, kVendorKey, "Someone"), 0);
    test::TempFolder other;
    // With a library key in place of an object class and no handle, Create re-opens the library
    // itself. The probe object made above still points at this context, which is why the address
    // must not change.
    ASSERT_EQ(kro311::Create(*kro, kRootPathKey, other.Path().c_str()), 0);
    EXPECT_EQ(library->context, context);
    EXPECT_EQ(handle.context, context);
    EXPECT_EQ(Folder(kFolderRoot), other.Path());
    EXPECT_STREQ(GetText(kVendorKey), "KELM"); // defaults again
    // The registry was rebuilt: the probe classes registered by hand are gone.
    EXPECT_EQ(FindRegisteredClass(context, test::kProbeTypeId), nullptr);
    // The live object can still be destroyed although its class is no longer registered.
    EXPECT_EQ(kro->DestroyObject(&handle), 0);

    // A re-open that fails keeps the context as it was.
    EXPECT_EQ(kro311::Create(*kro, kRootPathKey, "/nonexistent/kro311-root/"), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorFolder);
    EXPECT_EQ(library->context, context);
    EXPECT_EQ(Folder(kFolderRoot), other.Path());
    // Create(0): every default, on the same block.
    EXPECT_EQ(kro311::Create(*kro), 0);
    EXPECT_EQ(library->context, context);
    EXPECT_EQ(kro311::Create(*kro, kKroTypeId), 0);
    EXPECT_EQ(library->context, context);
}

TEST_F(LibraryContextTest, CopiedLibraryHasItsOwnContextAndFolders) {
    Open();
    kroobject copy{};
    ASSERT_EQ(kro->CopyObject(library, &copy), 0);
    ASSERT_NE(copy.context, nullptr);
    EXPECT_NE(copy.context, context);
    EXPECT_EQ(copy.context, copy.data);
    EXPECT_STREQ(copy.context->vendor, "KELM");
    // Each folder in use must be a separate object with the same text, and an empty slot must stay
    // empty. Shared pointers would leave the original with released folders once the copy is
    // destroyed, which the final check on the tags folder guards against.
    for (int i = 0; i < kFolderCount; ++i) {
        if (context->folders[i] == nullptr) {
            EXPECT_EQ(copy.context->folders[i], nullptr);
            continue;
        }
        EXPECT_NE(copy.context->folders[i], context->folders[i]);
        EXPECT_STREQ(copy.context->folders[i]->current, context->folders[i]->current);
    }
    EXPECT_EQ(kro->DestroyObject(&copy), 0);
    EXPECT_EQ(copy.typeId, 0u);
    EXPECT_EQ(std::string(GetText(kTagPathKey)), root.Path() + "ctags/");
}

TEST_F(LibraryContextTest, RootAndProfileFolderFromTheRegistryStore) {
    // The values must be in the store before the instance is created, because a null root makes
    // the opening read them. Open is not used here, as it passes a root of its own.
    ASSERT_TRUE(platform::WriteRegistryValue(kRegistryKey, kRegistryRootPath, root.Path().c_str()));
    ASSERT_TRUE(platform::WriteRegistryValue(kRegistryKey, kRegistryProfilePath, "/srv/icc/"));
    kro.reset(GetKROInstance(nullptr));
    ASSERT_TRUE(kro);
    context = InstanceLibraryHandle(kro.get())->context;
    EXPECT_EQ(Folder(kFolderRoot), root.Path());
    EXPECT_EQ(Folder(kFolderTags), root.Path() + "ctags/");
    EXPECT_EQ(Folder(kFolderProfiles), "/srv/icc/");
    // The system's colour folder comes before the registry value.
    test::TempFolder colour;
    setenv("KRO311_COLOR_DIRECTORY", (colour / "icc").c_str(), 1);
    std::filesystem::create_directory(colour / "icc");
    // The search is called directly, so it sees the new environment value without a re-open, and
    // it returns the folder with a trailing slash.
    EXPECT_EQ(FindProfileFolder(), colour / "icc/");
}

TEST_F(LibraryContextTest, WithoutRegistryTheFoldersAreRelative) {
    // A null root with nothing in the registry is valid and gives an empty root, so the tags
    // folder is just ctags/. An empty string passed as the root is refused instead, as the next
    // test shows.
    kro.reset(GetKROInstance(nullptr));
    ASSERT_TRUE(kro);
    context = InstanceLibraryHandle(kro.get())->context;
    EXPECT_EQ(Folder(kFolderRoot), "");
    EXPECT_EQ(Folder(kFolderTags), "ctags/");
}

// Roots that cannot serve: GetKROInstance answers null for each, and a re-open of a live
// instance on the same text answers 1 with the code that tells them apart (docs/host.md), the
// instance staying on its old root. An empty text is one of them, not the working folder.
TEST_F(LibraryContextTest, UnusableRootsAnswerACodeOfTheirOwn) {
    Open();
    namespace fs = std::filesystem;
    // The link points to itself, so following it does not reach a folder.
    fs::create_directory_symlink(root / "loop", root / "loop");
    { std::ofstream(root / "file") << "not a folder"; }
    const std::string file = root / "file";
    const std::string loop = root / "loop";
    const std::string missing = root / "missing";
    // The 5030 characters are added to the temporary root's path, so the whole text is longer
    // still.
    const std::string longName = root.Path() + std::string(5030, 'r');
    struct Case {
        const char* name;
        std::string root;
        int32_t code;
    };
    const Case cases[] = {
        {"a loop of links", loop, kKroErrorFolder},
        {"a folder that does not exist", missing, kKroErrorFolder},
        {"a regular file", file, kKroErrorNotSuitable},
        {"5030 characters", longName, kKroErrorOutOfRange},
        {"empty", "", kKroErrorBadArgument},
    };
    // The working folder belongs to the whole process, so it is saved here and put back at the
    // end. Moving it into the temporary root means that a folder tree made by mistake from an
    // empty root would appear there and be caught by the last checks.
    const fs::path working = fs::current_path();
    fs::current_path(root.Path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The owner releases the instance should one be returned after all, so a failed
        // expectation does not leak it.
        OwnedInstance refused(GetKROInstance(c.root.c_str()));
        EXPECT_EQ(refused.get(), nullptr);
        EXPECT_EQ(kro311::Create(*kro, kRootPathKey, c.root.c_str()), 1);
        EXPECT_EQ(kro->GetLastError(), c.code);
        // Checking after each case matters because they share one live instance: a root changed by
        // one refusal would carry over into the following cases.
        EXPECT_EQ(Folder(kFolderRoot), root.Path());
    }
    // An empty root given to set is refused too, and the root stays.
    EXPECT_EQ(kro311::SetAttributes(*kro, nullptr, kRootPathKey, ""), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorBadArgument);
    EXPECT_EQ(Folder(kFolderRoot), root.Path());
    // Nothing was made in the working folder (the root's own folder here).
    EXPECT_FALSE(fs::exists(root / "ctags"));
    EXPECT_FALSE(fs::exists(root / "clinks"));
    fs::current_path(working);
}

} // namespace
} // namespace kro

// A small host of the library: opens an instance and reports what it is; then makes a
// Matrix3x3 with a ColorInfo header, saves it in both forms under a temporary root, finds it
// in the catalogue, loads it back, copies and deletes its file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <kro311/kro311.h>

#include "program_usage.h"

namespace {

// Only zero counts as success. The code printed on failure comes from the instance's last error,
// not from `result`, and stopping is left to the caller.
bool Check(KROInstance* kro, int32_t result, const char* what) {
    if (result == 0) return true;
    const int32_t code = kro->GetLastError();
    std::fprintf(stderr, "%s failed: error %d, %s\n", what, code, kro311::ErrorText(code));
    return false;
}

// Compares raw bytes, so padding and whatever follows a string's terminator count too, not just
// the visible fields.
bool SameHeader(const ColorInfo& a, const ColorInfo& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Everything the demo does with objects; answers false at the first failure.
bool RunObjectDemo(KROInstance* kro, const std::string& root) {
    // Comes before the saves, the search and the copy, which give bare file names and a kind but
    // no folder.
    if (!Check(kro, kro311::SetAttributes(*kro, nullptr, kKroKeyRootPath, root.c_str()),
               "setting the root"))
        return false;
    kroobject matrix{};
    // sRGB (D65) to XYZ.
    if (!Check(kro,
               kro311::Create(*kro, kKroClassMatrix3x3, &matrix, kKroKeyMatrixElements, 0.4124,
                              0.3576, 0.1805, 0.2126, 0.7152, 0.0722, 0.0193, 0.1192, 0.9505,
                              kKroKeyObjectVersion, "2.0.1R", kKroKeyInfo, "sRGB to XYZ",
                              kKroKeyCreator, "kro_host", kKroKeyStimulusCodes, kKroDeviceMonitor,
                              0, 0, 0, kKroSpaceRGB, kKroKeyResponseCodes, 0, 0, 0, 0,
                              kKroSpaceXYZ),
               "creating a Matrix3x3"))
        return false;
    ColorInfo header{};
    // From here a failure clears `ok` instead of returning, so that control still reaches the
    // release of `matrix` at the end.
    bool ok =
        Check(kro, kro->GetColorInfo(&matrix, kKroKindHandle, &header), "reading its ColorInfo");
    const struct {
        const char* name;
        int32_t form;
    } files[] = {{"srgb.bin", kKroFormBinary}, {"srgb.txt", kKroFormText}};
    // Each pass writes the same matrix in one form and reads it back with the same name, kind and
    // form; a failed binary pass skips the text pass.
    for (const auto& file : files) {
        if (!ok) break;
        ok = Check(kro,
                   kro311::SaveObject(*kro, &matrix, kKroKeyObjectName, file.name,
                                      kKroKeyObjectKind, kKroKindLinks, kKroKeyFileForm, file.form),
                   "saving");
        kroobject loaded{};
        ok = ok &&
             Check(kro,
                   kro311::LoadObject(*kro, &loaded, kKroKeyObjectName, file.name,
                                      kKroKeyObjectKind, kKroKindLinks, kKroKeyFileForm, file.form),
                   "loading");
        ColorInfo again{};
        ok = ok && Check(kro, kro->GetColorInfo(&loaded, kKroKindHandle, &again),
                         "reading the loaded header");
        // Printed before the comparison is folded into `ok`, so a mismatch is reported as
        // DIFFERENT and only then ends the demo.
        if (ok)
            std::printf("%s (%s form): loaded back, header %s\n", file.name,
                        file.form == kKroFormBinary ? "binary" : "text",
                        SameHeader(header, again) ? "equal" : "DIFFERENT");
        ok = ok && SameHeader(header, again);
        kro->DestroyObject(&loaded);
    }
    // The catalogue: objects of the links folder whose Info is the matrix's.
    ColorInfo filter{};
    // Source and destination are the same field of the same type, so a terminated text fits. The
    // rest of the filter stays zero.
    std::strcpy(filter.info, header.info);
    ok = ok && Check(kro, kro->BeginObjectSearch(kKroKindLinks, &filter), "starting a search");
    const char* name = nullptr;
    // A nonzero result or a null name ends the loop without touching `ok`, so an empty search is
    // no failure.
    while (ok && kro->FindNextObject(&name) == 0 && name != nullptr)
        std::printf("found in the catalogue: %s\n", name);
    // `ok` is still true only if the search was started, which pairs this call with
    // BeginObjectSearch.
    if (ok) kro->EndObjectSearch();
    // Needs the srgb.bin of the first pass. The deletion runs only after a successful copy.
    ok = ok && Check(kro, kro->CopyObjectFile("srgb.bin", "copy.bin", kKroKindLinks), "copying");
    ok = ok && Check(kro, kro->DeleteObjectFile("copy.bin", kKroKindLinks), "deleting the copy");
    if (ok) std::printf("copied srgb.bin to copy.bin and deleted the copy\n");
    kro->DestroyObject(&matrix);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    const int options = program::CheckOptions(
        argc, argv, 0, 1, "[ROOT]",
        "Opens the library (on ROOT when given), reports its version, then saves, finds, loads,\n"
        "copies and deletes a Matrix3x3 in a temporary root of its own.\n");
    // kRun is -1, so a help request, answered with 0, also leaves here, before the library is
    // opened.
    if (options != program::kRun) return options;
    const char* root = argc > 1 ? argv[1] : nullptr;
    KROInstance* kro = GetKROInstance(root);
    if (kro == nullptr) {
        std::fprintf(stderr, "the library could not be opened%s%s\n", root ? " on " : "",
                     root ? root : "");
        return 1;
    }
    std::printf("kro311 version %d: %s\n", kro->GetVersion(), kro->GetVersionText());
    std::printf("open: %d, last error: %d\n", kro->IsOpen(), kro->GetLastError());
    std::printf("keyword of kKroClassMatrix3x3: %s\n", kro->GetKeywordName(kKroClassMatrix3x3));

    // mkdtemp overwrites the six X's in place, so the path must be a writable string; afterwards
    // `folder` holds the real name.
    std::string folder = (std::filesystem::temp_directory_path() / "kro_host-XXXXXX").string();
    bool ok = mkdtemp(folder.data()) != nullptr;
    if (ok) {
        ok = RunObjectDemo(kro, folder + "/");
        // With an error_code, remove_all reports a failure there instead of throwing, so a failed
        // cleanup changes neither the exit status nor the release of the instance.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    FreeKROInstance(kro);
    return ok ? 0 : 1;
}

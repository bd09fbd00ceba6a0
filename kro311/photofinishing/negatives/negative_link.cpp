// Negative links: naming from the diagonal sum, the digest check of a found file, the build in
// density space over the identity link's grid, and the save.
#include "kro311/photofinishing/negatives/negative_link.h"

#include <cmath>
#include <cstring>
#include <string>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_file_binary.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/core/storage/sha256.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/photofinishing/negatives/negative_table.h"
#include "kro311/profiles/links/link_cache.h"
#include "kro311/transform/formulas/tone_functions.h"

namespace kro {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
// The stored identity link the build starts from (setup folder).
constexpr const char* kIdentityLinkName = "flrgb";
// 33 nodes split 0..255 into 32 cells of about 7.97 levels, and the whole grid has 35937 entries.
constexpr int32_t kLinkNodes = 33;
constexpr int32_t kLinkCells = kLinkNodes - 1;
constexpr int32_t kLinkInputs = 3;
// FillLink writes the first three outputs; the other two keep what the identity link holds.
constexpr int32_t kLinkOutputs = 5;
constexpr int64_t kLinkEntries = int64_t(kLinkNodes) * kLinkNodes * kLinkNodes;
// Equals kLinkNodes + 2 and must change with it, or the progress count no longer fits the steps
// taken.
constexpr int32_t kBuildSteps = 35; // one to prepare, one per blue plane, one to finish
// Diagonal entries this close to 1 make no link.
constexpr float kUnitTolerance = 0.0001F;
// The fixed-point scale of the diagonal sum in the name.
constexpr double kNameScale = 268435456.0; // 2^28
// The comment of a saved link: this prefix and the hex digest of matrix and strength.
constexpr const char* kMatrixDigestPrefix = "negative matrix ";

// Rows are output channels, columns input channels; the matrix is applied to densities, not to
// levels.
struct DensityMatrix {
    float m[3][3];
};

// M[r][k] = ResponseArrays(r+1)[k+1].
DensityMatrix MatrixOf(kroobject* negative, LibraryContext* context) {
    const NegativeTableView table = ViewNegativeArrays(negative, 4, context); // entries 1..3
    DensityMatrix matrix{};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            matrix.m[r][k] = table.response[r][k + 1];
    return matrix;
}

bool NearlyEqual(float a, float b) {
    return std::fabs(a - b) < kUnitTolerance;
}

// The off-diagonal entries are not looked at: a matrix with ones on the diagonal makes no link
// whatever the rest holds. NaN on the diagonal compares as different, so it does not count as
// unit.
bool IsUnitDiagonal(const DensityMatrix& matrix) {
    return NearlyEqual(matrix.m[0][0], 1.0F) && NearlyEqual(matrix.m[1][1], 1.0F) &&
           NearlyEqual(matrix.m[2][2], 1.0F);
}

void RequireStrength(int32_t strength, LibraryContext* context) {
    if (strength < 0 || strength > kNegativeLinkMaxStrength)
        RaiseError(kKroErrorBadArgument, context);
}

// The ten characters "g", the digits of h's bits 0-3 and of bytes 1-3 (high digit first), ".",
// and the strength digit.
void WriteName(const DensityMatrix& matrix, int32_t strength, char* ten) {
    // The diagonal sum is all that the name holds of the matrix, so different matrices can share a
    // name; the digest in the comment tells them apart. Diagonal entries 1.25, 1.25 and 1.0 give
    // 3.5, which scales to 0x38000000, and with strength 1 the name is "g0000038.1".
    const double sum = double(matrix.m[1][1]) + double(matrix.m[2][2]) + double(matrix.m[0][0]);
    // Wrapped to 32 bits as the fixed-point word is; a sum outside any sane film still names.
    const double scaled = std::trunc(sum * kNameScale);
    // fmod brings the value within 2^32 either way, and the step through int64_t lets a negative
    // one wrap. Converting an out-of-range double straight to uint32_t would be undefined.
    // Infinity and NaN name as 0.
    const uint32_t h =
        std::isfinite(scaled) ? uint32_t(int64_t(std::fmod(scaled, 4294967296.0))) : 0U;
    ten[0] = 'g';
    ten[1] = kHexDigits[h & 15];
    for (int byte = 1; byte <= 3; ++byte) {
        const uint32_t value = (h >> (8 * byte)) & 255;
        ten[2 * byte] = kHexDigits[value >> 4];
        ten[2 * byte + 1] = kHexDigits[value & 15];
    }
    ten[8] = '.';
    // For a strength that passed RequireStrength the remainder changes nothing; it keeps the index
    // within the digits of valid strengths.
    ten[9] = kHexDigits[strength % (kNegativeLinkMaxStrength + 1)];
}

// The full path, or false for a unit diagonal.
bool MakeLinkPath(const DensityMatrix& matrix, int32_t strength, char path[]) {
    if (IsUnitDiagonal(matrix)) return false;
    // The template is copied with its terminating zero, then its last ten characters before that
    // zero are overwritten.
    std::memcpy(path, kNegativeLinkTemplate, kNegativeLinkNameSize);
    WriteName(matrix, strength, path + kNegativeLinkNameSize - 1 - kNegativeLinkNameChars);
    return true;
}

// Hashes the nine floats row by row and then one byte of strength, 37 bytes in all. The text is
// the prefix and 64 hex digits. Building and finding both use this text, so a change to the order
// or the format makes links already saved fail the check.
std::string MatrixDigestText(const DensityMatrix& matrix, int32_t strength) {
    Sha256 hash;
    for (const auto& row : matrix.m)
        for (float value : row) {
            uint32_t bits = 0;
            std::memcpy(&bits, &value, sizeof bits);
            // High byte first by shifting, so the digest does not depend on the byte order of the
            // machine.
            const uint8_t bytes[4] = {uint8_t(bits >> 24), uint8_t(bits >> 16), uint8_t(bits >> 8),
                                      uint8_t(bits)};
            hash.Update(bytes, sizeof bytes);
        }
    const uint8_t n = uint8_t(strength);
    hash.Update(&n, 1);
    std::string text = kMatrixDigestPrefix;
    for (uint8_t b : hash.Finish()) {
        text += kHexDigits[b >> 4];
        text += kHexDigits[b & 15];
    }
    return text;
}

// Finding and saving share these keys, so a link is looked for under the same path, form and kind
// it was saved with.
AttributeArguments LinkFileKeys(const char* path) {
    AttributeArguments keys;
    keys.Word(kObjectNameKey).Text(path).Word(kFileFormKey).Int(kFormBinary);
    keys.Word(kObjectKindKey).Int(kKindLinks).Word(kByteEntriesKey).Int(kTable4dBytes);
    return keys;
}

// FillLink writes through the data arrays without checks of its own, so the grid size, the byte
// entries and the presence of the arrays are settled here. Type and data are tested first because
// the remaining tests read the table's record.
bool IsNegativeLinkShape(kroobject* link) {
    if (link->typeId != kTable4dTypeId || link->flags != kTable4dBytes ||
        link->lockedData == nullptr)
        return false;
    const Table4dData& data = *Table4dDataOf(link);
    if (data.stimulusDimension != kLinkInputs || data.responseDimension != kLinkOutputs ||
        data.packedData == nullptr || data.arrayLength != kLinkEntries)
        return false;
    for (int axis = 0; axis < kLinkInputs; ++axis)
        if (data.stimuliNumbers[axis] != kLinkNodes) return false;
    for (int c = 0; c < kLinkOutputs; ++c)
        if (data.dataArrays[c] == nullptr) return false;
    return true;
}

bool CarriesDigest(kroobject* link, const std::string& digest) {
    if (!IsNegativeLinkShape(link)) return false;
    const ColorInfo& info = Table4dDataOf(link)->info;
    // The comparison ends at the size of the field, so a comment that fills it without a
    // terminating zero is not read past its end.
    return std::strncmp(info.comment, digest.c_str(), sizeof info.comment) == 0;
}

// Node densities of an axis: log10(256 / (1 + i 255 / 32)).
void NodeDensities(double density[kLinkNodes]) {
    // Level 0 gives log10(256), about 2.408, and level 255 gives 0. Adding 1 to the level keeps
    // the logarithm finite at 0.
    for (int i = 0; i < kLinkNodes; ++i)
        density[i] = std::log10(256.0 / (1.0 + i * 255.0 / kLinkCells));
}

uint8_t EncodeDensity(double d) {
    // The inverse of the node densities: 0 gives 255 and 0.3 gives 127.3, cut to 127. Negative
    // matrix entries can make a density negative and the level exceed 255, so the value is limited
    // before the cast, which is undefined outside the byte range. NaN becomes 0.
    double v = 256.0 * PowerOfTen(-d) - 1.0;
    if (!(v > 0.0)) v = 0.0;
    if (v > 255.0) v = 255.0;
    return uint8_t(v);
}

void FillLink(kroobject* link, const DensityMatrix& matrix, int32_t strength,
              LibraryContext* context) {
    // The strength blends the matrix with the identity: 0 leaves the densities unmixed and the
    // maximum applies the full matrix. Halfway, a diagonal entry of 1.2 becomes 1.1 and an
    // off-diagonal -0.1 becomes -0.05.
    const float w = float(strength) / float(kNegativeLinkMaxStrength);
    double mixed[3][3];
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            mixed[r][k] = double(w * matrix.m[r][k] + (1.0F - w) * (r == k ? 1.0F : 0.0F));
    double density[kLinkNodes];
    NodeDensities(density);
    Table4dData& data = *Table4dDataOf(link);
    uint8_t* planes[3];
    for (int c = 0; c < 3; ++c)
        planes[c] = reinterpret_cast<uint8_t*>(data.dataArrays[c]);
    // The nodes lie in memory with the first input running fastest: node = i2 * 1089 + i1 * 33 +
    // i0. Swapping the loops without changing this count would exchange the input channels.
    int64_t node = 0;
    for (int i2 = 0; i2 < kLinkNodes; ++i2) {
        for (int i1 = 0; i1 < kLinkNodes; ++i1)
            for (int i0 = 0; i0 < kLinkNodes; ++i0, ++node)
                for (int r = 0; r < 3; ++r)
                    planes[r][node] =
                        EncodeDensity(mixed[r][0] * density[i0] + mixed[r][1] * density[i1] +
                                      mixed[r][2] * density[i2]);
        // One step per plane of the third input, 33 in all.
        StepProgress(context);
    }
}

} // namespace

// A trial naming in its own error frame: a refusal comes back as false, not as a raise. The caller
// tells it from a unit diagonal by the context's error code.
bool CanNameNegativeLink(kroobject* negative, LibraryContext* context) {
    bool named = false;
    RunInFrame(context, [&] {
        // The characters are placeholders that give the string its required length of ten; naming
        // overwrites all of them.
        char name[kNegativeLinkNameChars + 1] = "XXXXXXXX.X";
        named = MakeNegativeLinkName(negative, name, 1, context);
    });
    return named;
}

// The name must arrive as a terminated string of at least ten characters, such as a path with a
// placeholder at its end; the last ten are replaced and what comes before is kept. A unit diagonal
// returns false and leaves it untouched.
bool MakeNegativeLinkName(kroobject* negative, char* name, int32_t strength,
                          LibraryContext* context) {
    RequireStrength(strength, context);
    const DensityMatrix matrix = MatrixOf(negative, context);
    if (IsUnitDiagonal(matrix)) return false;
    const size_t length = std::strlen(name);
    if (length < size_t(kNegativeLinkNameChars)) RaiseError(kKroErrorBadArgument, context);
    WriteName(matrix, strength, name + length - kNegativeLinkNameChars);
    return true;
}

// Returns 1 when a link with the right digest exists, 0 when one has to be built, and 2 when the
// table gives no name or something other than a missing file went wrong.
int32_t FindNegativeLink(kroobject* negative, char* name, int32_t strength,
                         LibraryContext* context) {
    char path[kNegativeLinkNameSize];
    DensityMatrix matrix{};
    bool named = false;
    if (!RunInFrame(context,
                    [&] {
                        RequireStrength(strength, context);
                        matrix = MatrixOf(negative, context);
                        named = MakeLinkPath(matrix, strength, path);
                    }) ||
        !named)
        return 2;
    // Copied before the file is tried, so the caller has the path also when the answer is 0.
    // GetNegativeLink relies on this: it does not write the name again after building.
    if (name != nullptr) std::memcpy(name, path, kNegativeLinkNameSize);
    kroobject found{};
    InitObject(negative, &found, 0);
    bool matches = false;
    const bool loaded = RunInFrame(context, [&] {
        AttributeArguments keys = LinkFileKeys(path);
        AttributeList list = keys.List();
        LoadObjectInto(negative, &found, &list);
        // A file of the right name may belong to another matrix with the same diagonal sum. It
        // loads but does not match, the answer is 0, and a save then goes to the same path.
        matches = CarriesDigest(&found, MatrixDigestText(matrix, strength));
    });
    ReleaseObject(&found, context);
    if (loaded) return matches ? 1 : 0;
    const int32_t code = ContextErrorCode(context);
    // A missing file or folder is the normal case before the first build. Its code is cleared so
    // that it does not stay in the context as an error.
    if (code == kKroErrorFileOpen || code == kKroErrorFolder) {
        SetContextErrorCode(context, 0);
        return 0;
    }
    return 2;
}

bool BuildNegativeLink(kroobject* negative, kroobject* link, int32_t strength,
                       LibraryContext* context) {
    const bool built = RunInFrame(context, [&] {
        RequireStrength(strength, context);
        ProgressPhase phase{};
        BeginProgress(&phase, kBuildSteps, context);
        // The link must be initialised on entry, since what it holds is released before the
        // identity link is loaded into it.
        ReleaseObject(link, context);
        InitObject(negative, link, 0);
        AttributeArguments keys;
        keys.Word(kObjectNameKey).Text(kIdentityLinkName).Word(kFileFormKey).Int(kFormBinary);
        keys.Word(kObjectKindKey).Int(kKindSetup).Word(kByteEntriesKey).Int(kTable4dBytes);
        AttributeList list = keys.List();
        LoadObjectInto(negative, link, &list);
        // Checked before FillLink, which overwrites the loaded entries in place.
        if (!IsNegativeLinkShape(link)) RaiseError(kKroErrorBadArgument, context);
        const DensityMatrix matrix = MatrixOf(negative, context);
        StepProgress(context);
        FillLink(link, matrix, strength, context);
        const std::string digest = MatrixDigestText(matrix, strength);
        ColorInfo& info = Table4dDataOf(link)->info;
        // Cleared first so that nothing of the identity link's comment is left behind the digest;
        // copying at most one byte less than the field keeps a terminating zero.
        std::memset(info.comment, 0, sizeof info.comment);
        std::memcpy(info.comment, digest.data(), std::min(digest.size(), sizeof info.comment - 1));
        EndProgress(&phase, context);
    });
    if (!built) ReleaseObject(link, context);
    return built;
}

int32_t SaveNegativeLink(kroobject* negative, kroobject* link, int32_t strength,
                         LibraryContext* context) {
    // Becomes 0 after the save has returned, so a unit diagonal and a refusal on the way both
    // leave -1.
    int32_t result = -1;
    RunInFrame(context, [&] {
        RequireStrength(strength, context);
        char path[kNegativeLinkNameSize];
        if (!MakeLinkPath(MatrixOf(negative, context), strength, path)) return;
        EnsureLinkCacheFolder(negative); // the links folder of a fresh root has no "tlinks"
        AttributeArguments keys = LinkFileKeys(path);
        AttributeList list = keys.List();
        SaveObject(link, &list);
        result = 0;
    });
    return result;
}

void GetNegativeLink(kroobject* negative, char* name, int32_t strength, LibraryContext* context) {
    if (name == nullptr) RaiseError(kKroErrorBadArgument, context);
    RequireStrength(strength, context);
    name[0] = '\0';
    // On 1 the name already holds the path and nothing is built. On 0 the link is built and saved
    // under the path that is now in the name.
    const int32_t found = FindNegativeLink(negative, name, strength, context);
    if (found == 1) return;
    if (found == 2) RaiseError(kKroErrorNegativeLinkName, context);
    kroobject link{};
    InitObject(negative, &link, 0);
    // The save is skipped when the build failed; the local link is released either way, before the
    // raise.
    const bool built = BuildNegativeLink(negative, &link, strength, context) &&
                       SaveNegativeLink(negative, &link, strength, context) == 0;
    ReleaseObject(&link, context);
    if (!built) RaiseError(kKroErrorLutSetLink, context);
}

} // namespace kro

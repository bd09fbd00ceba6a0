// The proofing set a tag derives from its own transforms, kept in the tag's file, and the
// transform file that carries a tag's PCS-to-device members under a header describing the pair.
#include "kro311/profiles/colortag/color_tag_derived_set.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <utility>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/core/runtime/text/date_text.h"
#include "kro311/core/storage/color_info.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_file_binary.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/objects/arrays/array_appliers.h"
#include "kro311/objects/arrays/object_arrays.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_evaluate.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "kro311/profiles/colortag/color_tag_load.h"
#include "kro311/profiles/colortag/color_tag_sampling.h"
#include "kro311/profiles/icc/icc_import.h"
#include "kro311/transform/formulas/tone_functions.h"
#include "kro311/transform/pointops/point_ops.h"
#include "platform/folder_scan.h"
#include "platform/temporary_files.h"

namespace kro {
namespace {

constexpr uint32_t kPcs2PcsInfoCode = 4;
constexpr uint32_t kHeaderInfoCode = 2;
// A load kind that names an object file in the tag folder.
constexpr int32_t kLoadTagFile = 0;

// A copy of a member, marked as belonging to the PCS2PCS set.
void CopyAsPcs2PcsMember(kroobject* from, kroobject* to) {
    CopyObject(from, to);
    if (ColorInfo* info = MemberInfo(to)) info->infoCode = kPcs2PcsInfoCode;
}

// The stages in front of the PCS2Signal grid, undone on node values: the matrix first (its
// inverse), then the input curves (evaluated from response to stimulus). The set later runs
// them forward again, so each node stands for the PCS colour that reaches it.
void UndoFrontStages(TransformSet* front, kroobject* grid, LibraryContext* context) {
    ObjectArrays nodes;
    GetTable4dArrays(grid, &nodes);
    ArrayDescriptor& a = nodes.descriptor;
    if (front->matrix.typeId == kMatrix3x3TypeId && a.channels >= 3) {
        kroobject inverse{};
        InvertMatrix3x3(&front->matrix, &inverse);
        auto** c = reinterpret_cast<float**>(a.channelPointers);
        for (int32_t i = 0; i < a.samples; ++i)
            MultiplyMatrix3x3(&inverse, c[0][i], c[1][i], c[2][i], &c[0][i], &c[1][i], &c[2][i]);
        ReleaseObject(&inverse, context);
    }
    kroobject* curves = &front->inputCurves;
    if (curves->typeId != kTableTypeId || curves->lockedData == nullptr) return;
    const TableData* t = TableDataOf(curves);
    if (t->arraylength > 1) {
        EvaluateObjectBuffers(curves, kTableInverseFlag, &a, &a);
        return;
    }
    if (t->arraylength != 1) return;
    // A one-entry table holds gammas: forward, the stimulus gamma then the inverse of the
    // response gamma per channel; backward the two in reverse.
    auto** c = reinterpret_cast<float**>(a.channelPointers);
    const int32_t response = std::min({t->responseDimension, a.channels, 4});
    const int32_t stimulus = std::min({t->stimulusDimension, a.channels, 4});
    for (int32_t i = 0; i < a.samples; ++i) {
        for (int32_t k = 0; k < response; ++k)
            c[k][i] = float(ApplyGamma(c[k][i], 100.0, t->responseArrays[k][0]));
        for (int32_t k = 0; k < stimulus; ++k)
            if (t->stimulusArrays[k][0] != 0)
                c[k][i] = float(ApplyGamma(c[k][i], 100.0, 1.0 / t->stimulusArrays[k][0]));
    }
}

// The grid part of the derived set: the PCS2Signal grid's shape, its nodes the PhotoGraphic
// round trip through the device. Four progress steps.
void DeriveRoundTripGrid(kroobject* tag, ColorTagData* d, LibraryContext* context) {
    TransformSet& out = d->pcs2Pcs;
    if (d->pcs2Signal.grid.typeId != kTable4dTypeId) RaiseError(kKroErrorBadArgument, context);
    CopyAsPcs2PcsMember(&d->pcs2Signal.grid, &out.grid);
    RequireFloatTable4d(&out.grid);
    MemberInfo(&out.grid)->responseCodes[kColorInfoSpaceCode] = out.space;
    SetDefaultRanges(&out.grid);
    StepProgress(context);
    uint32_t space = out.space;
    WalkTable4dGrid(&out.grid, DecodeSignalNode, &space);
    StepProgress(context);
    UndoFrontStages(&d->pcs2Signal, &out.grid, context);
    StepProgress(context);
    SamplingRequest request{};
    request.directionCode = direction_code::kPhotoGraphic | direction_code::kPcs2Signal;
    SampleColorTag(&out.grid, tag, &request);
    request = SamplingRequest{};
    request.directionCode = direction_code::kPhotoGraphic | direction_code::kSignal2Pcs;
    SampleColorTag(&out.grid, tag, &request);
    // The device side may answer in another PCS than the set is over.
    if (MemberInfo(&out.grid)->responseCodes[kColorInfoSpaceCode] != out.space)
        ConvertResponseColorSpace(&out.grid, out.space);
}

void ReleaseSetMembers(TransformSet* set, LibraryContext* context) {
    for (kroobject* h : {&set->inputCurves, &set->matrix, &set->grid, &set->outputCurves})
        ReleaseObject(h, context);
}

// The keys of an object file, in the tag folder or at a full path.
AttributeArguments TagFileKeys(const char* name) {
    AttributeArguments keys;
    keys.Word(kObjectNameKey).Text(name).Word(kObjectKindKey).Int(kKindTags);
    return keys;
}

std::string TagFilePath(const char* name, LibraryContext* context) {
    AttributeArguments keys = TagFileKeys(name);
    ResolvedObjectFile file(keys.List(), context);
    if (file.Path() == nullptr) RaiseError(kKroErrorBadArgument, context);
    return file.Path();
}

// Appends each present member of the set to the file a name (kObjectNameKey: in the tag
// folder) or a path (kFileNameKey) gives.
void AppendSetMembers(uint32_t nameKey, const char* name, TransformSet* set) {
    for (kroobject* m : {&set->inputCurves, &set->matrix, &set->grid, &set->outputCurves}) {
        if (m->typeId == 0) continue;
        AttributeArguments keys;
        keys.Word(nameKey).Text(name).Word(kObjectKindKey).Int(kKindTags);
        keys.Word(kAppendToFileKey).Int(1).Word(kFileFormKey).Int(kFormBinary);
        keys.Word(kByteEntriesKey).Int(0);
        AttributeList list = keys.List();
        SaveObject(m, &list);
    }
}

// A temporary file beside a target file, which replaces the target in one rename or is
// removed.
class SidecarFile {
  public:
    SidecarFile(std::string target, LibraryContext* context)
        : target_(std::move(target)), path_(NewTempFileIn(FolderOfPath(target_), context)) {}
    ~SidecarFile() {
        if (!path_.empty()) platform::RemoveFile(path_.c_str());
    }
    SidecarFile(const SidecarFile&) = delete;
    SidecarFile& operator=(const SidecarFile&) = delete;
    const std::string& path() const { return path_; }
    const std::string& target() const { return target_; }
    void Replace(LibraryContext* context) {
        ReplaceFile(path_.c_str(), target_.c_str(), context);
        path_.clear();
    }

  private:
    std::string target_;
    std::string path_;
};

// Derives the tag's PCS2PCS set when it has none and writes the tag's file with the set's
// members added into a file beside it; null when the tag has its set already. The caller
// renames the staged file over the tag's file once everything else it writes is written.
std::unique_ptr<SidecarFile> StagePcs2PcsSet(const char* tagName, kroobject* tag,
                                             LibraryContext* context) {
    ColorTagData* d = ColorTagDataOf(tag);
    if (d->pcs2Pcs.space != 0) return nullptr;
    if (d->signal2Pcs.space == 0) RaiseError(kKroErrorLayoutUnsupported, context);
    auto copy = std::make_unique<SidecarFile>(TagFilePath(tagName, context), context);
    DerivePcs2PcsSet(tag);
    CopyFileByChunks(copy->target().c_str(), copy->path().c_str(), context);
    AppendSetMembers(kFileNameKey, copy->path().c_str(), &d->pcs2Pcs);
    return copy;
}

// The header of a transform file: tag A as seen from B's device.
void DescribeTransformFile(kroobject* header, ColorTagData* a, ColorTagData* b,
                           LibraryContext* context) {
    if (a->tagInfo == nullptr || b->tagInfo == nullptr) RaiseError(kKroErrorBadArgument, context);
    ColorInfo* h = MemberInfo(header);
    const ColorInfo& ai = *a->tagInfo;
    const ColorInfo& bi = *b->tagInfo;
    h->infoCode = kHeaderInfoCode;
    CopyFieldText(h->objectVersion, sizeof h->objectVersion, kLibraryObjectVersion);
    CopyFieldText(h->stimulusName, sizeof h->stimulusName, bi.responseName);
    CopyFieldText(h->throughName, sizeof h->throughName, ai.stimulusName);
    CopyFieldText(h->responseName, sizeof h->responseName, bi.stimulusName);
    h->dateCode = ToDateCode(std::time(nullptr));
    std::copy(ai.responseCodes, ai.responseCodes + kColorInfoSpaceCode, h->stimulusCodes);
    h->stimulusCodes[kColorInfoSpaceCode] = b->pcs2Signal.space;
    std::copy(ai.stimulusCodes, ai.stimulusCodes + kColorInfoCodeCount, h->throughCodes);
    std::copy(bi.stimulusCodes, bi.stimulusCodes + kColorInfoCodeCount, h->responseCodes);
}

} // namespace

void DerivePcs2PcsSet(kroobject* tag) {
    LibraryContext* context = tag->context;
    ColorTagData* d = ColorTagDataOf(tag);
    if (d == nullptr) RaiseError(kKroErrorNoDataBlock, context);
    TransformSet& out = d->pcs2Pcs;
    ProgressPhase phase;
    RunWithCleanup(
        context,
        [&] {
            BeginProgress(&phase, 7, context);
            out.space = d->pcs2Signal.space;
            if (d->pcs2Signal.inputCurves.typeId != 0)
                CopyAsPcs2PcsMember(&d->pcs2Signal.inputCurves, &out.inputCurves);
            if (d->pcs2Signal.matrix.typeId != 0)
                CopyAsPcs2PcsMember(&d->pcs2Signal.matrix, &out.matrix);
            StepProgress(context);
            if (d->pcs2Signal.grid.typeId != 0) {
                DeriveRoundTripGrid(tag, d, context);
            } else if (d->signal2Pcs.outputCurves.typeId != 0) {
                // The file form places a PCS2PCS curve table as the set's input curves; as the
                // set's only stage it evaluates alike in either place.
                CopyAsPcs2PcsMember(&d->signal2Pcs.outputCurves, &out.inputCurves);
            }
            StepProgress(context);
            SetUpColorTagModel(tag);
            StepProgress(context);
            EndProgress(&phase, context);
        },
        [&] {
            context->progressStack = nullptr;
            ReleaseSetMembers(&out, context);
            out.space = 0;
            SetUpColorTagModel(tag);
        });
}

void SaveTransformSetMembers(const char* name, TransformSet* set) {
    AppendSetMembers(kObjectNameKey, name, set);
}

void EnsurePcs2PcsSet(kroobject* library, const char* tagName, kroobject* tag) {
    // The members go into a copy of the file, which replaces it only when all are written.
    if (std::unique_ptr<SidecarFile> copy = StagePcs2PcsSet(tagName, tag, library->context))
        copy->Replace(library->context);
}

void BuildColorTagTransformFile(kroobject* library, const char* tagName, const char* sourceTagName,
                                const char* outputName) {
    LibraryContext* context = library->context;
    if (tagName == nullptr || sourceTagName == nullptr || outputName == nullptr)
        RaiseError(kKroErrorBadArgument, context);
    kroobject a{};
    kroobject b{};
    kroobject header{};
    auto release = [&] {
        for (kroobject* h : {&header, &b, &a})
            ReleaseObject(h, context);
    };
    ProgressPhase phase;
    RunWithCleanup(
        context,
        [&] {
            BeginProgress(&phase, 4, context);
            LoadColorTagFrom(library, kLoadTagFile, tagName, &a);
            // Tag A's file takes its derived set only once the transform file is written too:
            // a failure leaves both files as they were.
            std::unique_ptr<SidecarFile> tagFile = StagePcs2PcsSet(tagName, &a, context);
            StepProgress(context);
            LoadColorTagFrom(library, kLoadTagFile, sourceTagName, &b);
            StepProgress(context);
            AttributeArguments shape;
            shape.Word(kTableStimulusDimensionKey).Int(0).Word(kTableResponseDimensionKey).Int(0);
            shape.Word(kTableArraylengthKey).Int(0);
            AttributeList shapeList = shape.List();
            CreateObject(library, kTableTypeId, &header, &shapeList);
            DescribeTransformFile(&header, ColorTagDataOf(&a), ColorTagDataOf(&b), context);
            StepProgress(context);
            // The header and the members go into a file beside the output, which becomes the
            // output only when everything is written.
            const std::string path = TagFilePath(outputName, context);
            const std::string folder = FolderOfPath(path);
            if (!platform::FolderExists(folder.c_str())) platform::CreateFolder(folder.c_str());
            SidecarFile output(path, context);
            AttributeArguments save;
            save.Word(kFileNameKey).Text(output.path().c_str());
            save.Word(kFileFormKey).Int(kFormBinary).Word(kByteEntriesKey).Int(0);
            AttributeList saveList = save.List();
            SaveObject(&header, &saveList);
            AppendSetMembers(kFileNameKey, output.path().c_str(), &ColorTagDataOf(&a)->pcs2Signal);
            EndProgress(&phase, context);
            output.Replace(context);
            if (tagFile != nullptr) tagFile->Replace(context);
        },
        [&] {
            release();
            context->progressStack = nullptr;
        });
    release();
}

} // namespace kro

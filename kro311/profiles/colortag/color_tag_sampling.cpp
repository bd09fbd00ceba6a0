// Sampling one direction of a ColorTag over a whole data object, the default sampling targets,
// and the link of two tags into one grid.
#include "kro311/profiles/colortag/color_tag_sampling.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <ctime>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/library_keys.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/core/runtime/text/date_text.h"
#include "kro311/core/storage/color_info.h"
#include "kro311/cubes/cube.h"
#include "kro311/objects/arrays/array_descriptor.h"
#include "kro311/objects/arrays/object_arrays.h"
#include "kro311/objects/namedcolors/named_colors.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_evaluate.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "kro311/profiles/colortag/round_trip_warning.h"
#include "kro311/transform/formulas/tone_functions.h"
#include "kro311/transform/formulas/white_adaptation.h"
#include "kro311/transform/pointops/point_ops.h"

namespace kro {
namespace {

namespace cs = color_space;

// A colour book as the NamedColors a ColorBook tag samples into: its names, affixes, ColorInfo
// and values, five values per colour.
void CopyColorBook(kroobject* book, kroobject* target, LibraryContext* context);

// The fifth GeneralCodes value of every link's description.
constexpr uint32_t kLinkGeneralCode = 179685;

// Casts the locked data straight to ColorInfo, so it holds only for classes whose data begins with
// that record. A handle without locked data gives null, which the callers below don't test; they
// work on targets already checked or just created.
ColorInfo* LockedInfoOf(kroobject* object) {
    return static_cast<ColorInfo*>(object->lockedData);
}

// This check has to come before SamplesOf, which treats whatever is neither a Table nor a Table4d
// as a NamedColors and would read another class through the wrong layout.
bool IsSamplingClass(const kroobject* object) {
    return object->typeId == kTableTypeId || object->typeId == kTable4dTypeId ||
           object->typeId == kNamedColorsClassId;
}

// The samples of a target: a Table's responses, a Table4d's nodes, a NamedColors' values.
void SamplesOf(kroobject* target, ObjectArrays* arrays) {
    *arrays = ObjectArrays{};
    if (target->typeId == kTableTypeId)
        GetTableArrays(target, arrays, false);
    else if (target->typeId == kTable4dTypeId)
        GetTable4dArrays(target, arrays);
    else
        GetNamedColorsArrays(target, arrays);
}

// Writes the version texts and the current time into the target's own ColorInfo; the space and
// class codes are left alone.
void StampTarget(kroobject* target) {
    ColorInfo* info = LockedInfoOf(target);
    CopyFieldText(info->objectVersion, sizeof info->objectVersion, kLibraryObjectVersion);
    CopyFieldText(info->generalName, sizeof info->generalName, kVersionText);
    info->dateCode = ToDateCode(std::time(nullptr));
}

// Sets only the class and space codes. The mode code keeps its earlier value, unlike in
// SetDeviceResponseCodes. Later steps such as ConvertResponseColorSpace are told only the space
// they should reach, so the codes must name the space the samples are in after each transform.
void SetResponseCodes(kroobject* target, uint32_t first, uint32_t fifth) {
    ColorInfo* info = LockedInfoOf(target);
    info->responseCodes[kColorInfoClassCode] = first;
    info->responseCodes[kColorInfoSpaceCode] = fifth;
}

void SetDeviceResponseCodes(kroobject* target, const ColorTagData* d) {
    ColorInfo* info = LockedInfoOf(target);
    info->responseCodes[kColorInfoClassCode] = d->deviceClass;
    info->responseCodes[kColorInfoModeCode] = d->mode;
    info->responseCodes[kColorInfoSpaceCode] = d->signalSpace;
}

// A variant table over the samples in place, when the tag has it.
void RunVariant(kroobject* tables, uint32_t code, kroobject* target) {
    // A tag need not have a variant for each code: a missing table, or one that can't evaluate
    // buffers, is skipped without an error and the samples stay as they are.
    kroobject* table = ColorTagVariantTable(tables, code);
    if (table == nullptr || table->evaluateBuffers == nullptr) return;
    ObjectArrays samples;
    SamplesOf(target, &samples);
    EvaluateObjectBuffers(table, 0, &samples.descriptor, &samples.descriptor);
}

// Passes the same descriptor as input and output, so ApplyTransformSetToArrays makes no copy and
// the samples are overwritten. Whatever is still needed of the old values must be saved before
// this call.
void ApplyTransformSetToTarget(TransformSet* set, kroobject* target) {
    ObjectArrays samples;
    SamplesOf(target, &samples);
    ApplyTransformSetToArrays(set, &samples.descriptor, &samples.descriptor);
}

// The gamut warning: with flags 5 a one-output Cube keeps each sample's first four values and
// writes its result into the fifth channel. Targets without a fifth channel have no place for
// it.
void RunGamut(kroobject* gamut, kroobject* target) {
    // A tag without a usable gamut Cube is no error: the function returns and the fifth channel
    // keeps what it held.
    if (gamut->typeId != kCubeTypeId || gamut->lockedData == nullptr ||
        gamut->evaluateBuffers == nullptr)
        return;
    ObjectArrays samples;
    SamplesOf(target, &samples);
    // A Table made by CreateSamplingTarget has four responses and stops here, while its Table4d
    // has five and goes on.
    if (samples.descriptor.channels != 5) return;
    EvaluateObjectBuffers(gamut, 5, &samples.descriptor, &samples.descriptor);
}

// Point function for ApplyPointFunctionPtr; p is the SamplingRequest whose adaptationGains were
// computed just before the call. The inputs are copied to the outputs first because the adaptation
// works in place on the first three; the fourth value passes through unchanged.
void AdaptSampleWhite(float c1, float c2, float c3, float c4, float* o1, float* o2, float* o3,
                      float* o4, void* p) {
    const auto* request = static_cast<const SamplingRequest*>(p);
    *o1 = c1;
    *o2 = c2;
    *o3 = c3;
    *o4 = c4;
    AdaptWhitePointInPlace(request->adaptationGains[0], request->adaptationGains[1],
                           request->adaptationGains[2], o1, o2, o3);
}

// Overwrites the request's white and black with the tag's own. In the PCS2PCS branch the caller's
// white is an input to the adaptation gains, so this must come after they are computed.
void ReturnPoints(const ColorTagData* d, SamplingRequest* request) {
    std::copy(d->whitePoint, d->whitePoint + 3, request->white);
    std::copy(d->blackPoint, d->blackPoint + 3, request->black);
}

// The per-channel parameters travel as 32-bit words, so maximum and gamma are the bit patterns of
// floats, packed by ApplyGammaToArrays and turned back here. They are not integer values:
// converting them numerically would give wrong curves.
void ApplyGammaCurve(float x, float* out, uint32_t maximum, uint32_t gamma) {
    *out = float(ApplyGamma(x, std::bit_cast<float>(maximum), std::bit_cast<float>(gamma)));
}

// A set's curves over the samples: a one-entry Table is a gamma per channel, a longer one its
// own evaluation; curves without entries are skipped.
void RunCurves(kroobject* curves, ArrayDescriptor* samples) {
    if (curves->typeId == 0 || curves->lockedData == nullptr) return;
    if (curves->typeId == kTableTypeId) {
        const int32_t length = TableDataOf(curves)->arraylength;
        if (length <= 0) return;
        // With a single entry there is nothing to interpolate: stimulusArrays[c][0] is the
        // exponent for channel c, not a curve point.
        if (length == 1) {
            ApplyGammaToArrays(curves, samples);
            return;
        }
    }
    EvaluateObjectBuffers(curves, 0, samples, samples);
}

// Gives 0 for an empty or unlocked handle, so callers need not test it first.
uint32_t FifthResponseCode(kroobject* object) {
    if (object->typeId == 0 || object->lockedData == nullptr) return 0;
    return LockedInfoOf(object)->responseCodes[kColorInfoSpaceCode];
}

// Does the sampling proper, inside the error frame set up by SampleColorTag. Each branch changes
// the target's samples in place and then updates its response codes, so the order of the steps
// matters: every step reads what the one before left in the samples, the codes and the ranges.
void SampleInFrame(kroobject* target, kroobject* tag, SamplingRequest* request,
                   LibraryContext* context) {
    ColorTagData* d = ColorTagDataOf(tag);
    ProgressPhase phase;
    BeginProgress(&phase, 10, context);
    const uint32_t code = request->directionCode;
    // One choice serves the whole run: whether the forward model stands in for the transform sets,
    // and which pre- and post-variant tables go with the requested code.
    const VariantChoice choice = ChooseColorTagVariant(d, code);
    const bool model = choice.usesModel;
    const int32_t flag = choice.methodFlag;
    // An empty handle is filled here: with a copy of the book for a ColorBook tag, otherwise with
    // a grid in the tag's signal space. A target the caller supplies is used as it is, with its
    // present responses as the input.
    if (target->typeId == 0) {
        if (d->deviceClass == device_class::kColorBook) {
            // The book's colours are already the result, so no transform runs and the request's
            // white and black are not filled in.
            CopyColorBook(&d->measurements[0], target, context);
            EndProgress(&phase, context);
            return;
        }
        CreateSamplingTarget(d->owner != nullptr ? d->owner : tag, d->signalSpace, 2, target);
    }
    if (!IsSamplingClass(target) || target->lockedData == nullptr)
        RaiseError(kKroErrorBadArgument, context);
    StepProgress(context);
    // The low four bits choose the direction. A code that matches no branch, or a PCS2PCS request
    // without the sets it needs, leaves the sample values unchanged and still ends normally.
    const uint32_t direction = code & 0xF;
    if (direction == direction_code::kSignal2Pcs) {
        // With the model, the set is applied only when the method flag is 0; without it, only when
        // the set has a space. If it is skipped, the samples and their codes stay as they were,
        // but the post-variant still runs.
        if (model ? flag == 0 : d->signal2Pcs.space != 0) {
            ApplyTransformSetToTarget(&d->signal2Pcs, target);
            SetResponseCodes(target, device_class::kSystem,
                             model ? d->pcsSpace : d->signal2Pcs.space);
        }
        StepProgress(context);
        RunVariant(d->postVariants, choice.postVariant, target);
        ReturnPoints(d, request);
    } else if (direction == direction_code::kPcs2Signal) {
        // The samples may arrive in another space, for example Lab from a source tag when this set
        // wants XYZ. They are converted first, since the gamut Cube, the variant and the set all
        // read them as values of this space.
        ConvertResponseColorSpace(target, model ? d->pcsSpace : d->pcs2Signal.space);
        StepProgress(context);
        // Has to run while the first channels still hold PCS values, before the variant and the
        // set replace them; its result waits in the fifth channel.
        RunGamut(&d->gamut, target);
        RunVariant(d->preVariants, choice.preVariant, target);
        // Without a gamut table the tag's own two directions tell what it cannot print.
        const bool roundTrip = NeedsRoundTripWarning(*d, *target, model);
        // The set below overwrites the samples, so the PCS values are copied out first.
        // WriteRoundTripWarning needs them again once the device values are final.
        const std::vector<float> sent = roundTrip ? CapturePcs(target) : std::vector<float>{};
        StepProgress(context);
        if (!model || flag == 0) ApplyTransformSetToTarget(&d->pcs2Signal, target);
        SetDeviceResponseCodes(target, d);
        StepProgress(context);
        ObjectArrays samples;
        SamplesOf(target, &samples);
        SeparateTagColorArray(&samples.descriptor, tag);
        if (roundTrip) WriteRoundTripWarning(tag, target, sent, d->pcs2Signal.space);
    } else if (direction == direction_code::kPcs2Pcs && d->pcs2Pcs.space != 0) {
        ConvertResponseColorSpace(target, d->pcs2Pcs.space);
        StepProgress(context);
        if (d->pcs2Signal.space == cs::kXYZ && (code & 0xff000) != direction_code::kColoriMetric) {
            // Reads the caller's white against the tag's white point and leaves the gains in the
            // request, where AdaptSampleWhite finds them. ReturnPoints replaces request->white at
            // the end of this branch, so the two can't change places.
            ComputeAdaptationGains(request->white[0], request->white[1], request->white[2],
                                   d->whitePoint[0], d->whitePoint[1], d->whitePoint[2],
                                   &request->adaptationGains[0], &request->adaptationGains[1],
                                   &request->adaptationGains[2]);
            ObjectArrays samples;
            SamplesOf(target, &samples);
            ApplyPointFunctionPtr(samples.descriptor, samples.descriptor, AdaptSampleWhite, request,
                                  context);
        }
        StepProgress(context);
        RunVariant(d->postVariants, choice.postVariant, target);
        ApplyTransformSetToTarget(&d->pcs2Pcs, target);
        SetResponseCodes(target, device_class::kSystem, d->pcs2Pcs.space);
        // Here the post-variant's PCS-side table runs after the set, unlike the single colour.
        RunVariant(d->preVariants, choice.postVariant, target);
        ReturnPoints(d, request);
    } else if (direction == direction_code::kPcs2Pcs && d->pcs2Signal.space != 0 &&
               d->signal2Pcs.space != 0) {
        // The device round trip, for proofing.
        ConvertResponseColorSpace(target, model ? d->pcsSpace : d->pcs2Signal.space);
        StepProgress(context);
        RunVariant(d->preVariants, choice.preVariant, target);
        // Only the tag's own sets are applied in this branch: with the model neither of them runs,
        // and the samples change only through the variants and the separation.
        if (!model) ApplyTransformSetToTarget(&d->pcs2Signal, target);
        SetDeviceResponseCodes(target, d);
        {
            ObjectArrays samples;
            SamplesOf(target, &samples);
            SeparateTagColorArray(&samples.descriptor, tag);
        }
        // The samples now hold device values, so the ranges must follow the codes just set. The
        // forward set depends on them: ApplyGammaToArrays takes each channel's maximum from the
        // descriptor, and a maximum left from the PCS would bend the curve wrongly.
        SetDefaultRanges(target);
        StepProgress(context);
        if (!model) {
            ApplyTransformSetToTarget(&d->signal2Pcs, target);
            SetResponseCodes(target, device_class::kSystem, d->signal2Pcs.space);
        }
        // The mask 0xff000 drops the low twelve bits, the direction among them, so only the style
        // part is compared. Unless the selector is 9 or the style is colorimetric, the way back to
        // the PCS uses the relative table.
        uint32_t post = choice.postVariant;
        if (choice.selector != 9 && (post & 0xff000) != direction_code::kColoriMetric)
            post = direction_code::kRelative;
        RunVariant(d->postVariants, post, target);
        // Without the sets nothing has replaced the device codes written above, so the PCS has to
        // be named here.
        if (model) SetResponseCodes(target, device_class::kSystem, d->pcsSpace);
        ReturnPoints(d, request);
    }
    SetDefaultRanges(target);
    EndProgress(&phase, context);
}

// Creates the target itself, so it must be given an empty handle. If the copy fails after
// creation, the half-filled object is released and the error goes on to the caller.
void CopyColorBook(kroobject* book, kroobject* target, LibraryContext* context) {
    if (book->typeId != kNamedColorsClassId || book->lockedData == nullptr)
        RaiseError(kKroErrorBadArgument, context);
    NamedColorsData* from = NamedColorsDataOf(book);
    const int32_t count = from->values.samples;
    AttributeArguments keys;
    keys.Word(kNamedColorCountKey).Int(count).Word(kNamedColorChannelsKey).Int(5);
    AttributeList list = keys.List();
    // A temporary parent that does nothing but carry the context to CreateObject.
    kroobject parent{};
    parent.context = context;
    CreateObject(&parent, kNamedColorsClassId, target, &list);
    RunWithCleanup(
        context,
        [&] {
            NamedColorsData* to = NamedColorsDataOf(target);
            // Replaces the ColorInfo that CreateObject set up, so the copy describes itself
            // exactly as the book does.
            std::memcpy(&to->info, &from->info, sizeof to->info);
            std::memcpy(to->prefix, from->prefix, sizeof to->prefix);
            std::memcpy(to->suffix, from->suffix, sizeof to->suffix);
            // The size relies on the target having been created with the same colour count: for 10
            // colours, 10 * kNamedColorNameSize bytes are written.
            std::memcpy(to->names, from->names, size_t(count) * kNamedColorNameSize);
            CopyArraysScaled(from->values, &to->values, kArrayFloat, 0, context);
        },
        [&] { ReleaseObject(target, context); });
}

} // namespace

// Entry point: checks the handles, then runs SampleInFrame under an error frame. Bad arguments are
// raised before the frame; a failure inside it is raised again from here, so a normal return means
// the sampling finished.
void SampleColorTag(kroobject* target, kroobject* tag, SamplingRequest* request) {
    LibraryContext* context = tag != nullptr ? tag->context : nullptr;
    if (tag == nullptr || target == nullptr || request == nullptr ||
        tag->typeId != kColorTagClassId || ColorTagDataOf(tag) == nullptr)
        RaiseError(kKroErrorBadArgument, context);
    SetContextErrorCode(context, 0);
    if (RunInFrame(context, [&] { SampleInFrame(target, tag, request, context); })) return;
    // A raised error skips the EndProgress calls, so the phases begun inside the frame are still
    // on the stack. They are locals of functions already left, and the stack must not keep them.
    context->progressStack = nullptr;
    int32_t code = ContextErrorCode(context);
    // File errors and unsuitable data met while evaluating are reported as one sampling error;
    // other codes pass through unchanged.
    if (code == kKroErrorFileOpen || code == kKroErrorReadPastEnd || code == kKroErrorNotSuitable)
        code = kKroErrorSamplingData;
    RaiseError(code, context);
}

// Builds the identity object a direction is sampled over, its responses starting as the signal
// values themselves. Selector 3 gives a Table of 256 entries, 0, 1, 2 and 4 give a Table4d grid.
// Any other selector leaves the handle initialised but empty and raises nothing, so callers must
// check for that.
void CreateSamplingTarget(kroobject* parent, uint32_t space, int32_t selector, kroobject* target) {
    InitObject(parent, target, 0);
    if (selector < 0 || selector > 4) return;
    if (selector == 3) {
        const int32_t k = space == cs::kGray                               ? 1
                          : space == cs::kCMYK || space == cs::kHexaChrome ? 4
                                                                           : 3;
        AttributeArguments keys;
        keys.Word(kTableStimulusDimensionKey)
            .Int(k)
            .Word(kTableResponseDimensionKey)
            .Int(4)
            .Word(kTableArraylengthKey)
            .Int(256);
        AttributeList list = keys.List();
        CreateObject(parent, kTableTypeId, target, &list);
        TableData* t = TableDataOf(target);
        for (int32_t c = 0; c < k; ++c) {
            t->stimulusMinima[c] = 0;
            t->stimulusMaxima[c] = 100;
        }
        for (int32_t c = 0; c < 4; ++c) {
            t->responseMinima[c] = 0;
            t->responseMaxima[c] = 100;
        }
        // Chooses the channels that get a ramp: 0 to 2 for RGB and CMY, lightness alone for Lab,
        // black alone for CMYK. A space not listed keeps -1, and the loop below then fills
        // nothing.
        int32_t from = -1;
        int32_t to = -1;
        switch (space) {
        case cs::kGray:
        case cs::kLab:
            from = to = 0;
            break;
        case cs::kRGB:
        case cs::kCMY:
            from = 0;
            to = 2;
            break;
        case cs::kCMYK:
        case cs::kHexaChrome:
            from = to = 3;
            break;
        default:
            break;
        }
        for (int32_t c = from; c >= 0 && c <= to; ++c)
            for (int32_t i = 0; i < 256; ++i) {
                // Dividing by 2.56 maps 256 steps onto the percent scale: entry 128 gives 50 and
                // entry 255 gives 99.61, so the ramp stops just short of the maximum of 100.
                t->stimulusArrays[c][i] = float(i) / 2.56f;
                t->responseArrays[c][i] = float(i) / 2.56f;
            }
    } else {
        // RGB nodes are not evenly spaced: they step by 1 from 0 to 11, then widen to steps of 17
        // between 66 and 100, which puts most of the precision near black.
        static constexpr int32_t kRgbNodes[33] = {
            0,  1,  2,  3,  4,   5,   6,   7,   8,   9,   10,  11,  13,  16,  20,  25, 32,
            41, 52, 66, 83, 100, 115, 130, 145, 160, 175, 190, 205, 220, 232, 244, 255};
        const bool four = space == cs::kCMYK || space == cs::kHexaChrome;
        const int32_t axes = four ? 4 : 3;
        // Four axes take 17 nodes each, 83521 in all, and three axes take 33, or 35937. The fourth
        // count of 1 keeps the unused axis harmless in that product.
        const int32_t nodes = four ? 17 : 33;
        AttributeArguments keys;
        keys.Word(kTable4dStimulusDimensionKey)
            .Int(axes)
            .Word(kTable4dResponseDimensionKey)
            .Int(5)
            .Word(kTable4dStimuliNumbersKey)
            .Int(nodes)
            .Int(nodes)
            .Int(nodes)
            .Int(four ? nodes : 1);
        AttributeList list = keys.List();
        CreateObject(parent, kTable4dTypeId, target, &list);
        Table4dData* t = Table4dDataOf(target);
        for (int32_t a = 0; a < axes; ++a)
            for (int32_t i = 0; i < nodes; ++i) {
                int32_t v = 0;
                // Even steps would end at 256, so the last node is held at 255: 16 * 16 and 8 * 32
                // both become 255. The first two HexaChrome axes are signed and run from -255
                // through 0 at node 8 (-256 + 32 * 8) to 255.
                if (space == cs::kRGB)
                    v = kRgbNodes[i];
                else if (space == cs::kHexaChrome && a < 2)
                    v = i == 0 ? -255 : i == nodes - 1 ? 255 : -256 + 32 * i;
                else if (four)
                    v = std::min(16 * i, 255);
                else
                    v = std::min(8 * i, 255);
                t->indexArrays[a][i] = v;
            }
        for (int32_t c = 0; c < 5; ++c) {
            t->responseMinima[c] = 0;
            t->responseMaxima[c] = 100;
        }
        uint32_t walkSpace = space;
        // The walk visits the nodes that the axes define, so the index arrays must be complete
        // before it starts.
        WalkTable4dGrid(target, DecodeSignalNode, &walkSpace);
    }
    ColorInfo* info = LockedInfoOf(target);
    // A Table keeps its 0..100 stimulus ranges: only its response side names the space.
    if (target->typeId == kTable4dTypeId) info->stimulusCodes[kColorInfoSpaceCode] = space;
    info->responseCodes[kColorInfoSpaceCode] = space;
    StampTarget(target);
    // Comes after the space codes are written, because the call gets nothing but the target to
    // tell it which ranges fit.
    SetDefaultRanges(target);
}

// Runs a set in the fixed order input curves, matrix, grid, output curves, skipping members that
// are empty. When in and out differ, the data is copied first and each stage then works in place
// on out, so in stays unchanged.
void ApplyTransformSetToArrays(TransformSet* set, ArrayDescriptor* in, ArrayDescriptor* out) {
    // A Cube stands for the whole set: it evaluates from in to out by itself, and the set's curves
    // and matrix are not used.
    if (set->grid.typeId == kCubeTypeId) {
        EvaluateObjectBuffers(&set->grid, 0, in, out);
        SetRangesOfSpace(out, set->space);
        return;
    }
    LibraryContext* context = set->grid.context;
    // Takes the context from whichever member has one, the last found winning. If none has, the
    // stages still run, only without progress reports.
    for (kroobject* h : {&set->inputCurves, &set->matrix, &set->grid, &set->outputCurves})
        if (h->context != nullptr) context = h->context;
    if (in != out) CopyArrays(*in, out, context);
    ProgressPhase phase;
    if (context != nullptr) BeginProgress(&phase, 4, context);
    RunCurves(&set->inputCurves, out);
    if (context != nullptr) StepProgress(context);
    if (set->matrix.typeId != 0 && set->matrix.lockedData != nullptr)
        EvaluateObjectBuffers(&set->matrix, 0, out, out);
    if (context != nullptr) StepProgress(context);
    if (set->grid.typeId != 0 && set->grid.lockedData != nullptr)
        EvaluateObjectBuffers(&set->grid, 0, out, out);
    if (context != nullptr) StepProgress(context);
    if (set->outputCurves.typeId != 0 && set->outputCurves.lockedData != nullptr) {
        // Must come before the curves: a gamma curve scales by the channel maximum, which has to
        // be that of the space the curves deliver, not the one the grid left behind.
        SetRangesOfSpace(out, FifthResponseCode(&set->outputCurves));
        RunCurves(&set->outputCurves, out);
    }
    if (context != nullptr) EndProgress(&phase, context);
}

// Applies one exponent per channel, to no more than the first four channels. Five-channel samples
// with a three-channel table give n = 3, so the fourth and fifth channels, the gamut result among
// them, are left alone.
void ApplyGammaToArrays(kroobject* table, ArrayDescriptor* d) {
    TableData* t = TableDataOf(table);
    const int32_t channels = d->channels;
    const int32_t n = std::min({channels, t->stimulusDimension, 4});
    if (n <= 0) return;
    uint32_t maxima[4] = {};
    uint32_t gammas[4] = {};
    for (int32_t c = 0; c < n; ++c) {
        maxima[c] = std::bit_cast<uint32_t>(d->maxima[c]);
        gammas[c] = std::bit_cast<uint32_t>(t->stimulusArrays[c][0]);
    }
    // The descriptor is narrowed for the call and belongs to the caller, so its channel count is
    // put back both on success and when the call raises an error.
    d->channels = n;
    RunWithCleanup(
        table->context,
        [&] { ApplyChannelFunction(*d, *d, ApplyGammaCurve, maxima, gammas, table->context); },
        [&] { d->channels = channels; });
    d->channels = channels;
}

// Gives the first channels the numeric range of a space, for example 0 to 100 and twice -128 to
// 127 for Lab. An unknown space changes nothing, and neither does a descriptor without range
// arrays.
void SetRangesOfSpace(ArrayDescriptor* d, uint32_t space) {
    float lo[4] = {};
    float hi[4] = {};
    int32_t n = 0;
    switch (space) {
    case cs::kGray:
        n = 1;
        hi[0] = 100;
        break;
    case cs::kRGB:
    case cs::kCMY:
        n = 3;
        hi[0] = hi[1] = hi[2] = 100;
        break;
    case cs::kCMYK:
        n = 4;
        hi[0] = hi[1] = hi[2] = hi[3] = 100;
        break;
    case cs::kXYZ:
        n = 3;
        hi[0] = hi[1] = hi[2] = 2;
        break;
    case cs::kLab:
    case cs::kLuv:
    case cs::kAtd:
        n = 3;
        lo[1] = lo[2] = -128;
        hi[0] = 100;
        hi[1] = hi[2] = 127;
        break;
    case cs::kHexaChrome:
        n = 4;
        lo[0] = lo[1] = -100;
        hi[0] = hi[1] = hi[2] = hi[3] = 100;
        break;
    default:
        return;
    }
    if (d->minima == nullptr || d->maxima == nullptr) return;
    // Bounded by both counts: CMYK on a three-channel descriptor sets three ranges, and a fifth
    // channel is never touched, since n is at most 4.
    for (int32_t c = 0; c < std::min(n, d->channels); ++c) {
        d->minima[c] = lo[c];
        d->maxima[c] = hi[c];
    }
}

// Samples the source from signal to PCS and then the destination from PCS to signal over the same
// target, so each node ends with the destination's device values for a source signal. Returns 0 on
// success; failures are raised, not returned.
int32_t LinkColorTags(kroobject* source, kroobject* destination, kroobject* target) {
    LibraryContext* context = source != nullptr ? source->context : nullptr;
    if (source == nullptr || destination == nullptr || target == nullptr ||
        source->typeId != kColorTagClassId || destination->typeId != kColorTagClassId ||
        (target->typeId != 0 && !IsSamplingClass(target)))
        RaiseError(kKroErrorBadArgument, context);
    RequireColorTagTables(source);
    RequireColorTagTables(destination);
    SetContextErrorCode(context, 0);
    ColorInfo emptySource{};
    ColorInfo emptyDestination{};
    ColorTagData* s = ColorTagDataOf(source);
    ColorTagData* d = ColorTagDataOf(destination);
    ColorInfo* S = s->tagInfo != nullptr ? s->tagInfo : &emptySource;
    ColorInfo* D = d->tagInfo != nullptr ? d->tagInfo : &emptyDestination;
    bool reversedS = false;
    bool reversedD = false;
    // S and D can point into the tags themselves, so a reversal changes the caller's objects and
    // must be taken back on both paths by reversing again. Clearing the flags keeps a second call,
    // after an error late in the frame, from turning them round once more.
    auto undo = [&] {
        if (reversedS) ReverseColorInfo(S, S, 0, nullptr);
        if (reversedD) ReverseColorInfo(D, D, 0, nullptr);
        reversedS = reversedD = false;
    };
    const bool done = RunInFrame(context, [&] {
        ProgressPhase phase;
        BeginProgress(&phase, 2, context);
        SamplingRequest request{};
        request.directionCode = s->renderStyle | direction_code::kSignal2Pcs;
        // An empty target becomes a grid in the source's signal space here. The second call finds
        // it filled and goes on from its PCS responses, so the two calls can't be swapped.
        SampleColorTag(target, source, &request);
        StepProgress(context);
        request.directionCode = d->renderStyle | direction_code::kPcs2Signal;
        SampleColorTag(target, destination, &request);
        if (D->throughCodes[kColorInfoClassCode] == 0 &&
            S->stimulusCodes[kColorInfoClassCode] != device_class::kPrinter) {
            ReverseColorInfo(S, S, 0, nullptr);
            reversedS = true;
        }
        if (D->stimulusCodes[kColorInfoClassCode] == device_class::kPrinter) {
            ReverseColorInfo(D, D, 0, nullptr);
            reversedD = true;
        }
        ColorInfo* info = LockedInfoOf(target);
        ChainColorInfo(S, D, info, context->identification);
        // These fields are written after ChainColorInfo so that they replace whatever it put
        // there, and before undo, while D is still in the form that was chained.
        CopyFieldText(info->throughName, sizeof info->throughName, D->throughName);
        CopyFieldText(info->objectVersion, sizeof info->objectVersion, kLibraryObjectVersion);
        CopyFieldText(info->comment, sizeof info->comment, nullptr);
        std::copy(D->throughCodes, D->throughCodes + kColorInfoCodeCount, info->throughCodes);
        info->dateCode = ToDateCode(std::time(nullptr));
        info->generalCodes[kColorInfoGroupValueCode] = kLinkGeneralCode;
        undo();
        EndProgress(&phase, context);
    });
    if (done) return 0;
    undo();
    context->progressStack = nullptr;
    RaiseError(ContextErrorCode(context), context);
}

// Rewrites the nodes where the first three inks are at their first index, so that pure black input
// gives pure black output in percent. Applies only to float CMYK to CMYK tables; others return
// unchanged.
void ScaleInkAxisToPercent(kroobject* table4d) {
    if (table4d->typeId != kTable4dTypeId || table4d->lockedData == nullptr ||
        table4d->flags != kTable4dFloat)
        return;
    Table4dData* t = Table4dDataOf(table4d);
    if (t->info.stimulusCodes[kColorInfoSpaceCode] != cs::kCMYK ||
        t->info.responseCodes[kColorInfoSpaceCode] != cs::kCMYK)
        return;
    if (t->stimulusDimension < 4 || t->responseDimension < 4) return;
    const int32_t n = t->stimuliNumbers[3];
    if (n < 1) return;
    const int32_t* index = t->indexArrays[3];
    const float last = float(index[n - 1]);
    // An axis that ends at 0 has no scale to take.
    if (last == 0) return;
    for (int32_t k = 0; k < n; ++k) {
        const int32_t at[4] = {0, 0, 0, k};
        const int64_t node = Table4dNodeIndex(*t, at);
        t->dataArrays[0][node] = 0;
        t->dataArrays[1][node] = 0;
        t->dataArrays[2][node] = 0;
        // Scales by the axis's own last index: on an axis ending at 255, index 128 gives 50.2 and
        // the last node gives exactly 100.
        t->dataArrays[3][node] = float(index[k]) * 100.0f / last;
    }
}

// Replaces each stimulus entry of an unpacked Table with a neutral one. The case is chosen by the
// response space code, since CreateSamplingTarget names a Table's space on that side only. Tables
// with too few channels or another space stay as they are.
void NeutralizeTableStimulus(kroobject* table) {
    if (table->typeId != kTableTypeId || table->lockedData == nullptr ||
        TableIsPacked(table->flags))
        return;
    TableData* t = TableDataOf(table);
    float* const* a = t->stimulusArrays;
    const int32_t n = t->arraylength;
    const int32_t channels = t->stimulusDimension;
    switch (t->info.responseCodes[kColorInfoSpaceCode]) {
    case cs::kLab:
    case cs::kLuv:
        if (channels < 3) return;
        for (int32_t i = 0; i < n; ++i)
            a[1][i] = a[2][i] = 0;
        break;
    case cs::kCMYK:
        if (channels < 4) return;
        for (int32_t i = 0; i < n; ++i) {
            // The mean must be taken before the other three inks are cleared: 40, 20, 30 and 10
            // become 0, 0, 0 and 25.
            a[3][i] = (a[0][i] + a[1][i] + a[2][i] + a[3][i]) / 4;
            a[0][i] = a[1][i] = a[2][i] = 0;
        }
        break;
    case cs::kRGB:
    case cs::kCMY:
    case cs::kXYZ:
        if (channels < 3) return;
        for (int32_t i = 0; i < n; ++i)
            a[0][i] = a[2][i] = a[1][i];
        break;
    default:
        break;
    }
}

} // namespace kro

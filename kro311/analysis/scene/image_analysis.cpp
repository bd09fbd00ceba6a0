// AnalyzeImage: the page reduced to 8 bits, its work images filled, the gradient test, the
// background mask from histogram selections, and the stages that find and classify regions.
#include "kro311/analysis/scene/image_analysis.h"

#include <algorithm>
#include <cstring>

#include "kro311/analysis/histograms/histogram2.h"
#include "kro311/analysis/scene/scene_stages.h"
#include "kro311/core/image/color_space.h"
#include "kro311/core/image/image_pair.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/finite_arguments.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/filters/filter.h"
#include "kro311/filters/filter_kinds.h"

namespace kro {

namespace {

using namespace analysis_option;

// Runs the whole page analysis from argument checks to classified regions. AnalyzeImage validates
// and normalises the options, makes an 8-bit copy of deeper pages and hands an AnalysisRun to
// RunAnalysis, which fills the work images and decides between document and photographs. Documents
// go to SegmentScene; photographs go through gradients, histogram selections and the background
// mask to outline tracing. The level image is shared by these stages and ends up holding the mask,
// so whatever needs grey levels must run before the mask is composed. Results and some adjusted
// flags are written to the caller's parameters.
constexpr int32_t kQuantizeMix = 2;
constexpr int32_t kQuantizeDepth = 3;

// A handle released on every way out of the analysis.
struct AnalysisHandle {
    kroobject object{};
    ~AnalysisHandle() {
        // typeId 0 is the state a handle starts in, so one that was never filled is left alone.
        if (object.typeId != 0) ReleaseObject(&object, object.context);
    }
};

// The region must be non-empty and every line it reads must lie within its line stride.
void CheckInputLayout(const ImageBufferDescriptor& image, LibraryContext* context) {
    const int32_t w = image.regionWidth, h = image.regionHeight;
    const int32_t channels = image.channelCount;
    if (w < 1 || h < 1 || channels < 1 || channels > kImageMaxChannels)
        RaiseError(kKroErrorBadArgument, context, Refusal::kAnalysisImageShape);
    const int32_t bits = image.channel[0].bits;
    if (bits != 8 && (bits < 9 || bits > 16)) RaiseError(kKroErrorLayoutUnsupported, context);
    const int64_t sample = bits > 8 ? 2 : 1;
    // Planar images have one record per channel; interleaved ones share record 0 and differ by
    // channelOffset.
    const int32_t records = image.planar != 0 ? channels : 1;
    for (int32_t k = 0; k < records; ++k) {
        const ImageChannel& record = image.channel[k];
        if (record.data == nullptr)
            RaiseError(kKroErrorBadArgument, context, Refusal::kAnalysisNoPixels);
        if (record.pixelStride < sample || record.lineStride < 0)
            RaiseError(kKroErrorBadArgument, context, Refusal::kAnalysisStrideTooSmall);

        // The bytes from a line's first sample to the end of its last one, computed in 64 bits so
        // that a wide line cannot overflow. A planar 8-bit line of 100 pixels at stride 1 reaches
        // 99 + 1 = 100.
        int64_t reach = int64_t(w - 1) * record.pixelStride + sample;
        if (image.planar == 0) {
            for (int32_t c = 0; c < channels; ++c) {
                const int64_t offset = image.channelOffset[c];
                if (offset < 0 || offset + sample > record.pixelStride)
                    RaiseError(kKroErrorBadArgument, context, Refusal::kAnalysisOffsetPastPixel);
            }
            // Interleaved lines count the last pixel in full: 100 pixels of 3 bytes reach 300.
            reach = int64_t(w - 1) * record.pixelStride + record.pixelStride;
        }
        // A single line has no next one to run into, so its stride does not matter.
        if (h > 1 && record.lineStride < reach)
            RaiseError(kKroErrorBadArgument, context, Refusal::kAnalysisLinePastStride);
    }
}

} // namespace

void ReduceTo8Bit(kroobject* library, const ImageBufferDescriptor& input, ReducedImage* out) {
    LibraryContext* context = library->context;
    const int32_t n = input.channelCount, w = input.regionWidth, h = input.regionHeight;
    out->pixels.assign(size_t(n) * size_t(w) * size_t(h), 0);
    ImageBufferDescriptor& d = out->image;
    // The descriptor points into out->pixels, so the image is valid only while that vector lives
    // and is not resized.
    d = Interleaved8BitLike(input, w, h, n, out->pixels.data());
    AnalysisHandle filter;
    // The leading 9 counts the arguments after it, as in the other CreateObjectKeys calls here; it
    // must change when a key is added.
    CreateObjectKeys(9, library, kFilterTypeId, &filter.object, kFilterTypeKey, kKroFilterQuantize,
                     kFilterQuantTypeKey, kQuantizeDepth, kFilterQuantParameterKey, 1.0);
    if (filter.object.typeId != kFilterTypeId) RaiseError(kKroErrorNoMemory, context);
    // Preparing takes a descriptor it may write to, so it gets a copy and the caller's image stays
    // const.
    ImageBufferDescriptor source = input;
    PrepareFilterOrRaise(&filter.object, &source, context);
    const int32_t applied = ApplyFilter(&filter.object, &source, &d);
    // The filter is released before its result is examined, so a failed run gives it back too.
    ReleaseFilter(&filter.object);
    if (applied < 0) RaiseError(kKroErrorNoDataBlock, context);
    // Set again after the filter, which had write access to the descriptor; later stages rely on
    // the full height.
    d.regionHeight = h;
}

namespace {

// The luminance 77 R + 151 G + 28 B (of 256) through the channel-mixing quantiser.
void ConvertToGrayByWeights(kroobject* library, const ImageBufferDescriptor& input,
                            ImageBufferDescriptor& levels) {
    LibraryContext* context = library->context;
    float weights[3] = {77.0f / 255.0f, 151.0f / 255.0f, 28.0f / 255.0f};
    AnalysisHandle filter;
    CreateObjectKeys(10, library, kFilterTypeId, &filter.object, kFilterTypeKey, kKroFilterQuantize,
                     kFilterQuantTypeKey, kQuantizeMix, kFilterQuantWeightsKey, 3, weights);
    if (filter.object.typeId != kFilterTypeId) RaiseError(kKroErrorNoMemory, context);
    ImageBufferDescriptor source = input;
    PrepareFilterOrRaise(&filter.object, &source, context);
    // A copy of the descriptor over the same pixels: the samples land in the level image while the
    // caller's view keeps its fields.
    ImageBufferDescriptor target = levels;
    const int32_t applied = ApplyFilter(&filter.object, &source, &target);
    const int32_t released = ReleaseFilter(&filter.object);
    if (applied < 0 || released < 0) RaiseError(kKroErrorNoDataBlock, context);
}

// Everything one run holds; the vectors and handles go on every way out.
struct AnalysisRun {
    kroobject* library = nullptr;
    ImageAnalysisParameters* parameters = nullptr;
    // May point at reduced.image of this same object, so a run must not be copied or moved once
    // that is set.
    const ImageBufferDescriptor* input = nullptr; // the caller's page or its 8-bit copy
    ReducedImage reduced;
    // Each has a view of the page's size and a bordered descriptor around it. Codes are made for
    // colour runs only, and levels turns into the background mask during photograph detection.
    WorkImage levels, codes, gradients;
    // True for 3-channel pages when both region detection and the use of colour are asked for;
    // rgb3 alone describes the layout.
    bool color = false;
    bool rgb3 = false;
    bool isDocument = false;
    int32_t mode = 0;
};

void FillLevelsAndCodes(AnalysisRun& run) {
    ImageAnalysisParameters& p = *run.parameters;
    // About one percent of the height, rounded, plus one: 1000 lines give 1050 / 100 + 1 = 11.
    const int32_t rows = (run.levels.bordered.regionHeight + 50) / 100 + 1;
    if (!run.color) {
        if (run.rgb3)
            ConvertToGrayByWeights(run.library, *run.input, run.levels.view);
        else
            CopyFirstChannel(*run.input, run.levels.view);
        // The border is filled from the finished levels, since the Sobel sums read one pixel
        // beyond the view.
        ReplicateBorder(run.levels.bordered);
        if (p.cleanTopEdge == 1) CleanTopEdge(run.levels.bordered, nullptr, rows);
        return;
    }
    ClassifyColorPixels(*run.input, run.codes.view, run.levels.view, run.mode == 1);
    ReplicateBorder(run.levels.bordered);
    ReplicateBorder(run.codes.bordered);
    // On colour pages mode 1 leaves the top edge alone; the grey branch above does not look at the
    // mode.
    if (p.cleanTopEdge == 1 && run.mode == 0)
        CleanTopEdge(run.levels.bordered, &run.codes.bordered, rows);
}

// A Histogram2 of a work image's interior; its count Table stays with the handle.
kroobject* CountWorkImage(kroobject* library, WorkImage& image, AnalysisHandle& histogram) {
    CreateObjectKeys(5, library, kHistogram2TypeId, &histogram.object, kHistogramImageKey,
                     &image.view);
    if (histogram.object.typeId != kHistogram2TypeId)
        RaiseError(kKroErrorNoMemory, library->context);
    AccumulateImageHistograms(&histogram.object, &image.view);
    return &RequireHistogram2(&histogram.object, library->context).countTable;
}

// The level and code selections (mode 0 by peaks, mode 1 by gamma).
void SelectBackgroundBins(AnalysisRun& run, SelectionMask levelMask, SelectionMask codeMask) {
    ImageAnalysisParameters& p = *run.parameters;
    // Both handles live to the end of the function because the Table pointers refer into their
    // objects, and the level Table is used once more in the last step.
    AnalysisHandle levelHistogram, codeHistogram;
    kroobject* levelTable = CountWorkImage(run.library, run.levels, levelHistogram);
    kroobject* codeTable =
        run.color ? CountWorkImage(run.library, run.codes, codeHistogram) : nullptr;
    if (run.mode == 0) {
        const bool given = (p.flags & kLevelRangeGiven) != 0;
        // A given range becomes an explicit run that leaves out its high end: 180 to 240 is lo 180
        // and len 60, bins 180..239. Equal ends make len 0, which asks for the dominant run just
        // as no range does.
        SelectHistogramRange(levelTable, kSelectLevels, given ? int16_t(p.levelRangeLow) : 0,
                             given ? int16_t(p.levelRangeHigh - p.levelRangeLow) : 0, 15, 63, -1, 5,
                             levelMask);
    } else {
        SelectLevelsByGamma(levelTable, kSelectLevels, 20, 50, p.gamma, levelMask);
    }
    if (run.color) {
        if (run.mode == 0) {
            const bool given = (p.flags & kCodeRangeGiven) != 0;
            // Codes use narrower peaks than levels, 4 to 22 against 15 to 63. Without a given
            // range, ref 76 settles unclear cases for the neutral codes.
            SelectHistogramRange(codeTable, kSelectCodes, given ? int16_t(p.codeRangeLow) : 0,
                                 given ? int16_t(p.codeRangeHigh - p.codeRangeLow) : 0, 4, 22,
                                 given ? -1 : kFirstHueCode, 3, codeMask);
        } else {
            SelectLevelsByGamma(codeTable, kSelectCodes, 20, 50, p.gamma, codeMask);
        }
    }
    // May clear the histogram flag in the caller's parameters. It is tried only with both masks
    // on, so the gradient mask is still there to work with.
    if (run.mode == 0 && (p.flags & kMaskByHistograms) != 0 && (p.flags & kMaskByGradients) != 0)
        CheckBrightShare(levelTable, &p.flags);
}

// Histogram masks, the background mask and the outline tracing of a page of photographs; false
// when too little background was found to look for regions.
bool DetectPhotographs(AnalysisRun& run) {
    ImageAnalysisParameters& p = *run.parameters;
    SelectionMask levelMask = {}, codeMask = {};
    SelectBackgroundBins(run, levelMask, codeMask);
    // Built after SelectBackgroundBins because that call can change p.flags.
    const MaskSources sources{levelMask,
                              codeMask,
                              run.color ? &run.codes.view : nullptr,
                              &run.gradients.view,
                              run.color,
                              run.mode,
                              (p.flags & kMaskByHistograms) != 0,
                              (p.flags & kMaskByGradients) != 0};
    // From here on the level view holds mask values instead of grey levels. Too small a share ends
    // the detection with no regions.
    if (ComposeBackgroundMask(run.levels.view, sources) < kLeastBackgroundShare) {
        p.regionCount = 0;
        return false;
    }
    if ((p.flags & kCleanMaskNoise) != 0) CleanMaskNoise(run.levels.view);
    // The frame goes on after the clean-up and before the tracing, so that the outlines are traced
    // with background all round the page.
    SetFrame(run.levels.bordered, kBackgroundFrame, 1);
    TraceObjectOutlines(run.library, run.levels.bordered, &p);
    if ((p.flags & kMatchSizes) != 0) MatchReferenceSizes(run.library, *run.input, &p);
    return true;
}

// The shortest side of a page that has pixels inside its outer ones.
constexpr int32_t kLeastSideWithInside = 3;

// Without a region found, one covering the page inside its outer pixels is classified.
void ClassifyRegions(AnalysisRun& run) {
    ImageAnalysisParameters& p = *run.parameters;
    // Regions found earlier, or supplied by the caller when detection is off, are classified as
    // they are.
    if (p.regionCount == 0) {
        SceneRegion& region = p.regions[0];
        region.skip = run.isDocument ? 1 : 0;
        // A page under 3 pixels a side has no inside: the region is the whole page.
        const int32_t w = run.input->regionWidth, h = run.input->regionHeight;
        // A page of 100 by 80 gets left 1, top 1, right 98 and bottom 78; one of 2 by 5 gets 0, 0,
        // 2 and 5.
        const bool inside = w >= kLeastSideWithInside && h >= kLeastSideWithInside;
        region.left = inside ? 1 : 0;
        region.top = inside ? 1 : 0;
        region.right = inside ? w - 2 : w;
        region.bottom = inside ? h - 2 : h;
        region.angle = 0.0f;
        p.regionCount = 1;
    }
    ExtractSceneFeatures(run.library, *run.input, &p, run.mode);
}

// The text-line test decides unless the mode bits do; a page without text lets boxes merge.
bool DecideDocument(AnalysisRun& run) {
    ImageAnalysisParameters& p = *run.parameters;
    // The photograph bit is tested first, but NormalizeAnalysisOptions has already cleared the
    // bits if both were set.
    if ((p.modeBits & kPhotographs) != 0) return false;
    if ((p.modeBits & kDocument) != 0) return true;
    // Needs real grey levels, so it must run before the mask replaces them.
    if (DetectTextLines(run.library, run.levels.view) != 0) return true;
    p.flags |= kMergeBoxes;
    return false;
}

// The gradient classes; true when the page is too busy for regions.
bool MeasureGradients(AnalysisRun& run) {
    // Colour pages in mode 0 are measured on their codes; grey pages and mode 1 on the levels.
    const bool fromLevels = !run.color || run.mode == 1;
    float busy = 0.0f;
    MeasureGradientTexture(fromLevels ? run.levels.view : run.codes.view, run.gradients.view, &busy,
                           run.mode, run.library);
    ReplicateBorder(run.gradients.bordered);
    return busy > kBusyLimit;
}

// The stages a host sees as progress steps: the 8-bit copy, the work images, the document
// test, the gradients, the regions, their classes. Each step polls the cancel callback.
constexpr int32_t kAnalysisStages = 6;

// Makes five of the six progress steps; the first was taken by AnalyzeImage. A page that is too
// busy, or has too little background, returns early with fewer steps, no regions and no
// classification.
void RunAnalysis(AnalysisRun& run) {
    ImageAnalysisParameters& p = *run.parameters;
    LibraryContext* context = run.library->context;
    const int32_t w = run.input->regionWidth, h = run.input->regionHeight;
    MakeWorkImage(*run.input, w, h, &run.levels);
    if (run.color) MakeWorkImage(*run.input, w, h, &run.codes);
    MakeWorkImage(*run.input, w, h, &run.gradients);
    FillLevelsAndCodes(run);
    StepProgress(context);
    run.isDocument = DecideDocument(run);
    StepProgress(context);
    // The order of the conditions matters: the gradients are neither computed for documents nor
    // without the gradient flag, and such pages are never called busy.
    const bool busy = !run.isDocument && (p.flags & kMaskByGradients) != 0 && MeasureGradients(run);
    StepProgress(context);
    if (busy) {
        p.regionCount = 0;
        return;
    }
    // Comes after the gradients were measured and before the histograms are counted, so the change
    // reaches the selections but not the gradient classes.
    if (run.mode == 1 && run.color) NeutralizeHueBand(run.levels.view, run.codes.view);
    if ((p.flags & kDetectRegions) != 0) {
        if (run.isDocument)
            SegmentScene(run.library, run.levels.view, &p);
        else if (!DetectPhotographs(run))
            return;
    }
    StepProgress(context);
    if ((p.flags & kClassifyRegions) != 0) ClassifyRegions(run);
    StepProgress(context);
}

} // namespace

void NormalizeAnalysisOptions(ImageAnalysisParameters* p) {
    constexpr double kLeastGamma = 0.1, kMostGamma = 3.0;
    // Contradictory bits cancel out and leave the decision to the text-line test.
    if ((p->modeBits & kPhotographs) != 0 && (p->modeBits & kDocument) != 0) p->modeBits = 0;
    const uint32_t bothMasks = kMaskByHistograms | kMaskByGradients;
    // Mode 1 is defined for photographs with both masks, so it overrides the caller's choice. In
    // mode 0 both masks are the default when neither is set.
    if (p->analysisMode == 1) {
        p->modeBits = kPhotographs;
        p->flags |= bothMasks;
    } else if ((p->flags & bothMasks) == 0) {
        p->flags |= bothMasks;
    }
    // The negated range test also turns NaN into gamma 1.
    if ((p->flags & kGammaGiven) == 0 || !(p->gamma >= kLeastGamma && p->gamma <= kMostGamma))
        p->gamma = 1.0;
}

void AnalyzeImage(kroobject* library, ImageAnalysisParameters* parameters,
                  const ImageBufferDescriptor* image) {
    LibraryContext* context = library != nullptr ? library->context : nullptr;
    if (parameters == nullptr || image == nullptr)
        RaiseError(kKroErrorBadArgument, context, Refusal::kAnalysisNoParametersOrImage);
    RequireFinite({parameters->gamma, double(parameters->aspectLimit), double(image->xResolution),
                   double(image->yResolution)},
                  context);
    // The size lists are optional; they are checked only when both are present with a positive
    // count.
    if (parameters->sizeCount > 0 && parameters->sizeWidths != nullptr &&
        parameters->sizeHeights != nullptr) {
        RequireFiniteArray(parameters->sizeWidths, parameters->sizeCount, context);
        RequireFiniteArray(parameters->sizeHeights, parameters->sizeCount, context);
    }
    CheckImageSide(*image, context);
    // A descriptor without a region or channels describes no page of any colour space.
    if (image->regionWidth < 1 || image->regionHeight < 1 || image->channelCount < 1)
        RaiseError(kKroErrorBadArgument, context, Refusal::kAnalysisEmptyImage);
    // Other colour spaces return quietly, before any option or result in the parameters has been
    // touched.
    if (image->colorSpace != color_space::kGray && image->colorSpace != color_space::kRGB) return;
    NormalizeAnalysisOptions(parameters);
    CheckInputLayout(*image, context);
    AnalysisRun run;
    run.library = library;
    run.parameters = parameters;
    run.input = image;
    run.mode = parameters->analysisMode == 1 ? 1 : 0;
    run.rgb3 = image->channelCount == 3;
    // Must follow NormalizeAnalysisOptions and precede RunAnalysis, which decides by this flag
    // whether to make a code image.
    run.color = run.rgb3 && (parameters->flags & kDetectRegions) != 0 &&
                (parameters->flags & kUseColor) != 0;
    ProgressPhase phase{};
    BeginProgress(&phase, kAnalysisStages, context);
    if (image->channel[0].bits > 8) {
        ReduceTo8Bit(library, *image, &run.reduced);
        // Replaced before any stage reads the input, so all of them see 8-bit samples.
        run.input = &run.reduced.image;
    }
    // Taken for 8-bit pages as well, so that the step count does not depend on the depth.
    StepProgress(context);
    RunAnalysis(run);
    EndProgress(&phase, context);
}

int32_t AnalyzeImageEntry(kroobject* library, ImageAnalysisParameters* parameters,
                          const ImageBufferDescriptor* image) {
    LibraryContext* context = library != nullptr ? library->context : nullptr;
    // Without a context RunEntry has nothing to run under, so a null library is answered with 1
    // directly.
    if (context == nullptr) return 1;
    return RunEntry(context, [&] { AnalyzeImage(library, parameters, image); });
}

} // namespace kro

// A prescanned page analysed two ways: as the library's text-line test decides (a page with
// text lines is segmented into text and picture regions, upright), and as photographs on the
// bed (a box per object, with its skew angle and corners).
//
//   kro_page_analysis ROOT PAGE.tif
//
// PAGE.tif is an 8-bit Gray or RGB TIFF file; ROOT is the library's root folder.
#include <cstdio>
#include <string>

#include <kro311/kro311.h>

#include "host_image.h"
#include "program_usage.h"

namespace {

bool Ok(KROInstance& kro, int32_t result, const char* step) {
    if (result == 0) return true;
    const int32_t code = kro.GetLastError();
    std::fprintf(stderr, "kro_page_analysis: %s failed: error %d, %s\n", step, code,
                 kro311::ErrorText(code));
    return false;
}

const char* SpaceName(uint32_t space) {
    switch (space) {
    case kKroSpaceBW:
        return "line art";
    case kKroSpaceGray:
        return "grey";
    case kKroSpaceRGB:
        return "colour";
    default:
        return "unclassified";
    }
}

// Runs the analysis on the page with the road `mode` and prints what it found.
bool Analyse(KROInstance& kro, ImageBufferDescriptor& page, uint32_t mode, const char* road) {
    // The settings docs/analysis.md recommends for a prescanned page: regions found and
    // classified, photographs set apart from the bed by its grey levels and their skew measured.
    ImageAnalysisParameters p{};
    p.modeBits = mode;
    p.flags = kKroAnalysisDetectRegions | kKroAnalysisClassifyRegions | kKroAnalysisEstimateSkew |
              kKroAnalysisMaskByLevels;
    if (!Ok(kro, kro.AnalyzeImage(&page, &p), road)) return false;
    // The analysis itself asks for merged boxes when it finds no text lines.
    const bool traced = mode == kKroAnalysisPhotographs || (p.flags & kKroAnalysisMergeBoxes) != 0;
    std::printf("%s: %s, %d region%s\n", road,
                traced ? "traced as photographs" : "segmented as a document", p.regionCount,
                p.regionCount == 1 ? "" : "s");
    for (int32_t k = 0; k < p.regionCount; ++k) {
        const SceneRegion& r = p.regions[k];
        std::printf("  region %d: box %d,%d - %d,%d, %s, angle %.2f degrees", k, r.left, r.top,
                    r.right, r.bottom, r.skip != 0 ? "text" : SpaceName(r.colorSpace),
                    double(r.angle));
        if (traced)
            std::printf(", corners (%d,%d) (%d,%d) (%d,%d) (%d,%d)", r.corners[0], r.corners[1],
                        r.corners[2], r.corners[3], r.corners[4], r.corners[5], r.corners[6],
                        r.corners[7]);
        std::printf("\n");
    }
    return true;
}

bool AnalysePage(KROInstance& kro, const char* name) {
    ImageFile file{};
    ImageBufferDescriptor opened{};
    if (!Ok(kro, kro.OpenImageRead(name, &opened, kKroFormatTiff, &file), "opening the page"))
        return false;
    const bool gray = opened.colorSpace == kKroSpaceGray && opened.channelCount == 1;
    const bool rgb = opened.colorSpace == kKroSpaceRGB && opened.channelCount == 3;
    const bool usable = (gray || rgb) && opened.channel[0].bits == 8;
    host::Image page(opened.fullWidth, opened.fullHeight, rgb ? 3 : 1,
                     rgb ? kKroSpaceRGB : kKroSpaceGray);
    page.descriptor.xResolution = opened.xResolution;
    page.descriptor.yResolution = opened.yResolution;
    bool ok = usable && Ok(kro, kro.ReadImageLines(&file, &page.descriptor), "reading the page");
    kro.CloseImageRead(&file, &opened);
    if (!usable) std::fprintf(stderr, "kro_page_analysis: %s is no 8-bit Gray or RGB page\n", name);
    if (!ok) return false;
    return Analyse(kro, page.descriptor, kKroAnalysisTestForText,
                   "as the text-line test decides") &&
           Analyse(kro, page.descriptor, kKroAnalysisPhotographs, "as photographs");
}

} // namespace

int main(int argc, char** argv) {
    const int options = program::CheckOptions(
        argc, argv, 2, 2, "ROOT PAGE.tif",
        "Analyses an 8-bit Gray or RGB page twice: as the text-line test decides (text pages are\n"
        "segmented into upright text and picture regions), and as photographs on the bed (a box\n"
        "per object with its skew angle and corners).\n");
    if (options != program::kRun) return options;
    std::string root = argv[1];
    if (root.back() != '/') root += '/';
    KROInstance* kro = GetKROInstance(root.c_str());
    if (kro == nullptr) {
        std::fprintf(stderr, "kro_page_analysis: the library does not open on %s\n", argv[1]);
        return 1;
    }
    const bool ok = AnalysePage(*kro, argv[2]);
    FreeKROInstance(kro);
    return ok ? 0 : 1;
}

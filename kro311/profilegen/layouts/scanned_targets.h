// Scanned targets: a scan of a printed or photographic chart (a TIFF or other image file read
// through the image front end, a headerless raw RGB file, or an image in memory) turned into
// a Table of per-patch averages on the 0..255 scale, patch = row x columns + column, and the
// printer measurement Table stamped from scanned sheets of a target layout.
#ifndef KRO311_PROFILEGEN_LAYOUTS_SCANNED_TARGETS_H
#define KRO311_PROFILEGEN_LAYOUTS_SCANNED_TARGETS_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

struct ScanPoint {
    int32_t x, y;
};

// What PrepareScanGeometry derives: the edge factors, the patch size and the window bounds in
// the doubled patch coordinates LocateScanPixel works in.
struct ScanWorkingFields {
    float f1, f2, f3, f4; // 1 / (B.x - A.x), 1 / (D.x - C.x), 1 / (C.y - A.y), 1 / (D.y - B.y)
    float g1, g2;         // columns x f4, rows x f2
    float cw, ch;         // patch width and height
    float s1, s2;         // 2 cw, 2 ch
    int32_t x0, x1, y0, y1;
};

// The caller's placement of the patches. Corners: A top left, B top right, C bottom left,
// D bottom right. Width and height both 0 with an image file: taken from the file.
struct ScanGeometry {
    int32_t width, height;
    int32_t columns, rows;
    int32_t windowWidth, windowHeight; // 0: three quarters of a patch
    ScanPoint a, b, c, d;
    ScanWorkingFields work;
    ImageBufferDescriptor* image; // the image in memory, used when no file is named
};

// Default windows, a target that fills the scan when B.x and C.y are 0, and the working
// fields. kKroErrorBadArgument for coincident adjacent corners or zero counts.
void PrepareScanGeometry(ScanGeometry* geometry, LibraryContext* context);

// The patch a raw-scan pixel lies in; false outside the target or outside its window.
// kKroErrorBadArgument when an edge difference is 0 (a quarter-turned target).
bool LocateScanPixel(const ScanGeometry& geometry, int32_t x, int32_t y, int32_t* column,
                     int32_t* row, LibraryContext* context);

// A line a x + b y + c = 0 through two points, and whether a point lies between (or on) two.
struct ScanLine {
    double a, b, c;
};
ScanLine LineThrough(double x1, double y1, double x2, double y2);
bool PointBetweenLines(double x, double y, const ScanLine& first, const ScanLine& second);

// Fills the result Table (made anew under the owner's context): no file name averages the
// image in memory; a file starting "II" or "MM" is read as an image file; any other is raw.
// kKroErrorBadArgument for zero counts or sizes, a window that got no pixel, an image of
// other than 1, 3 or 4 channels (fewer than three for files) or a window outside it;
// kKroErrorNoFormatDriver for samples of other than 1, 2 or 4 bytes, or in-memory depths
// above 16 bits.
void ReadScannedTarget(kroobject* owner, kroobject* result, const char* fileName,
                       ScanGeometry* geometry);

// The printer measurement Table of n scanned sheets of the layout: device values from the
// layout's CMYK entry, RGB of each patch from its sheet's scan (8 x 8 windows over the whole
// scan). kKroErrorOutOfRange for n above 20; kKroErrorBadArgument for a missing file name, a
// layout sheet at or above n, or a patch place beyond its sheet.
void CreateStampedResultObject(kroobject* layout, kroobject* result, int32_t sheets,
                               const char* const* fileNames, const int32_t* sizes);

} // namespace kro

#endif

// The separation tables of a six-ink (HexaChrome) printer. The tag describes its inks with four
// signed channels: the first runs from full orange (-100) through 0 to full cyan (100), the
// second from full green to full magenta, the third and fourth are yellow and black. The
// printer is measured in three passes over one four-channel chart: C, M, Y, K; orange in place
// of cyan; green in place of magenta. Each pass gets its ink curves, polynomial model, forward
// table and penalty separation; the three are joined into the tag's signed curves, forward
// table and separation grid.
#ifndef KRO311_PROFILEGEN_PRINTER_HEXACHROME_SEPARATION_H
#define KRO311_PROFILEGEN_PRINTER_HEXACHROME_SEPARATION_H

#include <cstdint>

#include "kro311/kro311.h"
#include "kro311/profiles/colortag/color_tag.h"

namespace kro {

constexpr int32_t kHexaChromePasses = 3;
// The measure of each ink per pass for the ink curves (0, 1, 2: X, Y, Z of the measurements).
constexpr int32_t kHexaChromeInkMeasures[kHexaChromePasses][4] = {
    {0, 1, 2, 1}, // C, M, Y, K
    {2, 1, 2, 1}, // O, M, Y, K
    {0, 0, 2, 1}, // C, G, Y, K
};

// The whole build is BuildPenaltySeparationTables (printer_setup.h), on the tag's three
// measurement Tables (device values and XYZ; responses in another colour space are turned into
// XYZ first). It raises kKroErrorBadArgument for a pass without a measurement Table, forward
// tables whose black is not darker than their white, and the refusals of the ink curves;
// kKroErrorSamplingData for a read past the end of a table; the codes of the services
// otherwise. Every temporary is released and every progress phase dropped on a raise; tables
// already written into the tag stay.

// The pass curves (four-channel Tables of 256 entries on 0..1, rescaled here to 0..100) joined
// into signed curves in `out`: the upper half of the two signed channels from pass 0's odd
// entries, the lower half the negated odd entries of the pass that replaces the ink.
void CombineHexaChromeCurves(kroobject* const (&curves)[kHexaChromePasses], kroobject* out);
// The pass forward tables (float Table4d of equal shape, K nodes per axis) joined into one of
// 2 K1 - 1 by 2 K2 - 1 by K3 by K4 nodes whose first two axes run negative for the replacing
// inks. Where both signed axes are negative the node is the mean of passes 1 and 2.
// kKroErrorBadArgument for tables of unequal shape.
void CombineHexaChromeForward(kroobject* tag, kroobject* const (&forward)[kHexaChromePasses],
                              kroobject* out);
// The pass separation grids (five outputs: four inks in percent and the search's distance)
// joined into the tag's PCS2Signal grid, one choice per row of the first (lightness) axis.
void CombineHexaChromeSeparations(ColorTagData* tag, kroobject* const (&grids)[kHexaChromePasses]);

// The row choice: orange where it lowers the distance by more than kClearGain, or by more than
// kSmallGain where the row uses hardly any cyan; else green by the same rule against magenta.
enum class HexaChromeChoice { Cyan = 0, Orange = 1, Green = 2 };
constexpr double kHexaChromeClearGain = 1.0;
constexpr double kHexaChromeSmallGain = 0.5;
constexpr double kHexaChromeLittleInk = 1.0; // percent
// The node of a row whose distances decide (a row of 17 nodes along lightness).
constexpr int32_t kHexaChromeDecidingNode = 10;
HexaChromeChoice ChooseHexaChromeInks(double distance0, double distance1, double distance2,
                                      double cyan, double magenta);

} // namespace kro

#endif

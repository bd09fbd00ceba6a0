// The Lab-to-device grid's nodes about the gamut's surface, refitted for the table's
// interpolation. A node outside the gamut holds the inks of the colour it is mapped onto, and a
// node at the surface inks whose black range has closed to one end; the trilinear lookup between
// such a node and its printable neighbours mixes inks of unlike separations (a colour ink traded
// for black), and in the dark the colours between them came back several units off (FOGRA28L's
// 25/25/88/88 as measured: 4.96 dE00, its inks about 4 L* light).
//
// A node whose inks do not print its own colour, and a node that does print it beside one that
// does not, is given the inks on the line from its own towards the ones extrapolated along the
// grid's axes from its printable neighbours that best print the printable colours of the cells
// it is a corner of: colours mixed from its inks and each printable neighbour's, compared with
// what the table's interpolation gives at them. Its own inks stay where nothing extrapolates or
// nothing prints better; a colour outside the gamut still takes inks within the ranges and the
// ink limit, near the surface point it was mapped onto.
//
// A refitted node outside the gamut prints past the surface point it was mapped onto, and the
// ring beyond it would print the clip again: a gradient of rising chroma would rise into the
// refitted ring and fall back beyond it. So the nodes beyond, ring by ring outward, take the inks
// of the settled neighbour that prints nearest their own colour where that is nearer than their
// own inks print, unless a printable colour of their cells (an even device grid through the
// model) would come out farther (CIE94, through the tetrahedral lookup ICC readers apply) than
// the fit left it.
#ifndef KRO311_GAMUT_SEPARATION_SURFACE_NODE_FIT_H
#define KRO311_GAMUT_SEPARATION_SURFACE_NODE_FIT_H

#include <span>
#include <vector>

#include "kro311/gamut/separation/separation_table.h"
#include "kro311/kro311.h"

namespace kro {

// The table's node colours (L*, a*, b* per node, in node order), read before the gamut mapping
// moves them.
std::vector<float> NodeColoursOf(const SeparationTable& table);

// The fit over a separated CMYK table (device values in percent) whose node colours `colours`
// holds, through the four-channel model (locked). Axes that do not rise from node to node, a
// model of another channel count or colours of another count leave the table as it is. The
// nodes beyond the refitted ones are judged by their colours with the hue held as the clip holds
// it (ClipAimTurn), about the press's primary hues.
void FitInksAroundGamutSurface(const SeparationTable& table, std::span<const float> colours,
                               kroobject* model, const SeparationRange& range,
                               std::span<const float> primaryHues = {});

} // namespace kro

#endif

// Sampling one direction of a ColorTag into a data object (a Table, a Table4d grid or a
// NamedColors), and linking two tags into one grid: the source towards the PCS, the destination
// back to its device.
#ifndef KRO311_PROFILES_COLORTAG_COLOR_TAG_SAMPLING_H
#define KRO311_PROFILES_COLORTAG_COLOR_TAG_SAMPLING_H

#include <cstdint>

#include "kro311/kro311.h"
#include "kro311/profiles/colortag/color_tag.h"

namespace kro {

// The caller's record of one sampling pass: 20 32-bit words.
struct SamplingRequest {
    uint32_t directionCode; // a direction code of the tag's evaluation (0x1002, 0x2003, ...)
    uint32_t unused1;
    float white[3]; // in: the white to adapt from (PCS to PCS); out: the tag's white
    float black[3]; // out: the tag's black point
    uint32_t unused8to13[6];
    double adaptationGains[3]; // working storage of the PCS-to-PCS white adaptation
};
static_assert(sizeof(SamplingRequest) == 80, "twenty 32-bit words");

// Samples `tag` in the request's direction in place over the target's samples; an empty target
// handle first gets a default target (a NamedColors copy of a colour book, else selector 2).
void SampleColorTag(kroobject* target, kroobject* tag, SamplingRequest* request);
// Selector 3: a 256-sample Table; 0, 1, 2 and 4: a five-channel Table4d grid over `space`;
// above 4: the handle stays empty.
void CreateSamplingTarget(kroobject* parent, uint32_t space, int32_t selector, kroobject* target);
// Source towards the PCS, destination back to its device, into target (empty: a default grid);
// the target's ColorInfo describes the chain. Returns 0.
int32_t LinkColorTags(kroobject* source, kroobject* destination, kroobject* target);
// One TransformSet over a descriptor (in may be out): a Cube grid is the whole set; otherwise
// input curves, matrix, grid and output curves in place on out, absent members skipped.
void ApplyTransformSetToArrays(TransformSet* set, ArrayDescriptor* in, ArrayDescriptor* out);
// A one-entry curve Table over the descriptor: channel c (below the smaller channel count, at
// most four) raised to the table's stimulus value c over the descriptor's maximum of c.
void ApplyGammaToArrays(kroobject* table, ArrayDescriptor* descriptor);
// The descriptor's minima and maxima of a space (Gray, RGB, CMY, CMYK, XYZ, Lab, Luv, Atd,
// HexaChrome); other spaces leave them.
void SetRangesOfSpace(ArrayDescriptor* descriptor, uint32_t space);
// Link post-processing: pure black input to pure black output on a CMYK-to-CMYK grid.
void ScaleInkAxisToPercent(kroobject* table4d);
// Link post-processing: the neutral axis of a one-dimensional Table's stimulus arrays.
void NeutralizeTableStimulus(kroobject* table);

} // namespace kro

#endif

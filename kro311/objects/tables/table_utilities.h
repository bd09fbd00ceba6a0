// Small operations over Table objects that measurement, profile and generation code calls, and
// the lookup of a named colour's channel bytes in a NamedColors object.
#ifndef KRO311_OBJECTS_TABLES_TABLE_UTILITIES_H
#define KRO311_OBJECTS_TABLES_TABLE_UTILITIES_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

struct TableData;

// Runs the curve Table's evaluate-buffers over one side of the locked float target into one
// side of it: bit 0 of sides takes the input from the responses (else the stimuli), bit 1
// writes the output to the responses (else the stimuli). Flags (inverse << 4) | kind.
void ApplyTableToTable(kroobject* curve, kroobject* target, int32_t sides, int32_t kind,
                       int32_t inverse);

// Copies A's stimulus side and B's response side (their ranges and the first `length` entries
// of each channel) into `to`, whose dimensions are at least theirs and whose length is at least
// `length` (float storage).
void CopyTableSides(const TableData& a, const TableData& b, int64_t length, TableData* to);

// Makes the destination a Table of A's stimuli and B's responses (A and B: Tables of equal
// Arraylength, in float storage). A destination Table of the same shape keeps its handle; one
// of another shape is made again; a destination of another class is refused. Errors:
// kKroErrorBadArgument.
void MergeMeasurementTables(kroobject* stimuli, kroobject* responses, kroobject* destination);

// Keeps the samples whose first stimulus value is at least -0.01, in order, and lowers
// Arraylength to their number. Answers 0 or the code of the error met (not raised).
int32_t DropInvalidSamples(kroobject* table);

// The index of the colour a name stands for: the name must begin with the object's prefix and
// a separator and end with a separator and its suffix; what lies between is looked up among
// the names. kKroErrorBadArgument for a name that misses either, is too long, or is not there.
int32_t FindNamedColor(kroobject* namedColors, const char* name);

// The colour's bytes by its response colour space: RGB, CMY and Lab 3 bytes, CMYK 4 bytes
// (8-bit values); HexaChrome 6 bytes from four 16-bit values. kKroErrorBadArgument when the
// object's sample type or channel count does not fit the form, or for another space.
void LookupNamedColor(kroobject* namedColors, const char* name, uint8_t* out);

} // namespace kro

#endif

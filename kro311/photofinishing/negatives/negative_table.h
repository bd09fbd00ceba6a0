// A negative table (a float Table of four stimulus and four response arrays describing a film)
// as the negative correction and the negative links read it, checked once: the arrays the
// film's curve model reads exist and are long enough.
#ifndef KRO311_PHOTOFINISHING_NEGATIVES_NEGATIVE_TABLE_H
#define KRO311_PHOTOFINISHING_NEGATIVES_NEGATIVE_TABLE_H

#include <cstdint>

#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/kro311.h"

namespace kro {

// Arraylength of a film described by straight lines, and by S-curves.
constexpr int32_t kLinearNegativeLength = 5;
constexpr int32_t kSigmoidNegativeLength = 8;
// Entries the measured-curve path reads (the model code and the base densities).
constexpr int32_t kMeasuredNegativeMinLength = 2;

enum class NegativeModel { kLinear, kSigmoid, kMeasured };

struct NegativeTableView {
    const float* stimulus[4];
    const float* response[4];
    int32_t length;
    uint32_t stimulusColorSpace;
    NegativeModel model;
};

// The arrays of a locked float Table of four arrays a side, each at least `minimumLength` long;
// kKroErrorBadArgument otherwise. The model is that of the length, unchecked.
NegativeTableView ViewNegativeArrays(kroobject* negative, int32_t minimumLength,
                                     LibraryContext* context);

// The table's arrays and its model. kKroErrorBadArgument for a handle that is no locked float
// Table, fewer than four arrays on a side, arrays shorter than the model reads, or a length-8
// table whose model code does not round to 1.
NegativeTableView ViewNegativeTable(kroobject* negative, LibraryContext* context);

// The load and save keys of the named negative table: an object of the filters' kind in the
// negatives folder, as the negative search finds them (the library's filter path is set to it).
AttributeArguments NegativeFileKeys(kroobject* library, const char* name);

// Whether the code of StimulusArrays1[0] asks for spline evaluation on the measured path.
inline bool AsksForSpline(const NegativeTableView& table) {
    return table.stimulus[0][0] > 0.5F;
}
// Whether the table's own base densities (StimulusArrays(c)[1]) are in use.
inline bool HasTableBaseDensities(const NegativeTableView& table) {
    return table.stimulus[0][1] > 0.1F;
}

} // namespace kro

#endif

// The one lightness mapping every device-to-Lab result of a modelled printer goes through: it
// moves the model's black (Lr, its darkest device corner) and paper white (Lw, WhitePointL) onto
// the Lab lightness scale, steered by a table block or by the unspecified method's fixed choice.
#ifndef KRO311_PROFILEGEN_PRINTER_LIGHTNESS_MAPPING_H
#define KRO311_PROFILEGEN_PRINTER_LIGHTNESS_MAPPING_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

// The modes of a block's LightnessMode entry; any other value leaves the colour unchanged.
enum LightnessMappingMode : int32_t {
    kLightnessSwitches = 0,   // white to 100 and black to 0, each by its switch
    kLightnessRangeCurve = 1, // the lightness-range power curve (a* and b* scaled too)
    kLightnessGamma = 2,      // a gamma below a limit, the black kept at a factor of Lr
};

struct LightnessMapping {
    int32_t mode = -1;
    bool whiteTo100 = false;
    bool blackTo0 = false;
    float gamma = 1.0f;
    float gammaLimit = 100.0f;  // percent of the black..white range
    float blackFactor = 100.0f; // percent of Lr
};

// The black and white lightness the mapping starts from.
struct LightnessReference {
    float black = 0.0f;   // Lr
    float white = 100.0f; // Lw
};

// How a block's two switches are read: the device-to-Lab grid counts them on from 0.5, the
// device-to-Lab Cubes only above it.
enum class SwitchRule { OnFromHalf, OnAboveHalf };

// Block b's mapping: mode b+3 (truncated), switches b+1 and b+2, gamma b+4, limit b+5, black
// factor b+6.
LightnessMapping BlockLightnessMapping(const float* parameters, int32_t block, SwitchRule rule);
// The plain switches mapping (mode 0) with the two switches given.
LightnessMapping SwitchesMapping(bool whiteTo100, bool blackTo0);

// Lr from the model at its darkest corner (all four channels 1 for SeparationMode 0, 1 and 3;
// all three 0 for mode 2, RGB) and Lw from WhitePointL. kKroErrorBadArgument for a
// SeparationMode outside 0..3, which has no darkest corner, or a handle that holds no model.
LightnessReference ReadLightnessReference(kroobject* model, const float* parameters,
                                          LibraryContext* context);

// Maps one L*, a*, b* in place. A reference whose black and white coincide has no range to map
// from: the colour stays.
void MapLightness(const LightnessMapping& mapping, const LightnessReference& reference, float* lab);

// The inverse: the model's colour whose mapping is the given colour, so that a Lab-to-device
// table reads its input on the scale the device-to-Lab table writes. L* is solved by bisection
// as the highest L* that maps no higher (every mode rises with L*; where a mode is flat, as the
// range curve below Lr, that is the flat stretch's upper end, and at mode 2's step at its limit
// the step's foot); a* and b* are divided by the mapping's own scale of them at that L* (mode 1
// scales them, the others keep them).
void UnmapLightness(const LightnessMapping& mapping, const LightnessReference& reference,
                    float* lab);

} // namespace kro

#endif

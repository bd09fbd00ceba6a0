// What the gamut-mapped tables and the separation builders reach through a printer tag's record:
// its owner, forward model, device gamut boundary, the grid and axes of its PCS2Signal set, its
// variant tables and its separation parameters. The builders take the record and nothing else.
#ifndef KRO311_GAMUT_PRINTER_TAG_OBJECTS_H
#define KRO311_GAMUT_PRINTER_TAG_OBJECTS_H

#include <cstdint>
#include <memory>

#include "kro311/core/runtime/parameter_values.h"
#include "kro311/kro311.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/transform/correction_grid.h"

namespace kro {

// The objects a builder cannot work without, as flags: a missing one raises kKroErrorBadArgument
// before anything is read or written.
namespace printer_tag_need {
constexpr uint32_t kForwardModel = 1u << 0; // the DeviceModel
constexpr uint32_t kBoundary = 1u << 1;     // the device GamutBoundary (the reserved handle)
constexpr uint32_t kGrid = 1u << 2;         // the PCS2Signal set's Table4d
constexpr uint32_t kInputCurves = 1u << 3;  // the PCS2Signal set's axis Table
} // namespace printer_tag_need

// The variant tables by name, as their index in the record's PreVariants.
enum class PrinterTagVariant : int32_t {
    kPcs2Signal1 = 0, // direction bits 0x2000
    kFourth = 1,      // direction bits 0x4000
    kPcs2Signal0 = 2, // direction bits 0x1000
    kPcs2Signal2 = 3, // direction bits 0x3000
};

// The separation parameters a builder reads: the working copy (the BuildParameters Table's
// first response array) when the tag holds that Table, else the ParameterModel entry of the
// parameter list. Read from the members' locked records, so the tag must be locked while the view
// is in use; an entry in neither place gives a view whose every row reads 0.
SeparationParameterView SeparationParametersOf(ColorTagData* tag);

// The writable working copy of the parameters (the black point, [310], [311], [320..323], and the
// grey-axis table are written there and nowhere else); null when the tag holds no float Table
// as BuildParameters. Profile generation makes the copy; this only finds it.
float* WorkingParametersOf(ColorTagData* tag);
// The rows of that working copy (0 when there is none).
int32_t WorkingParameterCountOf(ColorTagData* tag);

// The objects of one printer tag, locked for the scope of a builder: the owner (and with it the
// members it locks), the boundary and every variant handed out. Members that are absent or of
// another class are null, unless `needs` names them: then the constructor raises
// kKroErrorBadArgument through the owner's context.
class PrinterTagObjects {
  public:
    PrinterTagObjects(ColorTagData* tag, uint32_t needs);
    PrinterTagObjects(const PrinterTagObjects&) = delete;
    PrinterTagObjects& operator=(const PrinterTagObjects&) = delete;

    ColorTagData* tag = nullptr;
    kroobject* owner = nullptr;
    LibraryContext* context = nullptr;
    kroobject* forwardModel = nullptr; // DeviceModel
    kroobject* boundary = nullptr;     // GamutBoundary
    kroobject* grid = nullptr;         // Table4d of the PCS2Signal set
    kroobject* inputCurves = nullptr;  // Table of the PCS2Signal set's axes
    SeparationParameterView parameters;

    // The variant Cube, locked; null when the tag holds none.
    kroobject* Variant(PrinterTagVariant which);
    // The same, raising kKroErrorBadArgument when the tag holds none.
    kroobject* RequireVariant(PrinterTagVariant which);

  private:
    kroobject* Hold(kroobject* object);

    static constexpr int kMostHeld = 2 + kColorTagVariantCount;
    std::unique_ptr<ScopedObjectLock> held_[kMostHeld];
    kroobject* heldObjects_[kMostHeld] = {};
    int heldCount_ = 0;
};

} // namespace kro

#endif

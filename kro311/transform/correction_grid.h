// The grid a colour correction is baked into: a Table4d of 33 x 33 x 33 (three inputs) or 17^4
// (four inputs) nodes with five byte outputs, wrapped into an Evaluator so that images and
// Table4d nodes run through its fast table.
#ifndef KRO311_TRANSFORM_CORRECTION_GRID_H
#define KRO311_TRANSFORM_CORRECTION_GRID_H

#include <cstdint>

#include "kro311/core/image/color_space.h"
#include "kro311/kro311.h"
#include "kro311/objects/table4d/fast_table_source.h"

namespace kro {

constexpr int32_t kCorrectionOutputs = 5;

struct CorrectionGrid {
    int32_t inputs = 3;
    int32_t nodes = 33;
    const int32_t* levels = nullptr;        // node values of every axis
    float* planes[kCorrectionOutputs] = {}; // float node planes, first axis fastest
};

// Creates the Table4d into `table` (parent: the transform): version "2.0", creator "Kelm KRO",
// System and `space` in the first and fifth stimulus and response codes, ranges 0..255, float
// node data sized to the grid, all zero. The planes are answered in `grid`.
void CreateCorrectionGrid(kroobject* parent, kroobject* table, ColorSpaceCode space,
                          CorrectionGrid* grid);

// Packs the node data into bytes and creates an evaluator over the table, which takes it over.
void WrapCorrectionGrid(kroobject* parent, kroobject* table, kroobject* evaluator);

// Runs an image through the evaluator's fast table with the evaluator locked, once the pair has
// the table's channels and sizes (CheckImagePair) and before a pixel is touched. A refusal of the
// kernels raises the code they left, or kKroErrorBadArgument when they left none.
void RunEvaluatorOnImage(kroobject* evaluator, ImageBufferDescriptor* input,
                         ImageBufferDescriptor* output, LibraryContext* context);
// Maps the byte node planes of a locked or unlocked Table4d in place through the evaluator's
// fast table. A target that is no byte-form Table4d raises kKroErrorBadArgument.
void RunEvaluatorOnTable4d(kroobject* evaluator, kroobject* target, LibraryContext* context);

// Keeps an object locked for a scope.
class ScopedObjectLock {
  public:
    explicit ScopedObjectLock(kroobject* object);
    ~ScopedObjectLock();
    ScopedObjectLock(const ScopedObjectLock&) = delete;
    ScopedObjectLock& operator=(const ScopedObjectLock&) = delete;

  private:
    kroobject* object_;
};

// The target's fast-table view with the target locked: byte-form Table4d only, else
// kKroErrorBadArgument.
FastTableSource ByteTable4dView(kroobject* target, LibraryContext* context);

} // namespace kro

#endif

// Point functions run over float array pairs, and point-operation lists: tagged word lists of
// point functions with their parameters, run one after the other over the same pair.
#ifndef KRO311_TRANSFORM_POINTOPS_POINT_OPS_H
#define KRO311_TRANSFORM_POINTOPS_POINT_OPS_H

#include <bit>
#include <cstdint>
#include <vector>

#include "kro311/kro311.h"
#include "kro311/transform/pointops/point_functions.h"

namespace kro {

// The appliers call the function once per sample with channels 0..3 of the input (0 for
// channels the input lacks) and of the output (results for channels it lacks are dropped),
// stepping a progress phase per sample (kKroErrorCancelled). Both descriptors must hold floats
// and the output at least the input's samples (kKroErrorBadArgument); they may be the same.
void ApplyPointFunction0(const ArrayDescriptor& input, const ArrayDescriptor& output,
                         PointFunction0 function, LibraryContext* context);
void ApplyPointFunction1(const ArrayDescriptor& input, const ArrayDescriptor& output,
                         PointFunction1 function, float p, LibraryContext* context);
void ApplyPointFunction2(const ArrayDescriptor& input, const ArrayDescriptor& output,
                         PointFunction2 function, float p1, float p2, LibraryContext* context);
void ApplyPointFunction3(const ArrayDescriptor& input, const ArrayDescriptor& output,
                         PointFunction3 function, uint32_t p1, uint32_t p2, uint32_t p3,
                         LibraryContext* context);
void ApplyPointFunctionPtr(const ArrayDescriptor& input, const ArrayDescriptor& output,
                           PointFunctionPtr function, void* p, LibraryContext* context);
// The channel function per channel c below the smaller channel count (at most 4), with a[c]
// and b[c].
void ApplyChannelFunction(const ArrayDescriptor& input, const ArrayDescriptor& output,
                          ChannelFunction function, const uint32_t* a, const uint32_t* b,
                          LibraryContext* context);

// Tags of a point-operation list. Each operation is its tag, the function and its operands, one
// 64-bit word each (a double as its bits, handed to the function rounded to float).
enum PointOpTag : uint32_t {
    kOpPointFunction = 0x211141,    // function
    kOpPointFunction1 = 0x212141,   // function, one double
    kOpPointFunction2 = 0x213141,   // function, two doubles
    kOpPointFunctionPtr = 0x215141, // function, pointer
};

template <class Function> uint64_t PointOpWord(Function* function) {
    return reinterpret_cast<uintptr_t>(function);
}
inline uint64_t PointOpWord(uint32_t tag) {
    return tag;
}
inline uint64_t PointOpWord(double value) {
    return std::bit_cast<uint64_t>(value);
}
inline uint64_t PointOpPointer(const void* pointer) {
    return reinterpret_cast<uintptr_t>(pointer);
}

// Runs the count words of the list over the pair, stepping a progress phase per operation. An
// unknown tag is skipped alone; an operation whose operands run past the count ends the list.
// A raise inside drops every open progress phase and is raised again with the same code.
void ApplyPointOpList(const ArrayDescriptor& input, const ArrayDescriptor& output,
                      const uint64_t* words, int32_t count, LibraryContext* context);

// Runs the list in place over the response data of a float Table or the node data of a float
// Table4d; other classes are left alone.
void ApplyPointOpsToObjectData(kroobject* object, const uint64_t* words, int32_t count);
// The variadic form: count is the handle and the list's words (a tag, a function, a double or
// a pointer each count one).
void ApplyPointOpsToObjectData(int32_t count, kroobject* object, ...);

// The appliers run in place over the node data of a float Table4d (kKroErrorBadArgument for
// another class or a packed table).
void ApplyPointFunction0ToTable4d(kroobject* table, PointFunction0 function);
void ApplyPointFunction1ToTable4d(kroobject* table, PointFunction1 function, float p);
// The function over the response arrays of a locked float Table in place.
void ApplyPointFunction2ToTableResponses(kroobject* table, PointFunction2 function, float p1,
                                         float p2);
void ApplyPointFunction2ToTable4d(kroobject* table, PointFunction2 function, float p1, float p2);
void ApplyPointFunction3ToTable4d(kroobject* table, PointFunction3 function, uint32_t p1,
                                  uint32_t p2, uint32_t p3);
void ApplyPointFunctionPtrToTable4d(kroobject* table, PointFunctionPtr function, void* p);

// Converts the response data of the object from its response colour space to the target
// through the XYZ hub (Lab, LCh and LabPercent among themselves through Lab), then stores the
// target as the response colour space and sets the default ranges. Sources other than XYZ, Lab,
// Lch, Luv, LabHNU, Atd and sRGB change nothing; other targets are only relabelled.
void ConvertResponseColorSpace(kroobject* object, uint32_t target);

} // namespace kro

#endif

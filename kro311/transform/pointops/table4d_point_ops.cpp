// Point functions run in place over the node data of a Table4d.
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/objects/arrays/object_arrays.h"
#include "kro311/objects/table4d/table4d_evaluate.h"
#include "kro311/transform/pointops/point_ops.h"

namespace kro {

namespace {

// Every public function here wraps its applier in a small lambda and hands it to OnNodeData. That
// helper requires a float Table4d, describes its node data with one ArrayDescriptor and calls the
// lambda with that descriptor and the table's context. The lambda passes the descriptor as both
// input and output, so the results overwrite the nodes they were computed from.
template <class Run> void OnNodeData(kroobject* table, Run run) {
    // The check comes before the arrays are described, so a refused table keeps its data
    // unchanged.
    RequireFloatTable4d(table);
    ObjectArrays arrays;
    GetTable4dArrays(table, &arrays);
    run(arrays.descriptor, table->context);
}

} // namespace

void ApplyPointFunction0ToTable4d(kroobject* table, PointFunction0 function) {
    OnNodeData(table, [&](const ArrayDescriptor& d, LibraryContext* context) {
        ApplyPointFunction0(d, d, function, context);
    });
}

void ApplyPointFunction1ToTable4d(kroobject* table, PointFunction1 function, float p) {
    OnNodeData(table, [&](const ArrayDescriptor& d, LibraryContext* context) {
        ApplyPointFunction1(d, d, function, p, context);
    });
}

void ApplyPointFunction2ToTable4d(kroobject* table, PointFunction2 function, float p1, float p2) {
    OnNodeData(table, [&](const ArrayDescriptor& d, LibraryContext* context) {
        ApplyPointFunction2(d, d, function, p1, p2, context);
    });
}

void ApplyPointFunction3ToTable4d(kroobject* table, PointFunction3 function, uint32_t p1,
                                  uint32_t p2, uint32_t p3) {
    OnNodeData(table, [&](const ArrayDescriptor& d, LibraryContext* context) {
        ApplyPointFunction3(d, d, function, p1, p2, p3, context);
    });
}

// The pointer is handed on as it is, so what it points to must stay valid until this returns.
void ApplyPointFunctionPtrToTable4d(kroobject* table, PointFunctionPtr function, void* p) {
    OnNodeData(table, [&](const ArrayDescriptor& d, LibraryContext* context) {
        ApplyPointFunctionPtr(d, d, function, p, context);
    });
}

} // namespace kro

// Point-operation lists over the data of table objects, and the conversion of a table's
// response colour space.
#include <cstdarg>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/objects/arrays/object_arrays.h"
#include "kro311/objects/namedcolors/named_colors.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/tables/table.h"
#include "kro311/transform/pointops/point_ops.h"

namespace kro {

void ApplyPointOpsToObjectData(kroobject* object, const uint64_t* words, int32_t count) {
    ObjectArrays arrays;
    if (object->typeId == kTableTypeId)
        GetTableArrays(object, &arrays, false);
    else if (object->typeId == kTable4dTypeId)
        GetTable4dArrays(object, &arrays);
    else if (object->typeId == kNamedColorsClassId)
        GetNamedColorsArrays(object, &arrays);
    else
        return;
    ApplyPointOpList(arrays.descriptor, arrays.descriptor, words, count, object->context);
}

void ApplyPointFunction2ToTableResponses(kroobject* table, PointFunction2 function, float p1,
                                         float p2) {
    ObjectArrays arrays;
    GetTableArrays(table, &arrays, false);
    ApplyPointFunction2(arrays.descriptor, arrays.descriptor, function, p1, p2, table->context);
}

void ApplyPointOpsToObjectData(int32_t count, kroobject* object, ...) {
    std::va_list arguments;
    va_start(arguments, object);
    VaListEnd end(&arguments);
    std::vector<uint64_t> words;
    // Each word is read as its tag says: function and pointer operands as pointers, doubles as
    // doubles, tags as integers.
    for (int32_t left = count - 1; left > 0;) {
        const auto tag = static_cast<uint32_t>(va_arg(arguments, int));
        words.push_back(tag);
        --left;
        const bool known = tag == kOpPointFunction || tag == kOpPointFunction1 ||
                           tag == kOpPointFunction2 || tag == kOpPointFunctionPtr;
        if (!known || left == 0) continue;
        words.push_back(PointOpPointer(va_arg(arguments, void*)));
        --left;
        int32_t doubles = tag == kOpPointFunction1 ? 1 : tag == kOpPointFunction2 ? 2 : 0;
        for (; doubles > 0 && left > 0; --doubles, --left)
            words.push_back(PointOpWord(va_arg(arguments, double)));
        if (tag == kOpPointFunctionPtr && left > 0) {
            words.push_back(PointOpPointer(va_arg(arguments, void*)));
            --left;
        }
    }
    ApplyPointOpsToObjectData(object, words.data(), static_cast<int32_t>(words.size()));
}

namespace {

using namespace color_space;

// The fifth response code, the object's output colour space.
constexpr uint32_t kResponseColorSpaceKey = kKroKeyResponseCodes + 0x5000 - 4;
static_assert(kResponseColorSpaceKey == 0x3230a1);

bool ReachesXyz(ColorSpaceCode code) {
    switch (code) {
    case kXYZ:
    case kLab:
    case kLch:
    case kLuv:
    case kLabHNU:
    case kAtd:
    case kSRGB:
        return true;
    default:
        return false;
    }
}

bool LabFamily(ColorSpaceCode code) {
    return code == kLab || code == kLch || code == kLabPercent;
}

using Chain = std::vector<PointFunction0>;

void ToLab(ColorSpaceCode source, Chain* chain) {
    if (source == kLch) chain->push_back(PointLchToLab);
}

void FromLab(ColorSpaceCode target, Chain* chain) {
    if (target == kLch) chain->push_back(PointLabToLch);
    if (target == kLabPercent) chain->push_back(PointLabToPercentAb);
}

void ToXyz(ColorSpaceCode source, Chain* chain) {
    switch (source) {
    case kLab:
    case kLch:
        ToLab(source, chain);
        chain->push_back(PointLabToXyz);
        break;
    case kLuv:
        chain->push_back(PointLuvToXyz);
        break;
    case kLabHNU:
        chain->push_back(PointLabHnuToXyz);
        break;
    case kAtd:
        chain->push_back(PointAtdToXyz);
        break;
    case kSRGB:
        chain->push_back(PointSrgbToXyz);
        break;
    default:
        break;
    }
}

// False for a target no chain reaches.
bool FromXyz(ColorSpaceCode target, Chain* chain) {
    switch (target) {
    case kXYZ:
        return true;
    case kLab:
    case kLch:
    case kLabPercent:
        chain->push_back(PointXyzToLab);
        FromLab(target, chain);
        return true;
    case kLuv:
        chain->push_back(PointXyzToLuv);
        return true;
    case kLabHNU:
        chain->push_back(PointXyzToLabHnu);
        return true;
    case kAtd:
        chain->push_back(PointXyzToAtd);
        return true;
    case kSRGB:
        chain->push_back(PointXyzToSrgb);
        return true;
    default:
        return false;
    }
}

// The chain from source to target: among the Lab forms through Lab, else through XYZ. Empty for
// equal spaces and for targets no chain reaches.
Chain ChainBetween(ColorSpaceCode source, ColorSpaceCode target) {
    Chain chain;
    if (source == target) return chain;
    if (LabFamily(source) && LabFamily(target)) {
        ToLab(source, &chain);
        FromLab(target, &chain);
        return chain;
    }
    Chain toTarget;
    if (!FromXyz(target, &toTarget)) return chain;
    ToXyz(source, &chain);
    chain.insert(chain.end(), toTarget.begin(), toTarget.end());
    return chain;
}

} // namespace

void ConvertResponseColorSpace(kroobject* object, uint32_t target) {
    uint32_t source = 0;
    AttributeArguments query(ListKind::Queries);
    query.Word(kResponseColorSpaceKey).Pointer(&source);
    AttributeList queries = query.List();
    GetObjectAttributes(object, &queries);
    if (!ReachesXyz(source)) return;
    std::vector<uint64_t> words;
    for (PointFunction0 function : ChainBetween(source, target)) {
        words.push_back(PointOpWord(uint32_t{kOpPointFunction}));
        words.push_back(PointOpWord(function));
    }
    if (!words.empty())
        ApplyPointOpsToObjectData(object, words.data(), static_cast<int32_t>(words.size()));
    AttributeArguments change;
    change.Word(kResponseColorSpaceKey).Word(target);
    AttributeList changes = change.List();
    SetObjectAttributes(object, &changes);
    SetDefaultRanges(object);
}

} // namespace kro

// A colour tag from the PCS to HexaChrome whose grid answers one colour everywhere: the first
// (signed) axis as given, then 10, 20 and 30.
#ifndef KRO311_TESTS_PROFILES_COLORTAG_HEXACHROME_TAG_H
#define KRO311_TESTS_PROFILES_COLORTAG_HEXACHROME_TAG_H

#include <gtest/gtest.h>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "kro311/profiles/colortag/color_tag.h"

namespace kro::test {

inline void MakeHexaChromeTag(KROInstance* kro, kroobject* tag, float first) {
    ASSERT_EQ(kro311::CreateColorTag(*kro, kColorTagClassId, tag), 0);
    ColorTagData& d = *ColorTagDataOf(tag);
    ASSERT_EQ(kro311::Create(*kro, kTable4dTypeId, &d.pcs2Signal.grid, kTable4dStimulusDimensionKey,
                             3, kTable4dResponseDimensionKey, 4, kTable4dStimuliNumbersKey, 2, 2, 2,
                             1),
              0);
    Table4dData& g = *Table4dDataOf(&d.pcs2Signal.grid);
    const float value[4] = {first, 10, 20, 30};
    for (int32_t o = 0; o < 4; ++o)
        for (int32_t n = 0; n < 8; ++n)
            g.dataArrays[o][n] = value[o];
    d.pcs2Signal.space = color_space::kLab;
    d.signalSpace = color_space::kHexaChrome;
}

} // namespace kro::test

#endif

// One run of a Filter over a whole image in a single block: the reference the block-by-block
// drivers must match.
#ifndef KRO311_TESTS_IMAGEFILE_FILTER_RUN_H
#define KRO311_TESTS_IMAGEFILE_FILTER_RUN_H

#include <gtest/gtest.h>

#include <vector>

#include "kro311/filters/filter.h"
#include "kro311/filters/filter_kinds.h"

namespace kro::test {

struct FilterRun {
    int32_t width = 0;
    int32_t height = 0;
    int32_t lineStride = 0;
    std::vector<uint8_t> bytes;
};

// `in` describes the whole image with its data; the filter is released afterwards.
inline FilterRun RunWholeImage(kroobject* filter, ImageBufferDescriptor in) {
    FilterRun run;
    in.regionY = 0;
    in.regionHeight = in.fullHeight;
    in.regionWidth = in.fullWidth;
    ImageBufferDescriptor shape{};
    FilterBufferPair pair{&in, &shape, 0, 0};
    EXPECT_EQ(MapFilterGeometry(filter, &pair, kMapForward), 0);
    EXPECT_EQ(PrepareFilter(filter, &in), 0);
    run.width = shape.fullWidth;
    run.height = shape.fullHeight;
    run.lineStride = shape.channel[0].lineStride;
    run.bytes.assign(size_t(shape.fullHeight + 1) * size_t(run.lineStride), 0);
    ImageBufferDescriptor target = shape;
    target.channel[0].data = run.bytes.data();
    target.regionHeight = shape.fullHeight + 1;
    EXPECT_EQ(ApplyFilter(filter, &in, &target), 0);
    EXPECT_EQ(target.regionHeight, shape.fullHeight);
    EXPECT_EQ(ReleaseFilter(filter), 0);
    run.bytes.resize(size_t(shape.fullHeight) * size_t(run.lineStride));
    return run;
}

} // namespace kro::test

#endif

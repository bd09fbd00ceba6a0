// Small 33-node tables and image descriptions made by the tests.
#ifndef KRO311_TESTS_TRANSFORM_FASTTABLES_FAST_TABLE3_FIXTURE_H
#define KRO311_TESTS_TRANSFORM_FASTTABLES_FAST_TABLE3_FIXTURE_H

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "kro311/core/runtime/library_context.h"
#include "kro311/transform/fasttables/fast_table.h"

namespace kro::test {

// Makes the inputs of the fast table tests: a node table with its levels, images described over
// plain byte buffers, and a created fast table that is freed at scope end. A TableFixture owns the
// levels and node bytes, and its source holds bare pointers into them. TableUnderTest is created
// from that source and must be destroyed before the fixture, because conversions still go back to
// the source's arrays.
constexpr int kNodes = 33;
constexpr int kNodeCount = 33 * 33 * 33;

enum class Levels { Even, Uneven };

struct TableFixture {
    std::vector<int32_t> levels[3];
    std::vector<uint8_t> planes;
    FastTableSource source{};

    // node(plane, i0, i1, i2) gives each node value (bytes, or 0..511 for HexaChrome).
    TableFixture(ColorSpaceCode stimulus, ColorSpaceCode response, int planeCount, Levels spacing,
                 const std::function<uint32_t(int, int, int, int)>& node) {
        // Even levels are 8 apart up to 248, then 255. Uneven ones differ by axis: for k = 16,
        // axis 0 gets 63.75 + 6.4, cut to 70, and axis 2 gets 63.75 + 19.2, cut to 82.
        for (int axis = 0; axis < 3; ++axis) {
            levels[axis].resize(kNodes);
            for (int k = 0; k < kNodes; ++k) {
                // Uneven: denser towards the dark end, different per axis.
                levels[axis][k] = spacing == Levels::Even
                                      ? (k == 32 ? 255 : 8 * k)
                                      : static_cast<int32_t>(255.0 * k * k / 1024.0 +
                                                             (axis + 1) * k * (32 - k) / 40.0);
            }
            levels[axis][32] = 255;
        }
        const bool hexa = response == color_space::kHexaChrome;
        const int bytes = hexa ? 2 : 1;
        planes.assign(size_t(planeCount) * kNodeCount * bytes, 0);
        for (int p = 0; p < planeCount; ++p) {
            for (int i2 = 0; i2 < kNodes; ++i2) {
                for (int i1 = 0; i1 < kNodes; ++i1) {
                    for (int i0 = 0; i0 < kNodes; ++i0) {
                        // Axis 0 runs fastest, so one step along the axes moves 1, 33 and 1089
                        // nodes. Node (1, 2, 3) is at 1 + 66 + 3267 = 3334.
                        const size_t n = i0 + 33 * i1 + 1089 * i2;
                        const uint32_t value = node(p, i0, i1, i2);
                        if (hexa) {
                            const auto word = static_cast<uint16_t>(value);
                            // Copied bytewise because planes is a byte vector; writing through a
                            // uint16_t pointer would break the aliasing rules.
                            std::memcpy(&planes[(size_t(p) * kNodeCount + n) * 2], &word, 2);
                        } else {
                            planes[size_t(p) * kNodeCount + n] = static_cast<uint8_t>(value);
                        }
                    }
                }
            }
        }
        source.stimulusDimension = 3;
        source.responseDimension = planeCount;
        // The length of one plane in bytes, not in nodes: 35937 for byte nodes and 71874 for
        // HexaChrome words.
        source.arrayLength = kNodeCount * bytes;
        source.stimuliNumbers[0] = source.stimuliNumbers[1] = source.stimuliNumbers[2] = kNodes;
        source.stimuliNumbers[3] = 1;
        source.storageMode = hexa ? kStorageNineBitWords : kStorageBytes;
        source.stimulusColorSpace = stimulus;
        source.responseColorSpace = response;
        for (int axis = 0; axis < 3; ++axis)
            source.indexArrays[axis] = levels[axis].data();
        source.nodeData = planes.data();
    }
    // A copy's source would still point into the levels and planes of the first fixture.
    TableFixture(const TableFixture&) = delete;
    TableFixture& operator=(const TableFixture&) = delete;
};

// Deterministic scattered node values.
inline uint32_t ScatteredNode(int plane, int i0, int i1, int i2, uint32_t range = 256) {
    // Unsigned arithmetic wraps, so the same node gets the same value on any platform. range must
    // not be zero.
    uint32_t h = uint32_t(plane + 1) * 0x9E3779B1u ^ uint32_t(i0) * 0x85EBCA77u ^
                 uint32_t(i1) * 0xC2B2AE3Du ^ uint32_t(i2) * 0x27D4EB2Fu;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h % range;
}

// ScatteredNode over the full byte range, in the form a fixture's node function takes.
inline uint32_t Scattered(int p, int i0, int i1, int i2) {
    return ScatteredNode(p, i0, i1, i2);
}

inline ImageBufferDescriptor Interleaved(uint8_t* data, int width, int height, int channels,
                                         int pixelStride, int lineStride, ColorSpaceCode space,
                                         int bits = 8) {
    ImageBufferDescriptor d{};
    d.fullWidth = d.regionWidth = width;
    d.fullHeight = d.regionHeight = height;
    d.channelCount = channels;
    d.colorSpace = space;
    // Just the first channel gets a buffer and strides; tests of planar images fill in the other
    // channels themselves. Line strides count bytes.
    d.channel[0].data = data;
    d.channel[0].bits = bits;
    d.channel[0].pixelStride = pixelStride;
    d.channel[0].lineStride = lineStride;
    // Offsets count bytes as well: at 12 bits the three channels start at 0, 2 and 4.
    const int sample = bits > 8 ? 2 : 1;
    for (int k = 0; k < channels; ++k)
        d.channelOffset[k] = k * sample;
    return d;
}

// The destructor frees the table even when the create was refused, so tests can return early.
// Copying is forbidden because two copies would free the same table.
struct TableUnderTest {
    std::unique_ptr<LibraryContext> context = std::make_unique<LibraryContext>();
    FastTable table{};
    explicit TableUnderTest(const FastTableSource& source) {
        created = CreateFastTable(source, 0, &table);
    }
    ~TableUnderTest() { FreeFastTable(&table, context.get()); }
    TableUnderTest(const TableUnderTest&) = delete;
    TableUnderTest& operator=(const TableUnderTest&) = delete;
    int32_t created;
};

} // namespace kro::test

#endif

// Float Table4d grids made through the interface with chosen index arrays, float descriptors
// over test vectors, and a cancel callback that answers after a number of polls.
#ifndef KRO311_TESTS_OBJECTS_TABLE4D_GRID_FIXTURE_H
#define KRO311_TESTS_OBJECTS_TABLE4D_GRID_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "tests/objects/library_fixture.h"

namespace kro::test {

// Answers 0 for the first `allowed` polls, then non-zero.
struct CancelAfter {
    int64_t allowed = 0;
    int64_t polls = 0;
    static int32_t Poll(void* data) {
        auto* self = static_cast<CancelAfter*>(data);
        return self->polls++ >= self->allowed ? 1 : 0;
    }
};

// Installs the cancel callback on the instance's library, answering after `allowed` polls, or
// takes it away.
inline int32_t CancelAfterPollsOn(KROInstance* kro, CancelAfter* cancel, int64_t allowed) {
    cancel->allowed = allowed;
    cancel->polls = 0;
    return kro311::SetAttributes(*kro, nullptr, kKroKeyCancelCallback, &CancelAfter::Poll,
                                 kKroKeyCallbackData, cancel);
}
inline int32_t CancelNeverOn(KROInstance* kro) {
    KROCancelCallback none = nullptr;
    return kro311::SetAttributes(*kro, nullptr, kKroKeyCancelCallback, none);
}

class GridTest : public LibraryTest {
  protected:
    // A float Table4d with the axes' index arrays and `outputs` outputs, nodes 0.
    void MakeGrid(kroobject* table, const std::vector<std::vector<int32_t>>& index,
                  int32_t outputs) {
        int32_t counts[4] = {1, 1, 1, 1};
        for (size_t k = 0; k < index.size(); ++k)
            counts[k] = int32_t(index[k].size());
        ASSERT_EQ(kro311::Create(*kro_, kTable4dTypeId, table, kTable4dStimulusDimensionKey,
                                 int32_t(index.size()), kTable4dResponseDimensionKey, outputs,
                                 kTable4dStimuliNumbersKey, counts[0], counts[1], counts[2],
                                 counts[3]),
                  0)
            << LastError();
        Table4dData* data = Table4dDataOf(table);
        for (size_t k = 0; k < index.size(); ++k)
            for (size_t i = 0; i < index[k].size(); ++i)
                data->indexArrays[k][i] = index[k][i];
    }

    // Cancels after `allowed` polls; CancelNever() takes the callback away again.
    void CancelAfterPolls(CancelAfter* cancel, int64_t allowed) {
        ASSERT_EQ(CancelAfterPollsOn(kro_.get(), cancel, allowed), 0);
    }
    void CancelNever() { ASSERT_EQ(CancelNeverOn(kro_.get()), 0); }

    template <class Work> int32_t CodeOf(Work&& work) {
        return RunEntry(context(), std::forward<Work>(work)) == 0 ? 0 : LastErrorOfContext();
    }
};

// Planar float channels over one vector each, with declared ranges.
struct FloatArrays {
    std::vector<std::vector<float>> channels;
    std::vector<float> minima, maxima;
    std::vector<void*> pointers;
    ArrayDescriptor d{};

    FloatArrays(int32_t count, int32_t samples, float minimum = 0.0f, float maximum = 1.0f)
        : channels(size_t(count), std::vector<float>(size_t(samples), 0.0f)),
          minima(size_t(count), minimum), maxima(size_t(count), maximum), pointers(size_t(count)) {
        for (int32_t c = 0; c < count; ++c)
            pointers[size_t(c)] = channels[size_t(c)].data();
        d.channels = count;
        d.samples = samples;
        d.stride = 1;
        d.sampleType = 0;
        d.minima = minima.data();
        d.maxima = maxima.data();
        d.channelPointers = pointers.data();
    }
    FloatArrays(const FloatArrays&) = delete;
    FloatArrays& operator=(const FloatArrays&) = delete;
    float& at(int32_t c, int32_t i) { return channels[size_t(c)][size_t(i)]; }
};

} // namespace kro::test

#endif

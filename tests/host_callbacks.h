#pragma once
// A host's progress and cancel callbacks that record what the library tells them (the positions
// reported, the cancel polls) and cancel from a chosen poll on; installed on an instance for one
// scope and taken off at its end.
#include <cstdint>
#include <vector>

#include "kro311/kro311.h"

namespace kro::test {

struct CallbackRecord {
    int32_t polls = 0;
    int32_t cancelAt = 0; // the poll from which the cancel answers 1; 0: never
    std::vector<int32_t> positions;
};

inline int32_t RecordCancelPoll(void* data) {
    auto* record = static_cast<CallbackRecord*>(data);
    ++record->polls;
    return record->cancelAt > 0 && record->polls >= record->cancelAt ? 1 : 0;
}

inline int32_t RecordProgress(void* data, int32_t position, int32_t) {
    static_cast<CallbackRecord*>(data)->positions.push_back(position);
    return 0;
}

class RecordedCallbacks {
  public:
    RecordedCallbacks(KROInstance& kro, CallbackRecord* record) : kro_(kro) {
        installed_ =
            kro311::SetAttributes(kro_, nullptr, kKroKeyCallbackData, record, kKroKeyCancelCallback,
                                  &RecordCancelPoll, kKroKeyProgressCallback, &RecordProgress) == 0;
    }
    ~RecordedCallbacks() {
        KROCancelCallback noCancel = nullptr;
        KROProgressCallback noProgress = nullptr;
        kro311::SetAttributes(kro_, nullptr, kKroKeyCancelCallback, noCancel,
                              kKroKeyProgressCallback, noProgress);
    }
    RecordedCallbacks(const RecordedCallbacks&) = delete;
    RecordedCallbacks& operator=(const RecordedCallbacks&) = delete;
    bool installed() const { return installed_; }

  private:
    KROInstance& kro_;
    bool installed_ = false;
};

} // namespace kro::test

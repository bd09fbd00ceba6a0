// The StreamObject class (0x900000): a handle that carries a Stream record, so a host can hand
// the library a counting stream, a buffer stream or a stream of its own operations (for
// example to load and save objects through it).
#ifndef KRO311_CORE_STORAGE_STREAM_OBJECT_H
#define KRO311_CORE_STORAGE_STREAM_OBJECT_H

#include <cstdint>

#include "kro311/core/runtime/library_keys.h"
#include "kro311/core/storage/stream.h"
#include "kro311/kro311.h"

namespace kro {

constexpr uint32_t kStreamObjectTypeId = class_id::kStreamObject;
constexpr uint32_t kCountingStreamKey = 0x90a160;
constexpr uint32_t kBufferStreamKey = 0x90b0a2;
constexpr uint32_t kStreamHandleKey = 0x901141;
constexpr uint32_t kStreamReadFunctionKey = 0x902141;
constexpr uint32_t kStreamWriteFunctionKey = 0x903141;
constexpr uint32_t kStreamAtEndFunctionKey = 0x904141;
constexpr uint32_t kStreamSeekFunctionKey = 0x905141;
constexpr uint32_t kStreamTellFunctionKey = 0x906141;
constexpr uint32_t kStreamCloseFunctionKey = 0x907141;
constexpr uint32_t kStreamContextKey = 0x908141;
constexpr uint32_t kStreamOriginKey = 0x90c0a1;

void RegisterStreamObjectClass(kroobject* library);
// Fills the handle's slots: create, destroy and set.
void InitStreamObjectClass(kroobject* object);
// The handle's stream, or null when it carries none.
Stream* StreamOfObject(const kroobject* object);

} // namespace kro

#endif

// An interface object owned by a test: freed through the library when its owner goes.
#ifndef KRO311_TESTS_CORE_OWNED_INSTANCE_H
#define KRO311_TESTS_CORE_OWNED_INSTANCE_H

#include <memory>

#include "kro311/kro311.h"

namespace kro::test {

struct InstanceDeleter {
    void operator()(KROInstance* instance) const { FreeKROInstance(instance); }
};

using OwnedInstance = std::unique_ptr<KROInstance, InstanceDeleter>;

} // namespace kro::test

#endif

// An interface object for the entry tests, with the platform pointed somewhere harmless.
#ifndef KRO311_TESTS_IMAGEFILE_INSTANCE_H
#define KRO311_TESTS_IMAGEFILE_INSTANCE_H

#include <memory>

#include "../core/owned_instance.h"
#include "../core/temp_folder.h"
#include "kro311/kro311.h"

namespace kro::test {

class TestInstance {
  public:
    TestInstance() : kro_(GetKROInstance(folder_.Path().c_str())) {}
    KROInstance* operator->() const { return kro_.get(); }
    KROInstance& operator*() const { return *kro_; }
    explicit operator bool() const { return kro_ != nullptr; }
    const TempFolder& Folder() const { return folder_; }

  private:
    IsolatedPlatform platform_;
    TempFolder folder_;
    OwnedInstance kro_;
};

} // namespace kro::test

#endif

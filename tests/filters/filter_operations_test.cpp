#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kro311/filters/filter.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

using FilterOperationsTest = test::LibraryTest;

TEST_F(FilterOperationsTest, Dump) {
    test::Handle f(kro_.get());
    float w[3] = {0.2f, 0.3f, 0.5f};
    ASSERT_EQ(kro_->CreateChannelMixFilter(&f.object, w), 0) << LastError();
    std::vector<uint8_t> file;
    Save(&f.object, &file, kFormText);
    printf("%s\n", std::string(file.begin(), file.end()).c_str());
    test::Handle g(kro_.get());
    ASSERT_EQ(kro_->CreateQuantizationFilter(3, &g.object, 1, 2), 0) << LastError();
    Save(&g.object, &file, kFormText);
    printf("%s\n", std::string(file.begin(), file.end()).c_str());
    test::Handle h(kro_.get());
    ASSERT_EQ(kro_->CreateAdaptiveFilter(&h.object, 0, 2, 1), 0) << LastError();
    Save(&h.object, &file, kFormText);
    printf("%s\n", std::string(file.begin(), file.end()).c_str());
}

} // namespace
} // namespace kro

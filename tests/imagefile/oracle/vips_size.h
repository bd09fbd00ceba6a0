// libvips as the peer of resampled sizes: the size `vips resize` gives a file at a scale.
#ifndef KRO311_TESTS_IMAGEFILE_ORACLE_VIPS_SIZE_H
#define KRO311_TESTS_IMAGEFILE_ORACLE_VIPS_SIZE_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/core/file_contents.h"

namespace kro::test {

// Width and height, as decimal text, of the file resized by `scale` (empty when libvips
// fails); `folder` takes the resized image and the tool's report.
inline std::pair<std::string, std::string> VipsResizedSize(const std::string& path, double scale,
                                                           const std::string& folder) {
    char factor[32];
    std::snprintf(factor, sizeof factor, "%.17g", scale);
    const std::string resized = folder + "vips.v", report = folder + "vips.txt";
    const std::string command = "vips resize " + path + " " + resized + " " + factor +
                                " && vipsheader -f width " + resized + " && vipsheader -f height " +
                                resized;
    if (std::system(("(" + command + ") > " + report + " 2> /dev/null").c_str()) != 0) return {};
    const std::vector<uint8_t> bytes = FileBytes(report);
    const std::string text(bytes.begin(), bytes.end());
    const size_t line = text.find('\n');
    if (line == std::string::npos) return {};
    const size_t end = text.find('\n', line + 1);
    return {text.substr(0, line), text.substr(line + 1, end - line - 1)};
}

} // namespace kro::test

#endif

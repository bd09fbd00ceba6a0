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
    // vipsheader's line: "path: 122x94 uchar, 3 bands, ..."
    const std::string command =
        "vips resize " + path + " " + resized + " " + factor + " && vipsheader " + resized;
    if (std::system(("(" + command + ") > " + report + " 2> /dev/null").c_str()) != 0) return {};
    const std::vector<uint8_t> bytes = FileBytes(report);
    const std::string text(bytes.begin(), bytes.end());
    const size_t at = text.find(": ") == std::string::npos ? text.size() : text.find(": ") + 2;
    const size_t by = text.find('x', at), end = text.find(' ', at);
    if (by == std::string::npos || end == std::string::npos || by > end) return {};
    return {text.substr(at, by - at), text.substr(by + 1, end - by - 1)};
}

} // namespace kro::test

#endif

// ImageMagick started for a benchmark: one thread, and its pixel cache in memory. Debian's policy
// caps memory at 256 MiB and area at 128 MP, and SetMagickResourceLimit cannot raise a limit
// past the policy, so a 24-megapixel image and its result would go to the disk cache and the
// peer's time would be its disk writes. A policy of our own, read before the system's, lifts
// the caps. Included only by the peers' sources (ImageMagick's headers).
#ifndef KRO311_BENCH_PEERS_MAGICK_START_H
#define KRO311_BENCH_PEERS_MAGICK_START_H

#include <magick/MagickCore.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace magick_start {

constexpr MagickSizeType kCacheBytes = MagickSizeType{16} << 30;

inline void InMemory(const char* program) {
    std::string folder = (std::filesystem::temp_directory_path() / "kro-magick-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) std::abort();
    {
        std::ofstream policy(folder + "/policy.xml");
        policy << "<policymap>\n"
                  "  <policy domain=\"resource\" name=\"memory\" value=\"16GiB\"/>\n"
                  "  <policy domain=\"resource\" name=\"map\" value=\"16GiB\"/>\n"
                  "  <policy domain=\"resource\" name=\"area\" value=\"64GP\"/>\n"
                  "</policymap>\n";
    }
    setenv("MAGICK_CONFIGURE_PATH", folder.c_str(), 1);
    MagickCoreGenesis(program, MagickFalse);
    std::filesystem::remove_all(folder);
    SetMagickResourceLimit(ThreadResource, 1);
    SetMagickResourceLimit(MemoryResource, kCacheBytes);
    SetMagickResourceLimit(MapResource, kCacheBytes);
    SetMagickResourceLimit(AreaResource, kCacheBytes);
    if (GetMagickResourceLimit(MemoryResource) < kCacheBytes ||
        GetMagickResourceLimit(AreaResource) < kCacheBytes) {
        std::fprintf(stderr,
                     "ImageMagick keeps its memory limit: its pixel cache would go to disk\n");
        std::abort();
    }
}

} // namespace magick_start

#endif

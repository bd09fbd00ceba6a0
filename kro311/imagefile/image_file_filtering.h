// Whole image files through a Filter block by block: resampling a file into another file of
// its format, and the unsharp-mask and descreen filter from file to file.
#ifndef KRO311_IMAGEFILE_IMAGE_FILE_FILTERING_H
#define KRO311_IMAGEFILE_IMAGE_FILE_FILTERING_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

// A Filter the drivers create by keys; destroyed with its holder.
struct FilterHandle {
    kroobject object{};
    FilterHandle() = default;
    FilterHandle(const FilterHandle&) = delete;
    FilterHandle& operator=(const FilterHandle&) = delete;
    ~FilterHandle();
};

// Both raise; on any failure the output is closed and removed. Failures to identify or open
// the input pass on their codes; 4 when the output cannot be opened, 0 when a filter
// operation refuses, 7 when produced rows cannot be written, 21 on a cancel.
void ResampleImageFileToImageFile(kroobject* library, const char* inputName, const char* outputName,
                                  float outputResolution);
void FilterImageFileToImageFile(kroobject* library, const char* inputName, const char* outputName,
                                int32_t size, int32_t noiseLevel, int32_t smoothing,
                                float strength);

} // namespace kro

#endif

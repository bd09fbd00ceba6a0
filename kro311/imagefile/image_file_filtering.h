// Whole image files through a Filter block by block: resampling a file into another file of
// its format, and the unsharp-mask and descreen filter from file to file.
#ifndef KRO311_IMAGEFILE_IMAGE_FILE_FILTERING_H
#define KRO311_IMAGEFILE_IMAGE_FILE_FILTERING_H

#include <cstdint>
#include <functional>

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

// What becomes of the channels past the colour space's (alpha, spot channels): filtered with
// the colours (resampling moves them as it moves the colours, into a file or a pixel cache), or
// carried past the filter unchanged (sharpening the colours only).
enum class ExtraChannels { Filtered, Carried };

// Creates the driver's Filter into the handle for the input's layout.
using FilterCreator = std::function<void(kroobject* filter, const ImageBufferDescriptor& input)>;

// A file that states no resolution (Sun rasters; a PSD resource under 1 dpi) is taken at the
// 72 dpi a TIFF without one is read at: resampled from 0 it would grow about 72 times a side.
constexpr float kUnstatedResolution = 72.0f;
inline float StatedResolutionOr72(float resolution) {
    return resolution >= 1.0f ? resolution : kUnstatedResolution;
}

// The Resample Filter (nearest neighbour) from the input's resolutions (72 where
// unstated) to the output resolution in both directions.
void CreateResampleFilter(kroobject* library, kroobject* filter, const ImageBufferDescriptor& d,
                          float outputResolution);

// Where a driver's filtered rows go. `output` is described by the filter's geometry; `open` runs
// once the line buffers exist and before the filter is prepared; `write` takes each block's
// produced rows (RegionY and RegionHeight set); `finish` answers 0 or a failure whose code is
// in the context. Each raises on its own failures.
struct FilteredRows {
    ImageBufferDescriptor* output = nullptr;
    std::function<void()> open;
    std::function<void(ImageBufferDescriptor* rows)> write;
    std::function<int32_t()> finish;
};

// Runs the image in the record's CallerStream (identified there, opened with no name) through
// the filter into the rows, and closes the input. A stream the caller calls its own is closed
// when it cannot be identified. 13 without a stream; otherwise raises as the drivers below.
void FilterImageFileInto(kroobject* library, ImageFile* file, bool ownStream,
                         const FilterCreator& create, FilteredRows& rows);

// Both raise; on any failure the output is closed and removed. Failures to identify or open
// the input pass on their codes; 4 when the output cannot be opened, the filter's own code when
// its prepare refuses (PrepareFilterOrRaise: 17 for an image it cannot take, such as more
// channels than resampling holds), 0 when another filter operation refuses, 7 when produced
// rows cannot be written, 21 on a cancel. The output keeps
// the input's channels, its layers (resampled with their user masks: 17 for mask data that
// holds no rectangle for a mask channel or a mask compression other than raw, RLE and ZIP, 6
// for mask bytes short of their rows, 3 for a mask past kMostPsdMaskBytes), its profile and the
// facts CarryFileFacts names.
void ResampleImageFileToImageFile(kroobject* library, const char* inputName, const char* outputName,
                                  float outputResolution);
void FilterImageFileToImageFile(kroobject* library, const char* inputName, const char* outputName,
                                int32_t size, int32_t noiseLevel, int32_t smoothing,
                                float strength);

} // namespace kro

#endif

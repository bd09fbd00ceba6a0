// The operations of KROInstance, one row each, in virtual-table order (0 .. 162).
//
// This file is meant to be included repeatedly, each time with KRO_OPERATION and
// KRO_DESTRUCTOR defined by the includer (and undefined again afterwards); it has no include
// guard on purpose. KRO_DESTRUCTOR(0, KROInstance) stands for the virtual destructor.
//
// KRO_OPERATION(position, Name, Handle, Status, "Home", ReturnType, (parameter declarations),
// (argument names))
//   Handle: what the operation hands to its entry first. None: nothing; Library: the instance's
//   own library handle; Object: the caller's first parameter; ObjectOrLibrary: the caller's
//   handle, or the library handle when it is null. VarLibrary (count, values...), VarObject
//   (count, handle, values...) and VarObjectOrLibrary (count, handle or null, values...) are
//   the attribute-list forms: the row lists only the fixed parameters, the includer adds "...".
//   Status: Intrinsic (answered by KROInstance itself, no entry), Built (forwarded to its entry
//   kro::entry::Name) or Pending (no entry yet: the operation answers 1 with kKroErrorBadArgument).
//   Home: the file under kro311/ that defines the entry (for Intrinsic rows: the member). An
//   entry lives in <subsystem>/<subsystem>_entries.cpp or in a file beside it named after its
//   family, <subsystem>/<family>_entries.cpp; the core's folders count as subsystems
//   (core/runtime, core/storage, core/image). Pending rows name the file their entry will go to.
//   The operation-home test checks every row against the source tree.
//
// Record types used below (besides the handle type kroobject); an includer forward-declares:
//   CallerBitmap, ColorInfo, FilterBufferPair, ImageAnalysisParameters, ImageBufferDescriptor,
//   ImageFile, NegativeCorrection, TransformChainItem
//
// clang-format off

// ---- the instance itself ----
KRO_DESTRUCTOR(0, KROInstance)
KRO_OPERATION(1, GetVersion, None, Intrinsic, "core/runtime/interface.cpp", int32_t, (), ())
KRO_OPERATION(2, GetReservedValue, None, Intrinsic, "core/runtime/interface.cpp", int32_t, (), ())

// ---- objects, attributes, ColorInfo headers and the catalogue ----
KRO_OPERATION(3, Create, VarLibrary, Built, "core/storage/object_entries.cpp", int32_t, (int32_t count), (count))
KRO_OPERATION(4, SaveObject, VarObject, Built, "core/storage/object_file_entries.cpp", int32_t, (int32_t count, kroobject* handle), (count, handle))
KRO_OPERATION(5, LoadObject, VarLibrary, Built, "core/storage/object_file_entries.cpp", int32_t, (int32_t count), (count))
KRO_OPERATION(6, SetAttributes, VarObjectOrLibrary, Built, "core/storage/object_entries.cpp", int32_t, (int32_t count, kroobject* handle), (count, handle))
KRO_OPERATION(7, GetAttributes, VarObjectOrLibrary, Built, "core/storage/object_entries.cpp", int32_t, (int32_t count, kroobject* handle), (count, handle))
KRO_OPERATION(8, GetKeywordName, Library, Built, "core/runtime/library_entries.cpp", const char*, (uint32_t code), (code))
// Source kind 8 passes an object handle in place of the name.
KRO_OPERATION(9, GetColorInfo, Library, Built, "core/storage/object_file_entries.cpp", int32_t, (const void* source, int32_t sourceKind, ColorInfo* info), (source, sourceKind, info)) // source: a name text, or a kroobject* for kind 8
KRO_OPERATION(10, CheckObjectVersion, Library, Built, "core/storage/object_file_entries.cpp", int32_t, (const void* source, int32_t sourceKind), (source, sourceKind)) // source as for GetColorInfo
KRO_OPERATION(11, GetColorInfoText, Library, Built, "core/storage/object_file_entries.cpp", int32_t, (const ColorInfo* info, uint32_t key, char* text), (info, key, text))
// The record is exchanged in place for printer and colour-book headers and exchanged back.
KRO_OPERATION(12, PutColorInfo, Library, Built, "core/storage/object_file_entries.cpp", int32_t, (const char* target, int32_t targetKind, ColorInfo* info), (target, targetKind, info))
KRO_OPERATION(13, BeginObjectSearch, Library, Built, "core/storage/object_file_entries.cpp", int32_t, (int32_t objectKind, const ColorInfo* filter), (objectKind, filter))
KRO_OPERATION(14, BeginObjectSearchKeys, VarLibrary, Built, "core/storage/object_file_entries.cpp", int32_t, (int32_t count), (count))
KRO_OPERATION(15, BeginNegativeSearch, Library, Built, "core/storage/object_file_entries.cpp", int32_t, (const ColorInfo* filter), (filter))
KRO_OPERATION(16, FindNextObject, Library, Built, "core/storage/object_file_entries.cpp", int32_t, (const char** name), (name))
KRO_OPERATION(17, EndObjectSearch, Library, Built, "core/storage/object_file_entries.cpp", int32_t, (), ())
KRO_OPERATION(18, DeleteObjectFile, Library, Built, "core/storage/object_file_entries.cpp", int32_t, (const char* name, int32_t objectKind), (name, objectKind))
KRO_OPERATION(19, GetLastError, Library, Built, "core/runtime/library_entries.cpp", int32_t, (), ())
KRO_OPERATION(20, GetVersionText, Library, Built, "core/runtime/library_entries.cpp", const char*, (), ())
KRO_OPERATION(21, GetLastFileName, Library, Built, "core/runtime/library_entries.cpp", const char*, (), ())
KRO_OPERATION(22, DestroyObject, Object, Built, "core/storage/object_entries.cpp", int32_t, (kroobject* object), (object))
KRO_OPERATION(23, PrepareObject, Object, Built, "core/storage/object_entries.cpp", int32_t, (kroobject* object), (object))
KRO_OPERATION(24, UnprepareObject, Object, Built, "core/storage/object_entries.cpp", int32_t, (kroobject* object), (object))

// ---- image buffers and image files ----
KRO_OPERATION(25, AllocImageLines, Library, Built, "core/image/image_entries.cpp", int32_t, (ImageBufferDescriptor* descriptor), (descriptor))
KRO_OPERATION(26, FreeImageLines, Library, Built, "core/image/image_entries.cpp", int32_t, (ImageBufferDescriptor* descriptor), (descriptor))
KRO_OPERATION(27, CopyImageRegion, Library, Built, "core/image/image_entries.cpp", int32_t, (ImageBufferDescriptor* source, ImageBufferDescriptor* target), (source, target))
KRO_OPERATION(28, CopyImageChannel, Library, Built, "core/image/image_entries.cpp", int32_t, (ImageBufferDescriptor* source, int32_t sourceChannel, ImageBufferDescriptor* target, int32_t targetChannel), (source, sourceChannel, target, targetChannel))
KRO_OPERATION(29, OpenImageRead, Library, Built, "imagefile/imagefile_entries.cpp", int32_t, (const char* fileName, ImageBufferDescriptor* descriptor, int32_t format, ImageFile* file), (fileName, descriptor, format, file))
KRO_OPERATION(30, OpenImageWrite, Library, Built, "imagefile/imagefile_entries.cpp", int32_t, (const char* fileName, ImageBufferDescriptor* descriptor, int32_t format, ImageFile* file), (fileName, descriptor, format, file))
KRO_OPERATION(31, ReadImageLines, Library, Built, "imagefile/imagefile_entries.cpp", int32_t, (ImageFile* file, ImageBufferDescriptor* lines), (file, lines))
KRO_OPERATION(32, WriteImageLines, Library, Built, "imagefile/imagefile_entries.cpp", int32_t, (ImageFile* file, ImageBufferDescriptor* lines), (file, lines))
KRO_OPERATION(33, CloseImageRead, Library, Built, "imagefile/imagefile_entries.cpp", int32_t, (ImageFile* file, ImageBufferDescriptor* descriptor), (file, descriptor))
KRO_OPERATION(34, CloseImageWrite, Library, Built, "imagefile/imagefile_entries.cpp", int32_t, (ImageFile* file, ImageBufferDescriptor* descriptor), (file, descriptor))
KRO_OPERATION(35, CopyTiffTag, Library, Built, "imagefile/tiff/tiff_tag_entries.cpp", int32_t, (ImageFile* source, ImageFile* target, int32_t tag), (source, target, tag))
// Values are in the tag's own TIFF type; null values set the count alone.
KRO_OPERATION(36, SetTiffTag, Library, Built, "imagefile/tiff/tiff_tag_entries.cpp", int32_t, (ImageFile* file, int32_t tag, const void* values, int32_t count), (file, tag, values, count))
KRO_OPERATION(37, GetTiffTag, Library, Built, "imagefile/tiff/tiff_tag_entries.cpp", int32_t, (ImageFile* file, int32_t tag, const void** values, int32_t* count, int32_t* type), (file, tag, values, count, type))
KRO_OPERATION(38, SetEpsOption, Library, Built, "imagefile/embedding_entries.cpp", int32_t, (ImageFile* file, int32_t option, intptr_t value), (file, option, value)) // a number for options 1-8, an Evaluator handle's address for 9, a ColorTag handle's address for 10
KRO_OPERATION(39, GetEpsOption, Library, Built, "imagefile/embedding_entries.cpp", int32_t, (ImageFile* file, int32_t option, void* value), (file, option, value)) // out: an int32_t for options 1-8, an intptr_t for 9, a kroobject that receives a copy of the held ColorTag for 10

// ---- histograms ----
KRO_OPERATION(40, AccumulateImageHistograms, Library, Built, "analysis/histograms/histogram_entries.cpp", int32_t, (kroobject* histogram, ImageBufferDescriptor* image), (histogram, image))
KRO_OPERATION(41, GetHistogramClipLevels, Library, Built, "analysis/histograms/histogram_entries.cpp", int32_t, (kroobject* histogram, float lowPercent, float highPercent, int32_t* lowLevels, int32_t* highLevels), (histogram, lowPercent, highPercent, lowLevels, highLevels))
KRO_OPERATION(42, FindHistogramThreshold, Library, Built, "analysis/histograms/histogram_entries.cpp", int32_t, (kroobject* histogram, int32_t channel, int32_t* level), (histogram, channel, level))

// ---- colour tags, links and evaluators ----
KRO_OPERATION(43, CreateColorTag, VarLibrary, Built, "profiles/colortag/color_tag_entries.cpp", int32_t, (int32_t count), (count))
KRO_OPERATION(44, SetTagCodes, Library, Built, "profiles/colortag/color_tag_entries.cpp", int32_t, (uint32_t code1, int32_t mode, int32_t reserved1, uint32_t code2, uint32_t code3, uint32_t code4, int32_t reserved2), (code1, mode, reserved1, code2, code3, code4, reserved2)) // codes as uint32_t; the selector and the two words that are never read as int32_t
KRO_OPERATION(45, EvaluateColorTagChain, Library, Built, "profiles/colortag/color_tag_entries.cpp", int32_t, (int32_t tagCount, kroobject* tags, const float* input, float* output), (tagCount, tags, input, output)) // tags: a contiguous array of tagCount handles
KRO_OPERATION(46, BuildColorTag, Library, Built, "profiles/colortag/color_tag_entries.cpp", int32_t, (const char* tagName, const char* sourceTagName, const char* outputName), (tagName, sourceTagName, outputName))
KRO_OPERATION(47, CreateLinkFile, Library, Built, "profiles/colortag/color_tag_entries.cpp", int32_t, (const char* sourceTagName, const char* destinationTagName, const char* outputName), (sourceTagName, destinationTagName, outputName))
KRO_OPERATION(48, CopyObjectFile, Library, Built, "core/storage/object_file_entries.cpp", int32_t, (const char* sourceName, const char* destinationName, int32_t objectKind), (sourceName, destinationName, objectKind))
KRO_OPERATION(49, LoadColorTag, Library, Built, "profiles/colortag/color_tag_entries.cpp", int32_t, (int32_t loadKind, const char* source, kroobject* colorTag), (loadKind, source, colorTag)) // source: a name, or for load kinds 6 and 7 a StreamObject handle passed in its place
KRO_OPERATION(50, SaveObjectAs, Object, Built, "profiles/colortag/color_tag_entries.cpp", int32_t, (kroobject* colorTag, int32_t mode, const char* destination), (colorTag, mode, destination)) // destination: a name, or for modes 6 and 7 the address of a StreamObject handle in its place
KRO_OPERATION(51, ConvertColorTagToIccBlock, Library, Built, "profiles/colortag/color_tag_entries.cpp", int32_t, (kroobject* colorTag, kroobject* iccBlock), (colorTag, iccBlock))
KRO_OPERATION(52, ConvertIccBlockToColorTag, Library, Built, "profiles/colortag/color_tag_entries.cpp", int32_t, (const uint8_t* profile, int32_t byteCount, kroobject* colorTag), (profile, byteCount, colorTag))
KRO_OPERATION(53, TransformImageFile, Library, Built, "imagefile/embedding_entries.cpp", int32_t, (const char* sourceFileName, int32_t sourceFormat, const char* destinationFileName, int32_t destinationFormat, kroobject* colorTag), (sourceFileName, sourceFormat, destinationFileName, destinationFormat, colorTag))
KRO_OPERATION(54, ReadEmbeddedProfile, Library, Built, "imagefile/imagefile_entries.cpp", int32_t, (const char* fileName, int32_t format, kroobject* colorTag), (fileName, format, colorTag))
KRO_OPERATION(55, GetCachedLink, Library, Built, "profiles/links/link_cache_entries.cpp", int32_t, (int32_t sourceCount, const char* const* sources, const int32_t* sourceKinds, kroobject* evaluator), (sourceCount, sources, sourceKinds, evaluator)) // each source is a file name, or for kind 8 a ColorTag handle passed in its place
KRO_OPERATION(56, GetCachedLinkSingle, Library, Built, "profiles/links/link_cache_entries.cpp", int32_t, (kroobject* colorTag, kroobject* evaluator), (colorTag, evaluator))
KRO_OPERATION(57, ApplyKernelToImage, Object, Built, "transform/evaluator_entries.cpp", int32_t, (kroobject* evaluator, ImageBufferDescriptor* source, ImageBufferDescriptor* destination), (evaluator, source, destination))
KRO_OPERATION(58, ConvertColor8, Object, Built, "transform/evaluator_entries.cpp", int32_t, (kroobject* evaluator, const uint8_t* input, uint8_t* output), (evaluator, input, output))
KRO_OPERATION(59, ConvertPixel16, Object, Built, "transform/evaluator_entries.cpp", int32_t, (kroobject* evaluator, const uint16_t* input, uint16_t* output, int32_t bits), (evaluator, input, output, bits))
KRO_OPERATION(60, DrawGamutWarning, Object, Built, "transform/evaluator_entries.cpp", int32_t, (kroobject* evaluator, ImageBufferDescriptor* input, ImageBufferDescriptor* output, ImageBufferDescriptor* ramp, float threshold, float opacity, const uint8_t* warningColor, float lowLimit, float highLimit, int32_t firstHue, int32_t secondHue), (evaluator, input, output, ramp, threshold, opacity, warningColor, lowLimit, highLimit, firstHue, secondHue)) // the three-byte colour by address, the hues as whole degrees
KRO_OPERATION(61, GetColorGamutValue, Object, Built, "transform/evaluator_entries.cpp", int32_t, (kroobject* evaluator, const uint8_t* input, uint8_t* value), (evaluator, input, value))

// ---- colour negatives and photofinishing ----
KRO_OPERATION(62, LoadNegativeTable, Library, Built, "photofinishing/negatives/negative_entries.cpp", int32_t, (const char* name, kroobject* table), (name, table))
KRO_OPERATION(63, ComputeCorrection, Object, Built, "photofinishing/negatives/negative_entries.cpp", int32_t, (kroobject* negative, NegativeCorrection* correction), (negative, correction))
KRO_OPERATION(64, GetCorrectionLink, Object, Built, "photofinishing/negatives/negative_entries.cpp", int32_t, (kroobject* negative, char* linkName, int32_t strength), (negative, linkName, strength))
KRO_OPERATION(65, GetCorrectionLinkDefault, Object, Built, "photofinishing/negatives/negative_entries.cpp", int32_t, (kroobject* negative, char* linkName), (negative, linkName))
KRO_OPERATION(66, CheckCorrectionLinkName, Object, Built, "photofinishing/negatives/negative_entries.cpp", int32_t, (kroobject* negative), (negative))
KRO_OPERATION(67, UpdateCorrectionTable, Library, Built, "photofinishing/negatives/negative_entries.cpp", int32_t, (const char* sourceName, const char* destinationName, const float* curveValues), (sourceName, destinationName, curveValues)) // the four floats A, B, C, D by address
KRO_OPERATION(68, ReleaseCorrectionTable, Object, Built, "photofinishing/negatives/negative_entries.cpp", int32_t, (kroobject* negative, NegativeCorrection* correction), (negative, correction))
// 48 words; the first eight receive the values, the rest are cleared.
KRO_OPERATION(69, GetCorrectionValues, Object, Built, "photofinishing/negatives/negative_entries.cpp", int32_t, (kroobject* negative, float* values), (negative, values))
KRO_OPERATION(70, CreatePhotofinishingAnalysis, Library, Built, "photofinishing/photofinishing_entries.cpp", int32_t, (kroobject* analysis), (analysis))
// frameCount is not read: the image is one frame.
KRO_OPERATION(71, AnalyzeFrameExposure, Object, Built, "photofinishing/photofinishing_entries.cpp", int32_t, (kroobject* analysis, int32_t frameCount, const NegativeCorrection* sampling, ImageBufferDescriptor* image, float* results), (analysis, frameCount, sampling, image, results))

// ---- filters ----
KRO_OPERATION(72, LoadFilter, Library, Built, "filters/filters_entries.cpp", int32_t, (const char* name, kroobject* filter), (name, filter))
KRO_OPERATION(73, PrepareFilter, Object, Built, "filters/filters_entries.cpp", int32_t, (kroobject* filter, ImageBufferDescriptor* image), (filter, image))
KRO_OPERATION(74, ReleaseFilter, Object, Built, "filters/filters_entries.cpp", int32_t, (kroobject* filter), (filter))
KRO_OPERATION(75, ApplyFilter, Object, Built, "filters/filters_entries.cpp", int32_t, (kroobject* filter, ImageBufferDescriptor* input, ImageBufferDescriptor* output), (filter, input, output))
KRO_OPERATION(76, DescribeFilterOutput, Object, Built, "filters/filters_entries.cpp", int32_t, (kroobject* filter, FilterBufferPair* pair, int32_t direction), (filter, pair, direction))
KRO_OPERATION(77, CreateBoxFilter, Library, Built, "filters/filter_creator_entries.cpp", int32_t, (kroobject* filter, int32_t size), (filter, size))
KRO_OPERATION(78, CreateUnsharpMaskFilter, Library, Built, "filters/filter_creator_entries.cpp", int32_t, (kroobject* filter, int32_t sizeCode, float strength, int32_t component, int32_t pointCount, const float* points, float threshold1, float threshold2), (filter, sizeCode, strength, component, pointCount, points, threshold1, threshold2))
KRO_OPERATION(79, CreateUnsharpMaskFilterRadius, Library, Built, "filters/filter_creator_entries.cpp", int32_t, (kroobject* filter, int32_t width, float strength, int32_t component, float radius, int32_t pointCount, const float* points, float threshold1, float threshold2), (filter, width, strength, component, radius, pointCount, points, threshold1, threshold2))
KRO_OPERATION(80, CreateAverageFilter, Library, Built, "filters/filter_creator_entries.cpp", int32_t, (kroobject* filter, int32_t width, int32_t averageSize, float strength, float sigma1, float sigma2, float sigma3, float cutOff1, float cutOff2), (filter, width, averageSize, strength, sigma1, sigma2, sigma3, cutOff1, cutOff2))
KRO_OPERATION(81, CreateConvolutionFilter, Library, Built, "filters/filter_creator_entries.cpp", int32_t, (kroobject* filter, int32_t width, int32_t height, const float* elements, uint8_t normalize), (filter, width, height, elements, normalize))
KRO_OPERATION(82, CreateConvolutionFilter1D, Library, Built, "filters/filter_creator_entries.cpp", int32_t, (kroobject* filter, int32_t width, float sigma), (filter, width, sigma))
KRO_OPERATION(83, CreateResampleFilter, Library, Built, "filters/filter_creator_entries.cpp", int32_t, (kroobject* filter, int32_t sampleType, float inputXResolution, float inputYResolution, float outputXResolution, float outputYResolution), (filter, sampleType, inputXResolution, inputYResolution, outputXResolution, outputYResolution))
KRO_OPERATION(84, CreateRotateFilter, Library, Built, "filters/filter_creator_entries.cpp", int32_t, (kroobject* filter, float angleDegrees, int32_t rotateType, float inputXResolution, float inputYResolution, float outputXResolution, float outputYResolution, float sourceX, float sourceY, float sourceWidth, float sourceHeight), (filter, angleDegrees, rotateType, inputXResolution, inputYResolution, outputXResolution, outputYResolution, sourceX, sourceY, sourceWidth, sourceHeight))
KRO_OPERATION(85, CreateThresholdFilter, Library, Built, "filters/filter_creator_entries.cpp", int32_t, (kroobject* filter, float threshold), (filter, threshold))
KRO_OPERATION(86, CreateQuantizationFilter, VarLibrary, Built, "filters/filter_creator_entries.cpp", int32_t, (int32_t count), (count))
KRO_OPERATION(87, CreateFilterChain, Library, Built, "filters/filter_creator_entries.cpp", int32_t, (kroobject* filter, int32_t filterCount, kroobject* const* filters), (filter, filterCount, filters))
KRO_OPERATION(88, CreateGaussianResampleFilter, Library, Built, "filters/filter_creator_entries.cpp", int32_t, (kroobject* filter, int32_t width, float sigma, float inputResolution, float outputResolution), (filter, width, sigma, inputResolution, outputResolution))
KRO_OPERATION(89, CreateSmoothResampleFilter, Library, Built, "filters/filter_creator_entries.cpp", int32_t, (kroobject* filter, float inputResolution, float intermediateResolution, float outputResolution), (filter, inputResolution, intermediateResolution, outputResolution))
KRO_OPERATION(90, CreateBilevelResampleFilterSquare, Library, Built, "filters/filter_creator_entries.cpp", int32_t, (kroobject* filter, float inputResolution, float outputResolution, float threshold), (filter, inputResolution, outputResolution, threshold))
KRO_OPERATION(91, CreateBilevelResampleFilter, Library, Built, "filters/filter_creator_entries.cpp", int32_t, (kroobject* filter, float inputXResolution, float inputYResolution, float outputXResolution, float outputYResolution, float threshold), (filter, inputXResolution, inputYResolution, outputXResolution, outputYResolution, threshold))
KRO_OPERATION(92, CreateChannelMixFilter, Library, Built, "filters/filter_creator_entries.cpp", int32_t, (kroobject* filter, const float* weights), (filter, weights))
KRO_OPERATION(93, CreateDepthReductionFilter, Library, Built, "filters/filter_creator_entries.cpp", int32_t, (kroobject* filter, float depthValue), (filter, depthValue))

// ---- image analysis ----
KRO_OPERATION(94, AnalyzeImage, Library, Built, "analysis/analysis_entries.cpp", int32_t, (ImageBufferDescriptor* image, ImageAnalysisParameters* parameters), (image, parameters))

// ---- tables, curves and transforms ----
KRO_OPERATION(95, CreateTable, Library, Built, "objects/tables/table_entries.cpp", int32_t, (kroobject* table, int32_t length, int32_t channelCount, uint8_t withStimulus, float** stimulusArrays, float** responseArrays), (table, length, channelCount, withStimulus, stimulusArrays, responseArrays))
KRO_OPERATION(96, LoadTableArrays, Library, Built, "objects/tables/table_entries.cpp", int32_t, (kroobject* table, const char* fileName, int32_t* length, int32_t* channelCount, uint8_t* withStimulus, float** stimulusArrays, float** responseArrays), (table, fileName, length, channelCount, withStimulus, stimulusArrays, responseArrays))
KRO_OPERATION(97, SetComment, Object, Built, "core/storage/object_file_entries.cpp", int32_t, (kroobject* object, const char* comment), (object, comment))
KRO_OPERATION(98, GetComment, Object, Built, "core/storage/object_file_entries.cpp", char*, (kroobject* object, char* buffer, int32_t length), (object, buffer, length))
KRO_OPERATION(99, SaveObjectNamed, Object, Built, "core/storage/object_file_entries.cpp", int32_t, (kroobject* object, const char* fileName), (object, fileName))
KRO_OPERATION(100, EvaluateInverseCurve, Library, Built, "objects/tables/table_spline_entries.cpp", int32_t, (const float* x, const float* y, int32_t nodeCount, const float* inputs, float* outputs, int32_t inputCount), (x, y, nodeCount, inputs, outputs, inputCount))
KRO_OPERATION(101, ResampleTableObject, Library, Built, "objects/tables/table_spline_entries.cpp", int32_t, (kroobject* curveTable, kroobject* splineTable, const float* x, const float* y, int32_t nodeCount, const float* parameters), (curveTable, splineTable, x, y, nodeCount, parameters)) // parameters: four floats, channel 1's end slopes (forward first, forward last, inverse first, inverse last); null takes {9.9e34, 9.9e34, 0, 0}, free ends
KRO_OPERATION(102, EvaluateTables, Object, Built, "objects/tables/table_spline_entries.cpp", int32_t, (kroobject* curveTable, kroobject* splineTable, const float* inputs, float* outputs, int32_t count), (curveTable, splineTable, inputs, outputs, count)) // float values, as the tables hold them; evaluates stimulus to response
KRO_OPERATION(103, ConvertTableToLutSet, Library, Built, "transform/luts/lut_set_entries.cpp", int32_t, (kroobject* table, kroobject* lutSet), (table, lutSet))
KRO_OPERATION(104, CreateSelectiveColor, Library, Built, "transform/selective/selective_color_entries.cpp", int32_t, (kroobject* transform, uint32_t inputSpace, uint32_t outputSpace, int32_t entryCount, const float* const* baseArrays, const float* const* targetArrays, const float* const* stimulusBlocks, const float* const* responseBlocks), (transform, inputSpace, outputSpace, entryCount, baseArrays, targetArrays, stimulusBlocks, responseBlocks))
KRO_OPERATION(105, CreateLutSet, Library, Built, "transform/luts/lut_set_entries.cpp", int32_t, (kroobject* lutSet, uint32_t colorSpace, int32_t highestChannel, const uint32_t* kinds, const int32_t* nodeCounts, int32_t** reservedWords, float*** stimulusArrays, float*** responseArrays, uint8_t** changedFlags, const char* info, const char* comment), (lutSet, colorSpace, highestChannel, kinds, nodeCounts, reservedWords, stimulusArrays, responseArrays, changedFlags, info, comment)) // each out receives the address of a table in the set (five words, five float pointers, five float pointers, five flag bytes); any may be null
KRO_OPERATION(106, BuildCurvePoints, Library, Built, "transform/curves/curve_entries.cpp", int32_t, (uint32_t kind, int32_t nodeCount, const float* x, const float* y, int32_t maximum, int32_t* points, int32_t* pointCount, int32_t sparse), (kind, nodeCount, x, y, maximum, points, pointCount, sparse))
KRO_OPERATION(107, BuildCurveTable, Library, Built, "transform/curves/curve_entries.cpp", int32_t, (uint32_t kind, int32_t nodeCount, const float* x, const float* y, int32_t sampleCount, const uint16_t* input, uint16_t* output, int32_t inputMaximum, int32_t outputMaximum), (kind, nodeCount, x, y, sampleCount, input, output, inputMaximum, outputMaximum))
KRO_OPERATION(108, GetSelectiveColorData, Object, Built, "transform/selective/selective_color_entries.cpp", int32_t, (kroobject* transform, int32_t* recordWordA, int32_t* recordWordB, int32_t* nodeCount, float** stimulusArrays, float** responseArrays, int32_t* flag), (transform, recordWordA, recordWordB, nodeCount, stimulusArrays, responseArrays, flag)) // the two correction-record words: its node count and channel count
KRO_OPERATION(109, GetLutSetData, Object, Built, "transform/luts/lut_set_entries.cpp", int32_t, (kroobject* transform, int32_t* firstLength, int32_t* highestChannel, uint32_t* kinds, intptr_t* channelValues, int32_t** reservedWords, float*** stimulusArrays, float*** responseArrays, uint8_t** changedFlags), (transform, firstLength, highestChannel, kinds, channelValues, reservedWords, stimulusArrays, responseArrays, changedFlags)) // channelValues: three per channel (node count, stimulus array address, response array address), zeros for identity channels; the four record addresses as CreateLutSet answers them
KRO_OPERATION(110, ExecuteTransform, Object, Built, "transform/transform_run_entries.cpp", int32_t, (kroobject* transform, ImageBufferDescriptor* input, ImageBufferDescriptor* output), (transform, input, output))
KRO_OPERATION(111, ExecuteTransformList, Library, Built, "transform/transform_run_entries.cpp", int32_t, (int32_t itemCount, TransformChainItem* items, ImageBufferDescriptor* input, ImageBufferDescriptor* output), (itemCount, items, input, output))
KRO_OPERATION(112, TransformPixels8, Object, Built, "transform/transform_run_entries.cpp", int32_t, (kroobject* transform, const uint8_t* source, uint8_t* destination), (transform, source, destination))
KRO_OPERATION(113, TransformPixelsBits, Object, Built, "transform/transform_run_entries.cpp", int32_t, (kroobject* transform, const uint16_t* source, uint16_t* destination, int32_t bits), (transform, source, destination, bits)) // 16-bit samples; at 8 bits the same memory holds one byte per channel
// The list forms use the handle only for its library context.
KRO_OPERATION(114, TransformPixels8List, Object, Built, "transform/transform_run_entries.cpp", int32_t, (kroobject* handle, int32_t itemCount, TransformChainItem* items, const uint8_t* source, uint8_t* destination), (handle, itemCount, items, source, destination))
KRO_OPERATION(115, TransformPixelsBitsList, Object, Built, "transform/transform_run_entries.cpp", int32_t, (kroobject* handle, int32_t itemCount, TransformChainItem* items, const uint16_t* source, uint16_t* destination, int32_t bits), (handle, itemCount, items, source, destination, bits)) // samples as for TransformPixelsBits
KRO_OPERATION(116, LoadTransform, Library, Built, "transform/transform_file_entries.cpp", int32_t, (const char* name, kroobject* transform), (name, transform))
KRO_OPERATION(117, SaveTransform, Object, Built, "transform/transform_file_entries.cpp", int32_t, (kroobject* transform, const char* name), (transform, name))
KRO_OPERATION(118, ApplyTransformToTable, Object, Built, "transform/transform_run_entries.cpp", int32_t, (kroobject* transform, kroobject* target), (transform, target))
KRO_OPERATION(119, ApplyTransformToTableList, Library, Built, "transform/transform_run_entries.cpp", int32_t, (int32_t itemCount, TransformChainItem* items, kroobject* target), (itemCount, items, target))
KRO_OPERATION(120, FlattenLutSet, Library, Built, "transform/transform_run_entries.cpp", int32_t, (int32_t itemCount, TransformChainItem* items, kroobject* result), (itemCount, items, result))
// Integer HLS on a 252-step hue circle; the three components travel as hue, saturation, lightness.
KRO_OPERATION(121, ConvertRgbToHls, Library, Built, "transform/selective/selective_color_entries.cpp", int32_t, (uint8_t red, uint8_t green, uint8_t blue, uint8_t* hue, uint8_t* saturation, uint8_t* lightness), (red, green, blue, hue, saturation, lightness))
KRO_OPERATION(122, ConvertHlsToRgb, Library, Built, "transform/selective/selective_color_entries.cpp", int32_t, (uint8_t hue, uint8_t saturation, uint8_t lightness, uint8_t* red, uint8_t* green, uint8_t* blue), (hue, saturation, lightness, red, green, blue))
KRO_OPERATION(123, ConvertCmykToHls, Library, Built, "transform/selective/selective_color_entries.cpp", int32_t, (uint8_t cyan, uint8_t magenta, uint8_t yellow, uint8_t black, uint8_t* hue, uint8_t* saturation, uint8_t* lightness), (cyan, magenta, yellow, black, hue, saturation, lightness))
// lowerRecord and upperRecord: one pointer per coordinate (hue, saturation, lightness) to the
// eight node entries (extent, six flank values, spare) of a stimulus or response array.
KRO_OPERATION(124, AnalyzeHueMinima, Library, Built, "transform/selective/selective_color_entries.cpp", int32_t, (const uint8_t* const* samples, int32_t sampleCount, float* means, float* const* lowerRecord, float* const* upperRecord, int32_t mode, uint32_t colorSpace, int32_t cellFlag, int32_t startExtent, int32_t step, int32_t percentage), (samples, sampleCount, means, lowerRecord, upperRecord, mode, colorSpace, cellFlag, startExtent, step, percentage)) // start extent, step and percentage are integers: the fit works in whole steps
KRO_OPERATION(125, ImportPhotoshopCurves, Library, Built, "transform/curves/photoshop_curves_entries.cpp", int32_t, (const char* fileName, kroobject* target, int32_t fileType, int32_t mode, uint32_t colorSpace), (fileName, target, fileType, mode, colorSpace))

// ---- caller bitmaps, frames and more image files ----
KRO_OPERATION(126, ExportImageDescriptor, Library, Built, "core/image/image_entries.cpp", int32_t, (ImageBufferDescriptor* descriptor, CallerBitmap* bitmap, int32_t mode), (descriptor, bitmap, mode))
KRO_OPERATION(127, ImportImageDescriptor, Library, Built, "core/image/image_entries.cpp", int32_t, (CallerBitmap* bitmap, ImageBufferDescriptor* descriptor, int32_t mode), (bitmap, descriptor, mode))
// Profiles of 496 values each; the second and third may be null for a Gray image.
KRO_OPERATION(128, ComputeFrameProfiles, None, Built, "photofinishing/photofinishing_entries.cpp", int32_t, (const NegativeCorrection* sampling, ImageBufferDescriptor* image, int16_t* profile1, int16_t* profile2, int16_t* profile3), (sampling, image, profile1, profile2, profile3))
KRO_OPERATION(129, AnalyzeFilmOrder, Object, Built, "photofinishing/photofinishing_entries.cpp", int32_t, (kroobject* analysis, int32_t frameCount, const int16_t* profiles1, const int16_t* profiles2, const int16_t* profiles3, float* results1, float* results2, float* results3), (analysis, frameCount, profiles1, profiles2, profiles3, results1, results2, results3))
KRO_OPERATION(130, ComputeImageSizes, Library, Built, "core/image/image_entries.cpp", int32_t, (ImageBufferDescriptor* descriptor, int32_t* size), (descriptor, size))
KRO_OPERATION(131, IdentifyImageFile, Library, Built, "imagefile/imagefile_entries.cpp", int32_t, (const char* fileName, int32_t* format), (fileName, format))
KRO_OPERATION(132, NextSubImage, Library, Built, "imagefile/imagefile_entries.cpp", int32_t, (ImageFile* input, ImageFile* output, ImageBufferDescriptor* inputDescriptor, ImageBufferDescriptor* outputDescriptor, int16_t* stepped), (input, output, inputDescriptor, outputDescriptor, stepped))
KRO_OPERATION(133, ResampleImageFile, Library, Built, "imagefile/imagefile_entries.cpp", int32_t, (kroobject* cache, const char* fileName, ImageFile* file, ImageBufferDescriptor* output, uint8_t bottomUp), (cache, fileName, file, output, bottomUp))
KRO_OPERATION(134, CopyObject, Object, Built, "core/storage/object_entries.cpp", int32_t, (kroobject* source, kroobject* target), (source, target))
KRO_OPERATION(135, CreateUsmDescreenFilter, Library, Built, "filters/filter_creator_entries.cpp", int32_t, (kroobject* filter, int32_t size, float strength, int32_t noiseLevel, int32_t smoothing, int32_t component, int32_t screenRuling, int32_t keepRatios, const float* toneWeights, const float* channelWeights, const float* channelAmounts), (filter, size, strength, noiseLevel, smoothing, component, screenRuling, keepRatios, toneWeights, channelWeights, channelAmounts))
KRO_OPERATION(136, GetHistogramClipRange, Library, Built, "analysis/histograms/histogram_entries.cpp", int32_t, (kroobject* histogram, float lowPercent, float highPercent, int32_t* lowLevels, int32_t* highLevels), (histogram, lowPercent, highPercent, lowLevels, highLevels))
KRO_OPERATION(137, OpenSubImage, Library, Built, "imagefile/imagefile_entries.cpp", int32_t, (ImageFile* input, ImageFile* output, int32_t channelCount), (input, output, channelCount))
KRO_OPERATION(138, CreateOrientationFilter, Library, Built, "filters/filter_creator_entries.cpp", int32_t, (kroobject* filter, int32_t mode, int32_t mirrorX, int32_t mirrorY, int32_t tiling, int32_t budget), (filter, mode, mirrorX, mirrorY, tiling, budget))
KRO_OPERATION(139, CreateLut16Filter, Library, Built, "filters/filter_creator_entries.cpp", int32_t, (kroobject* filter, uint8_t depth), (filter, depth))
KRO_OPERATION(140, CountSubImages, Library, Built, "imagefile/imagefile_entries.cpp", int32_t, (ImageFile* file, int16_t* count), (file, count))
KRO_OPERATION(141, WritePressResourceFromFile, Library, Built, "profiles/colortag/color_tag_entries.cpp", int32_t, (const char* objectName, const char* outputName, int16_t option), (objectName, outputName, option))
// The first argument is not read: the output record names its own format.
KRO_OPERATION(142, EmbedProfile, Library, Built, "imagefile/embedding_entries.cpp", int32_t, (int32_t reserved, ImageFile* output, kroobject* colorTag), (reserved, output, colorTag)) // the first word is never read
KRO_OPERATION(143, EvaluateFloatBuffer, Object, Built, "objects/arrays/float_buffer_entries.cpp", int32_t, (kroobject* object, int32_t sampleCount, int32_t inputChannels, const float* input, int32_t outputChannels, float* output), (object, sampleCount, inputChannels, input, outputChannels, output))
KRO_OPERATION(144, ResampleImageFileToFile, Library, Built, "imagefile/imagefile_entries.cpp", int32_t, (const char* inputFileName, const char* outputFileName, float outputResolution), (inputFileName, outputFileName, outputResolution))
KRO_OPERATION(145, CheckImageMatchesTag, Library, Built, "imagefile/imagefile_entries.cpp", int32_t, (const char* imageFileName, const char* tagSource, int32_t tagSourceKind), (imageFileName, tagSource, tagSourceKind))
KRO_OPERATION(146, FilterImageFile, Library, Built, "imagefile/imagefile_entries.cpp", int32_t, (const char* inputFileName, const char* outputFileName, int32_t size, int32_t noiseLevel, int32_t smoothing, float strength), (inputFileName, outputFileName, size, noiseLevel, smoothing, strength))
KRO_OPERATION(147, ComposeLutSets, Library, Built, "transform/luts/lut_set_entries.cpp", int32_t, (kroobject* lutSetA, kroobject* lutSetB, kroobject* result), (lutSetA, lutSetB, result))
KRO_OPERATION(148, CreateChannelSelectFilter, Library, Built, "filters/filter_creator_entries.cpp", int32_t, (kroobject* filter, int32_t count, const int32_t* channels, const int32_t* invert), (filter, count, channels, invert))
KRO_OPERATION(149, CreateDeblockingFilter, Library, Built, "filters/filter_creator_entries.cpp", int32_t, (kroobject* filter), (filter))
KRO_OPERATION(150, CreateAdaptiveFilter, Library, Built, "filters/filter_creator_entries.cpp", int32_t, (kroobject* filter, int16_t logarithmic, int16_t phase, int16_t passes), (filter, logarithmic, phase, passes))
KRO_OPERATION(151, CreateNoiseReductionFilter, Library, Built, "filters/filter_creator_entries.cpp", int32_t, (kroobject* filter, int32_t flags), (filter, flags))
KRO_OPERATION(152, CreateHueSmoothingFilter, Library, Built, "filters/filter_creator_entries.cpp", int32_t, (kroobject* filter, int32_t value), (filter, value)) // the filter stores the value and the smoothing never reads it
KRO_OPERATION(153, HasEmbeddedProfile, Library, Built, "imagefile/imagefile_entries.cpp", int32_t, (const char* fileName, int32_t* hasProfile), (fileName, hasProfile))
// The saturation is read through the pointer at create and stored: the array may go at once.
KRO_OPERATION(154, CreateParameterTransform, Library, Built, "transform/transform_run_entries.cpp", int32_t, (kroobject* transform, float* parameters), (transform, parameters))
KRO_OPERATION(155, SetJpegOption, Library, Built, "imagefile/imagefile_entries.cpp", int32_t, (ImageFile* file, int32_t option, intptr_t value), (file, option, value)) // the address of the 32-bit quality for option 1, of a {bytes, address of the 32-bit length} pair for option 2
KRO_OPERATION(156, GetFormatInfo, Library, Built, "imagefile/imagefile_entries.cpp", int32_t, (int32_t format, uint32_t* info), (format, info))
KRO_OPERATION(157, ProbeImageFile, Library, Built, "imagefile/imagefile_entries.cpp", int32_t, (const char* fileName, ImageBufferDescriptor* descriptor), (fileName, descriptor))
// Zero right and bottom coordinates are replaced by the image's last column and row.
KRO_OPERATION(158, ReadImageRect, Library, Built, "imagefile/imagefile_entries.cpp", int32_t, (const char* fileName, int32_t* left, int32_t* top, int32_t* right, int32_t* bottom, ImageBufferDescriptor* output, int32_t mode), (fileName, left, top, right, bottom, output, mode)) // coordinates as 32-bit words by address; defaulted ones are written back
KRO_OPERATION(159, ReadImageRectScaled, Library, Built, "imagefile/imagefile_entries.cpp", int32_t, (const char* fileName, int32_t* left, int32_t* top, int32_t* right, int32_t* bottom, ImageBufferDescriptor* output, int32_t* outputLeft, int32_t* outputTop, int32_t* outputRight, int32_t* outputBottom, int32_t reserved), (fileName, left, top, right, bottom, output, outputLeft, outputTop, outputRight, outputBottom, reserved)) // coordinates as 32-bit words by address; the last word is not read
KRO_OPERATION(160, CallReservedImageFunction, Library, Built, "imagefile/imagefile_entries.cpp", int32_t, (int32_t reserved1, int32_t reserved2, int32_t reserved3, int32_t reserved4, int32_t reserved5, int32_t reserved6, int32_t reserved7), (reserved1, reserved2, reserved3, reserved4, reserved5, reserved6, reserved7))

// ---- the instance's open state ----
KRO_OPERATION(161, IsOpen, None, Intrinsic, "core/runtime/interface.cpp", int32_t, (), ())
KRO_OPERATION(162, HasOpenFailed, None, Intrinsic, "core/runtime/interface.cpp", int32_t, (), ())

// clang-format on

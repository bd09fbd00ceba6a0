// Names of the numbers a host passes: object classes, the codes of the keyword table (device
// classes, colour spaces, modes, rendering styles), image-file formats and their TIFF tags,
// LoadColorTag kinds, SaveObjectAs modes and the creation and attribute keys of the classes a
// host creates or sets.
// Included by kro311.h. Where the keyword table names a code, the constant's name ends with
// that keyword (GetKeywordName answers it); tests/photofinishing/public_names_test.cpp holds every
// name here to the library's own tables.
#ifndef KRO311_KRO311_NAMES_H
#define KRO311_KRO311_NAMES_H

#include <cstdint>

// Type ids of the object classes, for Create(count, typeId, &handle, ...) and CreateColorTag.
enum KROClassId : uint32_t {
    kKroClassMatrix3x3 = 0x400000,
    kKroClassTable = 0x500000,
    kKroClassObjectList = 0x600000,
    kKroClassTable4d = 0x700000,
    kKroClassPolynom = 0x800000,
    kKroClassStreamObject = 0x900000,
    kKroClassICCProfile = 0xa00000,
    kKroClassColorTag = 0xb00000,
    kKroClassConvolution = 0xd00000,
    kKroClassEvaluator = 0xe00000,
    kKroClassFilter = 0xf00000,
    kKroClassTransform = 0x1200000,
    kKroClassCube = 0x1400000,
    kKroClassNamedColors = 0x1500000,
    kKroClassPhotofinishingAnalysis = 0x1700000,
    kKroClassHistogram = 0x1800000,
    kKroClassVarList = 0x1900000,
    kKroClassAutoTone = 0x1c00000,
    kKroClassCachedLink = 0x1d00000,
};

// Device classes: the first code of a stimulus group, and a ColorTag's kKroKeyTagDeviceClass.
enum KRODeviceClass : uint32_t {
    kKroDeviceDevice = 0xc00001, // no class yet
    kKroDevicePrinter = 0xc00021,
    kKroDeviceScanner = 0xc00041,
    kKroDeviceMonitor = 0xc00061,
    kKroDeviceSystem = 0xc00081,
    kKroDeviceSpectrometer = 0xc000a1,
    kKroDeviceDensitometer = 0xc000c1,
    kKroDeviceColorimeter = 0xc000e1,
    kKroDevicePhotoCD = 0xc00101,
    kKroDeviceColorBook = 0xc00121,
    kKroDeviceCamera = 0xc00141,
    kKroDeviceAbstract = 0xc00161,
    kKroDeviceLink = 0xc00181,
};

// Colour spaces: the fifth code of a group, ImageBufferDescriptor::colorSpace.
enum KROColorSpace : uint32_t {
    kKroSpaceSignal = 0xc00003, // no space yet
    kKroSpaceBW = 0xc01003,
    kKroSpaceGray = 0xc02003,
    kKroSpaceRGB = 0xc03003,
    kKroSpaceRGBGray = 0xc04003,
    kKroSpaceCMY = 0xc05003,
    kKroSpaceCMYK = 0xc06003,
    kKroSpaceDensGray = 0xc07003,
    kKroSpaceXYZ = 0xc09003,
    kKroSpaceXYy = 0xc0a003,
    kKroSpaceLab = 0xc0b003,
    kKroSpaceLch = 0xc0c003,
    kKroSpaceLuv = 0xc0d003,
    kKroSpaceDeltaE = 0xc0f003,
    kKroSpaceYCC = 0xc10003,
    kKroSpaceColorName = 0xc11003,
    kKroSpaceHexaChrome = 0xc12003,
    kKroSpaceLabHNU = 0xc13003,
    kKroSpaceAtd = 0xc15003,
    kKroSpaceLocation = 0xc16003,
    kKroSpaceSpectral10 = 0xc17403,
    kKroSpacesRGB = 0xc18003,
    kKroSpaceParameterModel = 0xc19003,
};

// Modes (the fourth code of a group): media and illuminants.
enum KROMode : uint32_t {
    kKroModeMode = 0xc00004, // no mode yet
    kKroModeTransparent = 0xc01004,
    kKroModeReflective = 0xc02004,
    kKroModeNegative = 0xc03004,
    kKroModeD5000 = 0xc04004,
    kKroModeD6500 = 0xc05004,
    kKroModeD7500 = 0xc06004,
    kKroModeD9000 = 0xc07004,
    kKroModePositive = 0xc08004,
    kKroModeD4800 = 0xc09004,
    kKroModeD5500 = 0xc0a004,
    kKroModeD6000 = 0xc0b004,
    kKroModeD7000 = 0xc0c004,
    kKroModeD8000 = 0xc0d004,
    kKroModeD8500 = 0xc0e004,
    kKroModeD10000 = 0xc0f004,
    kKroModeD12000 = 0xc10004,
    kKroModeD9300 = 0xc11004,
};

// Rendering styles (intents), the value of a RenderStyle code group and of the builders'
// render-style keys.
enum KRORenderStyle : uint32_t {
    kKroStyleRenderStyle = 0xc00002, // the code group's own code
    kKroStylePhotoGraphic = 0xc00022,
    kKroStyleColoriMetric = 0xc00042,
    kKroStyleRelative = 0xc00062,
    kKroStyleSaturation = 0xc00082,
};

// Black generation of a printer tag (modifier codes).
enum KROModifier : uint32_t {
    kKroModifierModifier = 0xc00005, // no modifier yet
    kKroModifierGCR = 0xc01005,
    kKroModifierSkeleton = 0xc02005,
    kKroModifierNoModifier = 0xc03005,
    kKroModifierDefaultBlack = 0xc05005,
    kKroModifierNoBlack = 0xc06005,
    kKroModifierCoverage = 0xc07005,
};

// Image-file formats: OpenImageRead, OpenImageWrite, ReadEmbeddedProfile, TransformImageFile.
// BMP, FlashPix and PICT are served by plug-in modules.
enum KROImageFormat : int32_t {
    kKroFormatTiff = 0,
    kKroFormatPsd = 1,
    kKroFormatSunRaster = 2,
    kKroFormatEps = 3,
    kKroFormatDcs = 4,
    kKroFormatJpeg = 5,
    kKroFormatBmp = 64,
    kKroFormatFlashPix = 65,
    kKroFormatPict = 66,
};

// TIFF tags a host may set, read or copy (SetTiffTag, GetTiffTag, CopyTiffTag): the tags the TIFF
// reader and writer know, by their TIFF 6.0 names (34377 the image-resources block, 34675 the
// embedded ICC profile). Tags outside this list are skipped on reading and cannot be set
// (kKroErrorUnknownTiffTag); the writer's own tags are refused with kKroErrorNotSuitable.
enum KROTiffTag : int32_t {
    kKroTiffTagNewSubfileType = 254,
    kKroTiffTagSubfileType = 255,
    kKroTiffTagImageWidth = 256,
    kKroTiffTagImageLength = 257,
    kKroTiffTagBitsPerSample = 258,
    kKroTiffTagCompression = 259,
    kKroTiffTagPhotometricInterpretation = 262,
    kKroTiffTagThreshholding = 263,
    kKroTiffTagCellWidth = 264,
    kKroTiffTagCellLength = 265,
    kKroTiffTagFillOrder = 266,
    kKroTiffTagDocumentName = 269,
    kKroTiffTagImageDescription = 270,
    kKroTiffTagMake = 271,
    kKroTiffTagModel = 272,
    kKroTiffTagStripOffsets = 273,
    kKroTiffTagOrientation = 274,
    kKroTiffTagSamplesPerPixel = 277,
    kKroTiffTagRowsPerStrip = 278,
    kKroTiffTagStripByteCounts = 279,
    kKroTiffTagMinSampleValue = 280,
    kKroTiffTagMaxSampleValue = 281,
    kKroTiffTagXResolution = 282,
    kKroTiffTagYResolution = 283,
    kKroTiffTagPlanarConfiguration = 284,
    kKroTiffTagPageName = 285,
    kKroTiffTagXPosition = 286,
    kKroTiffTagYPosition = 287,
    kKroTiffTagFreeOffsets = 288,
    kKroTiffTagFreeByteCounts = 289,
    kKroTiffTagGrayResponseUnit = 290,
    kKroTiffTagGrayResponseCurve = 291,
    kKroTiffTagResolutionUnit = 296,
    kKroTiffTagPageNumber = 297,
    kKroTiffTagTransferFunction = 301,
    kKroTiffTagSoftware = 305,
    kKroTiffTagDateTime = 306,
    kKroTiffTagArtist = 315,
    kKroTiffTagHostComputer = 316,
    kKroTiffTagPredictor = 317,
    kKroTiffTagWhitePoint = 318,
    kKroTiffTagPrimaryChromaticities = 319,
    kKroTiffTagColorMap = 320,
    kKroTiffTagSubIFDs = 330,
    kKroTiffTagInkSet = 332,
    kKroTiffTagInkNames = 333,
    kKroTiffTagNumberOfInks = 334,
    kKroTiffTagExtraSamples = 338,
    kKroTiffTagImageResources = 34377,
    kKroTiffTagIccProfile = 34675,
};

// LoadColorTag's load kinds. For the stream kinds the source is a StreamObject handle.
enum KROLoadKind : int32_t {
    kKroLoadTagFile = 0,      // an object file by name in the tag folder (any kind not below)
    kKroLoadIccFile = 3,      // an ICC profile: a name in the profile folder, or a full path
    kKroLoadObjectStream = 6, // an object file in a StreamObject
    kKroLoadIccStream = 7,    // an ICC profile in a StreamObject
};

// SaveObjectAs's modes. For the stream modes the destination is a StreamObject handle.
enum KROSaveMode : int32_t {
    kKroSaveTagFile = 0,         // the whole tag as one object file (any mode not below)
    kKroSaveColorRendering = 1,  // a PostScript colour rendering resource
    kKroSaveColorSpace = 2,      // a PostScript colour space resource
    kKroSaveIccFile = 3,         // an ICC profile file
    kKroSaveColorTable = 4,      // a colour table file
    kKroSaveObjectToStream = 6,  // the whole tag into a StreamObject
    kKroSaveProfileToStream = 7, // its ICC profile into a StreamObject
};

// Keys of every ColorTag, at creation (CreateColorTag) and in SetAttributes and GetAttributes.
enum KROColorTagKey : uint32_t {
    kKroKeyTagCommand = 0xb010a1,     // create: 1 defers the device set-up
    kKroKeyTagDeviceClass = 0xb020a1, // KRODeviceClass, first at creation
    kKroKeyTagUseName = 0xb09041,
    kKroKeyTagTargetImage = 0xb0e122,
    kKroKeyTagGamma = 0xb100e3,
    kKroKeyTagChromaticities = 0xb1d121,
    kKroKeyTagCodes = 0xb1f0a5,
    kKroKeyTagSetupName = 0xb22121,
    kKroKeyTagLocationTriple = 0xb230a3,
    kKroKeyTagChromaticityCount = 0xb240a1,
    kKroKeyTagStimulusName = 0xb28041,
};

// Creation keys of a monitor tag (also set and get).
enum KROMonitorKey : uint32_t {
    kKroKeyMonitorPrimaries = 0xb0f0e6,   // x, y of red, green, blue
    kKroKeyMonitorTemperature = 0xb110a1, // the white's temperature in kelvin
    kKroKeyMonitorWhite = 0xb120e2,       // the white's chromaticity x, y
    kKroKeyMonitorLuminances = 0xb130e3,  // relative luminances of R, G, B
    kKroKeyMonitorDriveLevels = 0xb210ea, // a drive level and three measured XYZ
};

// Creation keys of a printer tag built from measurements. The layout (a file of the setup
// folder, written by make_target_layouts) and the measurement file (IT8.7, a name in the
// reference folder crefs/) together describe the printed target.
enum KROPrinterKey : uint32_t {
    kKroKeyPrinterDefer = 0xb010a1,           // 1: no printer setup now
    kKroKeyPrinterFillSpace = 0xb060a1,       // device space a layout is filled in
    kKroKeyPrinterRenderStyle = 0xb070a1,     // KRORenderStyle
    kKroKeyPrinterMeasurementFile = 0xb08041, // reference folder, IT8.7
    kKroKeyPrinterLayoutFile = 0xb09041,      // setup folder, binary
    kKroKeyPrinterSheetFile = 0xb0a041,       // a scanned sheet: the scan path
    kKroKeyPrinterSheetSize = 0xb0b0a2,       // width, height
    kKroKeyPrinterSheetGrid = 0xb0c0a2,       // columns, rows
    kKroKeyPrinterScannerTag = 0xb15141,      // the scanner tag a scanned sheet goes through
    kKroKeyPrinterLayoutOfTag = 0xb22121,     // a tag whose target layout is copied
};

// Creation keys of scanner and camera tags.
enum KROScannerKey : uint32_t {
    kKroKeyScannerProfileName = 0xb03041,
    kKroKeyScannerResponseCode = 0xb040a1,
    kKroKeyScannerDeviceSpace = 0xb060a1,
    kKroKeyScannerRenderStyle = 0xb070a1,
    kKroKeyScannerReferenceFile = 0xb08041, // the target's reference values (crefs/)
    kKroKeyScannerScanFile = 0xb0a041,
    kKroKeyScannerScanSize = 0xb0b0a2,
    kKroKeyScannerPatchCounts = 0xb0c0a2,
    kKroKeyScannerWindow = 0xb0d0a2,
    kKroKeyScannerCorners = 0xb200a8,
};

// Keys of Table, Table4d and Matrix3x3.
enum KROTableKey : uint32_t {
    kKroKeyTableStimulusDimension = 0x502081,
    kKroKeyTableResponseDimension = 0x503081,
    kKroKeyTableArraylength = 0x504081,
    kKroKeyTableStimulusMinima = 0x5050f1,
    kKroKeyTableStimulusMaxima = 0x5060f1,
    kKroKeyTableResponseMinima = 0x5070f1,
    kKroKeyTableResponseMaxima = 0x5080f1,
    kKroKeyTableStimulusArrays1 = 0x5090f1,
    kKroKeyTableResponseArrays1 = 0x50d0f1,
    kKroKeyTable4dStimulusDimension = 0x702081,
    kKroKeyTable4dResponseDimension = 0x703081,
    kKroKeyTable4dStimuliNumbers = 0x704084,
    kKroKeyTable4dArrayLength = 0x709081,
    kKroKeyTable4dDataArrays1 = 0x70e0f1,
    kKroKeyTable4dResponseMinima = 0x7120f1,
    kKroKeyTable4dResponseMaxima = 0x7130f1,
    kKroKeyMatrixElements = 0x4020e9, // the nine elements, row by row
    kKroKeyMatrixRow1 = 0x4030e3,
    kKroKeyMatrixRow2 = 0x4040e3,
    kKroKeyMatrixRow3 = 0x4050e3,
};

// Filter kinds, the value of kKroKeyFilterType: what a Filter does to the lines it is given. There
// is no kind 4. Each kind's window, strength, geometry and sample depths are one row of the
// library's kind table (docs/filters.md lists them).
enum KROFilterType : int32_t {
    kKroFilterConvolution = 1,
    kKroFilterBox = 2,
    kKroFilterUnsharpMask = 3,
    kKroFilterAdaptiveAverage = 5,
    kKroFilterResample = 6,
    kKroFilterChain = 7,
    kKroFilterQuantize = 8,
    kKroFilterUnsharpMaskKernel = 9,
    kKroFilterSeparableConvolution = 10,
    kKroFilterUnsharpMaskBlur = 11,
    kKroFilterRotate = 12,
    kKroFilterVerticalMean = 13,
    kKroFilterUsmDescreen = 14,
    kKroFilterInterleave = 15,
    kKroFilterOrientation = 16,
    kKroFilterCfaInterpolation = 17,
    kKroFilterDeblocking = 18,
    kKroFilterNoiseReduction = 19,
    kKroFilterHueSmoothing = 20,
    kKroFilterCrop = 21,
};

// Keys of Filter objects.
enum KROFilterKey : uint32_t {
    kKroKeyFilterType = 0xf010a1,
    kKroKeyFilterWidth = 0xf020a1,
    kKroKeyFilterHeight = 0xf030a1,
    kKroKeyFilterAverageWidth = 0xf060a1,
    kKroKeyFilterAverageHeight = 0xf070a1,
    kKroKeyFilterSigma = 0xf080f1,
    kKroKeyFilterStrength = 0xf090e1,
    kKroKeyFilterSampleType = 0xf0a0a1,
    kKroKeyFilterSampleResolutions = 0xf0b0f1,
    kKroKeyFilterUsmComponent = 0xf0c0a1,
    kKroKeyFilterAdaptCutOff = 0xf0d0f1,
    kKroKeyFilterUsmThreshold = 0xf100f1,
    kKroKeyFilterQuantType = 0xf120a1,
    kKroKeyFilterQuantThreshold = 0xf130e1,
    kKroKeyFilterQuantWeights = 0xf140f1,
    kKroKeyFilterQuantSubtype = 0xf160a1,
    kKroKeyFilterRotateType = 0xf170a1,
    kKroKeyFilterRotateResolutions = 0xf180f1,
    kKroKeyFilterRotateSourceXYWH = 0xf190f1,
    kKroKeyFilterRotateAngle = 0xf1a0e1,
    kKroKeyFilterNrPlanes = 0xf210a1,
    kKroKeyConvWidth = 0xd010a1,
    kKroKeyConvHeight = 0xd020a1,
    kKroKeyConvElements = 0xd030f1,
    kKroKeyConvSpecial = 0xd040a1,
    kKroKeyConvNormalize = 0xd050a1,
};

// Creation keys of a CachedLink (kKroClassCachedLink): a chain of sources with an intent each.
enum KROLinkKey : uint32_t {
    kKroKeyLinkSources = 0x1d01151,     // count N, then a pointer to N source words
    kKroKeyLinkIntents = 0x1d020b1,     // count M, then a pointer to M intents
    kKroKeyLinkSourceKinds = 0x1d030b1, // count M, then a pointer to M kinds (KROObjectKind)
    kKroKeyLinkType = 0x1d050a1,        // link type 0-4, default 2
};

// Rendering intents of a CachedLink's sources (kKroKeyLinkIntents): the ICC intent's number
// plus one in bits 12-15. The rendering styles are taken too, each as its intent:
// kKroStylePhotoGraphic perceptual, kKroStyleRelative relative colorimetric, kKroStyleSaturation
// saturation, kKroStyleColoriMetric absolute colorimetric. Any other value (the bare ICC numbers
// 0-3 among them) is refused at create with kKroErrorOutOfRange.
enum KROLinkIntent : uint32_t {
    kKroIntentPerceptual = 0x1000,
    kKroIntentRelativeColorimetric = 0x2000,
    kKroIntentSaturation = 0x3000,
    kKroIntentAbsoluteColorimetric = 0x4000,
};

// Keys of transforms and evaluators.
enum KROTransformKey : uint32_t {
    kKroKeyEvaluatorSource = 0xd01141,
    kKroKeyTransformFlavor = 0x1201141,
    kKroKeyTransformPassed = 0x1202041, // takes no value
    kKroKeyTransformInputBits = 0x12030a1,
    kKroKeyTransformOutputBits = 0x12040a1,
    kKroKeyAdjustSaturation = 0x12050f1,
    kKroKeyLutDitherStrength = 0x12060a1,
    kKroKeyAdjustGamma = 0x12070e1,
    kKroKeyAdjustContrast = 0x12080e1,
    kKroKeyAdjustCurvePoints = 0x1209141,
    kKroKeyAdjustUserValue = 0x120a0a1,
    kKroKeyAdjustCurveCount = 0x120b0a1,
};

// Keys of histograms, analyses and the auto-tone object.
enum KROAnalysisKey : uint32_t {
    kKroKeyHistogramBins = 0x18010a1,    // create: bins, -1 the default 2^bits
    kKroKeyHistogramMapping = 0x18020a1, // create: KROHistogramMapping
    kKroKeyHistogramGreyChannel = 0x18030a1,
    kKroKeyHistogramCurve = 0x1804141,
    kKroKeyHistogramImage = 0x1805141, // create: the ImageBufferDescriptor
    kKroKeyHistogramTable = 0x1806141, // get: the count Table's handle
    kKroKeyHistogramArrayCount = 0x1807141,
    kKroKeyHistogramArray = 0x1808142, // get: index 1..8, then the float array
    kKroKeyReferenceDensities = 0x17010a1,
    kKroKeyAutoToneSourceImage = 0x1c00141,
    kKroKeyAutoToneTargetImage = 0x1c01141,
    kKroKeyAutoToneToneLut = 0x1c02141,
    kKroKeyAutoToneSelectiveColor = 0x1c03141,
    kKroKeyAutoToneOptions = 0x1c040a1,
    kKroKeyAutoToneGamma = 0x1c05141, // a pointer to a float
};

enum KROHistogramMapping : int32_t {
    kKroHistogramLinear = 0,
    kKroHistogramDensity = 1,
    kKroHistogramLogarithmic = 2,
    kKroHistogramCurve = 3,
};

// ImageAnalysisParameters::modeBits: which road AnalyzeImage takes. With neither bit (or both)
// the text-line test decides: a page it finds text lines on is segmented as a document (text
// and picture regions, no skew), any other page is traced as photographs.
enum KROAnalysisMode : uint32_t {
    kKroAnalysisTestForText = 0x0,
    kKroAnalysisPhotographs = 0x1, // skip the test: trace objects, with skew under flag 0x4
    kKroAnalysisDocument = 0x10,   // skip the test: segment the page, no skew
};

// ImageAnalysisParameters::flags. The analysis sets both mask flags when neither is given,
// clears kKroAnalysisMaskByLevels again on a white bed when both are set, and sets
// kKroAnalysisMergeBoxes on a page without text (kro311.h, ImageAnalysisParameters::flags).
enum KROAnalysisFlag : uint32_t {
    kKroAnalysisDetectRegions = 0x1,      // masks and outline tracing, or document segmentation
    kKroAnalysisClassifyRegions = 0x2,    // line art, grey or colour; the page when no region
    kKroAnalysisEstimateSkew = 0x4,       // angle and corners of every traced (photograph) box
    kKroAnalysisUseColor = 0x8,           // RGB: colour codes join the level histogram
    kKroAnalysisMaskByLevels = 0x10,      // the background mask uses the level (code) selections
    kKroAnalysisMaskByGradients = 0x20,   // ... and the gradient classes
    kKroAnalysisLevelRangeGiven = 0x40,   // levelRangeLow/High are given
    kKroAnalysisCodeRangeGiven = 0x80,    // codeRangeLow/High are given
    kKroAnalysisAspectLimitGiven = 0x100, // aspectLimit is given (default 14)
    kKroAnalysisMinSideGiven = 0x200,     // minSide is given (default (width + 5) / 10)
    kKroAnalysisMarginGiven = 0x400,      // margin is given (default 4)
    kKroAnalysisMatchSizes = 0x800,       // fit the boxes to the reference sizes
    kKroAnalysisCleanMaskNoise = 0x1000,  // clean isolated bits of the background mask
    kKroAnalysisDropBorderBoxes = 0x4000, // drop boxes touching the border on two coordinates
    kKroAnalysisMergeBoxes = 0x8000,      // merge overlapping boxes
    kKroAnalysisJoinAllText = 0x10000,    // segmentation joins all text regions into one
    kKroAnalysisInsetRegions = 0x20000,   // inset the reported boxes by 2 pixels
    kKroAnalysisGammaGiven = 0x40000,     // gamma is given (0.1 .. 3.0)
};

#endif

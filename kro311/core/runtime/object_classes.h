// The classes the library registers on every library context it opens, one row each, in
// registration order. Meant to be included repeatedly with KRO_INTERNAL_CLASS and
// KRO_OBJECT_CLASS defined by the includer; no include guard on purpose.
//
// KRO_INTERNAL_CLASS(order, typeId, Name, RegisterFunction, Status): registered by the open.
// KRO_OBJECT_CLASS(order, typeId, Name, RegisterFunction, Status): registered once after the
// library handle was created.
//   Status: Built (kro::RegisterFunction(kroobject* library) exists and is called) or Pending
//   (the class is not in the library yet and is passed over).
//
// clang-format off

KRO_INTERNAL_CLASS(1, 0x1300000, ObjectFile, RegisterObjectFileClass, Built)
KRO_INTERNAL_CLASS(2, 0x1100000, DataBlock, RegisterDataBlockClass, Built)
KRO_INTERNAL_CLASS(3, 0x900000, StreamObject, RegisterStreamObjectClass, Built)

KRO_OBJECT_CLASS(4, 0x400000, Matrix3x3, RegisterMatrix3x3Class, Built)
KRO_OBJECT_CLASS(5, 0x500000, Table, RegisterTableClass, Built)
KRO_OBJECT_CLASS(6, 0x700000, Table4d, RegisterTable4dClass, Built)
KRO_OBJECT_CLASS(7, 0x800000, Polynom, RegisterPolynomClass, Built)
KRO_OBJECT_CLASS(8, 0xd00000, Convolution, RegisterConvolutionClass, Built)
KRO_OBJECT_CLASS(9, 0x600000, ObjectList, RegisterObjectListClass, Built)
KRO_OBJECT_CLASS(10, 0xf00000, Filter, RegisterFilterClass, Built)
KRO_OBJECT_CLASS(11, 0x1400000, Cube, RegisterCubeClass, Built)
KRO_OBJECT_CLASS(12, 0xe00000, Evaluator, RegisterEvaluatorClass, Built)
KRO_OBJECT_CLASS(13, 0xb00000, ColorTag, RegisterColorTagClass, Built)
KRO_OBJECT_CLASS(14, 0x1d00000, CachedLink, RegisterCachedLinkClass, Built)
KRO_OBJECT_CLASS(15, 0x1500000, NamedColors, RegisterNamedColorsClass, Built)
KRO_OBJECT_CLASS(16, 0x1200000, Transform, RegisterTransformClass, Built)
KRO_OBJECT_CLASS(17, 0x1700000, PhotofinishingAnalysis, RegisterPhotofinishingAnalysisClass, Built)
KRO_OBJECT_CLASS(18, 0xa00000, ICCProfile, RegisterIccProfileClass, Built)
KRO_OBJECT_CLASS(19, 0x1800000, Histogram2, RegisterHistogram2Class, Built)
KRO_OBJECT_CLASS(20, 0x1b00000, DeviceModel, RegisterDeviceModelClass, Built)
KRO_OBJECT_CLASS(21, 0x1a00000, GamutBoundary, RegisterGamutBoundaryClass, Built)
KRO_OBJECT_CLASS(22, 0x1c00000, AutoTone, RegisterAutoToneClass, Built)
KRO_OBJECT_CLASS(23, 0x1900000, VarList, RegisterVarListClass, Built)

// clang-format on

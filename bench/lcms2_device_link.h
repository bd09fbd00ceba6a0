// A Little CMS 2 device link around a pipeline, for the benchmarks that time our links against
// the same stages in Little CMS: a version 4.3 link profile whose A2B0 is the pipeline.
#ifndef KRO311_BENCH_LCMS2_DEVICE_LINK_H
#define KRO311_BENCH_LCMS2_DEVICE_LINK_H

#include <lcms2.h>

// The profile copies the pipeline; the caller closes the profile and frees its pipeline.
inline cmsHPROFILE LcmsDeviceLinkProfile(const cmsPipeline* pipeline, cmsColorSpaceSignature from,
                                         cmsColorSpaceSignature to) {
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigLinkClass);
    cmsSetColorSpace(profile, from);
    cmsSetPCS(profile, to);
    cmsWriteTag(profile, cmsSigAToB0Tag, pipeline);
    return profile;
}

#endif

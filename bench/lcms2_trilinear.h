// Little CMS 2 interpolates a float grid of three inputs tetrahedrally; its own trilinear
// interpolator (the one it picks for Lab grids) does the multilinear work ours does. This puts
// that interpolator into every three-input float grid stage of a pipeline, through the plugin
// interface's view of a grid stage.
#ifndef KRO311_BENCH_LCMS2_TRILINEAR_H
#define KRO311_BENCH_LCMS2_TRILINEAR_H

#include <lcms2.h>
#include <lcms2_plugin.h>

// Exported by the library, declared only in its internal header.
extern "C" cmsInterpParams* _cmsComputeInterpParams(cmsContext ContextID, cmsUInt32Number nSamples,
                                                    cmsUInt32Number InputChan,
                                                    cmsUInt32Number OutputChan, const void* Table,
                                                    cmsUInt32Number dwFlags);
extern "C" void _cmsFreeInterpParams(cmsInterpParams* p);

namespace bench {

// False when a stage could not be switched (then the pipeline stays tetrahedral).
inline bool UseTrilinear(cmsPipeline* pipeline) {
    for (cmsStage* stage = cmsPipelineGetPtrToFirstStage(pipeline); stage != nullptr;
         stage = cmsStageNext(stage)) {
        if (cmsStageType(stage) != cmsSigCLutElemType || cmsStageInputChannels(stage) != 3)
            continue;
        auto* grid = static_cast<_cmsStageCLutData*>(cmsStageData(stage));
        if (!grid->HasFloatValues) return false;
        cmsInterpParams* trilinear = _cmsComputeInterpParams(
            nullptr, grid->Params->nSamples[0], 3, cmsStageOutputChannels(stage), grid->Tab.TFloat,
            CMS_LERP_FLAGS_FLOAT | CMS_LERP_FLAGS_TRILINEAR);
        if (trilinear == nullptr || trilinear->Interpolation.LerpFloat == nullptr) return false;
        grid->Params->Interpolation = trilinear->Interpolation;
        grid->Params->dwFlags = trilinear->dwFlags;
        _cmsFreeInterpParams(trilinear);
    }
    return true;
}

} // namespace bench

#endif

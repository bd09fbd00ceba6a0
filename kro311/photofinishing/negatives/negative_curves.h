// The curve builders, stretches and tone curves of the negative correction, each over the
// record it fills.
#ifndef KRO311_PHOTOFINISHING_NEGATIVES_NEGATIVE_CURVES_H
#define KRO311_PHOTOFINISHING_NEGATIVES_NEGATIVE_CURVES_H

#include "kro311/kro311.h"
#include "kro311/photofinishing/negatives/film_curves.h"

namespace kro {

// Gain and gamma of a channel's density curve (DensityFromValue).
struct DensityShape {
    double gain = 1.0;
    double gamma = 1.0;
};
DensityShape DensityShapeOf(uint32_t flags, float gradation);

// What the model and measured builders share, per channel.
struct NegativeCurveRange {
    float minimum[3]; // density range of the scan values
    float maximum[3];
    float computedMinimum[3]; // densities are kept inside these
    float computedMaximum[3];
    double upperExposure[3]; // the exposure that encodes as 255
    double slope[3];         // decades of exposure per output range
    DensityShape shape[3];
};

float KneeCompress(double u, double a, double b);
// The output curve at v, linear between the nodes of the input curve.
double LookupCurve(const float* in, const float* out, double v);

void BuildModelNegativeCurves(NegativeCorrection& record, const NegativeCurveRange& range,
                              CurveFunction inverse, const double (*blocks)[8]);
// Exposures through the record's measured table (by spline with its companion when asked).
// Raises as the table evaluation does.
void BuildMeasuredNegativeCurves(NegativeCorrection& record, const NegativeCurveRange& range,
                                 bool spline);
// The three exposures of three densities through the measured table.
void MeasuredExposures(NegativeCorrection& record, bool spline, const float density[3],
                       float exposure[3]);

struct GreyCurveInputs {
    float dmin, dmax, low, high;
    double slope;
    DensityShape shape;
};
void BuildGrayNegativeCurve(NegativeCorrection& record, const GreyCurveInputs& inputs,
                            CurveFunction inverse, const double* block);

void StretchNegativeCurves(NegativeCorrection& record);
void StretchGrayNegativeCurve(NegativeCorrection& record);
void ApplyToneCurves(NegativeCorrection& record);
void ApplyGrayToneCurve(NegativeCorrection& record);
void ApplyToneCurve(const NegativeCorrection& record, float* values, int count);

} // namespace kro

#endif

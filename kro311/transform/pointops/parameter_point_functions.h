// Point functions with parameters, in the calling forms of point_functions.h, that the
// separation and profile code runs over Lab or device data: lightness range mapping, a hue
// sector remap, percentages of a range, a tone curve between black and white levels and a
// chroma-dependent lightness curve. Lab is L 0..100 with a and b about -128..127; device values
// 0..255.
#ifndef KRO311_TRANSFORM_POINTOPS_PARAMETER_POINT_FUNCTIONS_H
#define KRO311_TRANSFORM_POINTOPS_PARAMETER_POINT_FUNCTIONS_H

namespace kro {

// L from lo..hi onto 0..100 through a power curve whose exponent follows from the range
// (lo 0, hi 100 is the identity); a and b scaled by the range over 100, but at least 0.9.
// o4 is not written.
void PointMapLightnessRange(float l, float a, float b, float c4, float* ol, float* oa, float* ob,
                            float* o4, float lo, float hi);
// Hues between 260 and 360 degrees remapped piecewise (the lines switch at 300 degrees), a and
// b rebuilt at the same chroma; other hues pass. oL and o4 are not written (run it in place).
void PointRemapHueSector(float l, float a, float b, float c4, float* ol, float* oa, float* ob,
                         float* o4);
// The first channel as its percentage of lo..hi, 0 below and 100 above; the next two pass.
void PointPercentOfRange(float v, float c2, float c3, float c4, float* o1, float* o2, float* o3,
                         float* o4, float lo, float hi);
// The first channel read as a percentage of lo..hi; the next two pass.
void PointPercentToRange(float p, float c2, float c3, float c4, float* o1, float* o2, float* o3,
                         float* o4, float lo, float hi);
// Three 0..255 channels through a power curve whose exponent follows from the black level,
// rescaled into black..white and held at or above black (black 0, white 255 is the identity).
// The fourth channel is not touched.
void PointToneCurve(float c1, float c2, float c3, float c4, float* o1, float* o2, float* o3,
                    float* o4, float black, float white);
// L through a power curve against a limit that blends from 100 (neutral) to 200 - p (the chroma
// of a = b = 127.5); a and b pass.
void PointChromaDependentLightness(float l, float a, float b, float c4, float* ol, float* oa,
                                   float* ob, float* o4, float p);

} // namespace kro

#endif

// Point functions: one colour of up to four float channels in, one out, independent of every
// other colour. A function reads only its inputs and writes only through its outputs, so it runs
// in place. The colour-space ones wrap the formulas around the XYZ hub with the D50 white and
// round their results to float; three-channel functions neither read c4 nor write o4.
#ifndef KRO311_TRANSFORM_POINTOPS_POINT_FUNCTIONS_H
#define KRO311_TRANSFORM_POINTOPS_POINT_FUNCTIONS_H

#include <cstdint>

namespace kro {

// The calling forms by parameter family: none, one float, two floats, three 32-bit words, one
// pointer.
using PointFunction0 = void (*)(float c1, float c2, float c3, float c4, float* o1, float* o2,
                                float* o3, float* o4);
using PointFunction1 = void (*)(float c1, float c2, float c3, float c4, float* o1, float* o2,
                                float* o3, float* o4, float p);
using PointFunction2 = void (*)(float c1, float c2, float c3, float c4, float* o1, float* o2,
                                float* o3, float* o4, float p1, float p2);
using PointFunction3 = void (*)(float c1, float c2, float c3, float c4, float* o1, float* o2,
                                float* o3, float* o4, uint32_t p1, uint32_t p2, uint32_t p3);
using PointFunctionPtr = void (*)(float c1, float c2, float c3, float c4, float* o1, float* o2,
                                  float* o3, float* o4, void* p);
// One channel: the value, its output and two parameter words.
using ChannelFunction = void (*)(float value, float* out, uint32_t a, uint32_t b);

void PointXyzToLab(float c1, float c2, float c3, float c4, float* o1, float* o2, float* o3,
                   float* o4);
void PointLabToXyz(float c1, float c2, float c3, float c4, float* o1, float* o2, float* o3,
                   float* o4);
void PointXyzToLuv(float c1, float c2, float c3, float c4, float* o1, float* o2, float* o3,
                   float* o4);
void PointLuvToXyz(float c1, float c2, float c3, float c4, float* o1, float* o2, float* o3,
                   float* o4);
void PointXyzToLabHnu(float c1, float c2, float c3, float c4, float* o1, float* o2, float* o3,
                      float* o4);
void PointLabHnuToXyz(float c1, float c2, float c3, float c4, float* o1, float* o2, float* o3,
                      float* o4);
void PointXyzToAtd(float c1, float c2, float c3, float c4, float* o1, float* o2, float* o3,
                   float* o4);
void PointAtdToXyz(float c1, float c2, float c3, float c4, float* o1, float* o2, float* o3,
                   float* o4);
void PointXyzToSrgb(float c1, float c2, float c3, float c4, float* o1, float* o2, float* o3,
                    float* o4);
void PointSrgbToXyz(float c1, float c2, float c3, float c4, float* o1, float* o2, float* o3,
                    float* o4);
// L passes through bit for bit; a, b become C, h and back.
void PointLabToLch(float c1, float c2, float c3, float c4, float* o1, float* o2, float* o3,
                   float* o4);
void PointLchToLab(float c1, float c2, float c3, float c4, float* o1, float* o2, float* o3,
                   float* o4);
// Lab to LabPercent: L passes through, a and b go to 50 + v / 2.55, 0 below -127.5 and 100
// above 127.5.
void PointLabToPercentAb(float c1, float c2, float c3, float c4, float* o1, float* o2, float* o3,
                         float* o4);
// ApplyGamma(ci, maximum, exponent) on all four channels.
void PointPowerCurve(float c1, float c2, float c3, float c4, float* o1, float* o2, float* o3,
                     float* o4, float maximum, float exponent);

} // namespace kro

#endif

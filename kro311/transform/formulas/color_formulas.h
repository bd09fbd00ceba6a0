// Conversions of single colours between XYZ and the colorimetric spaces, in double precision.
// XYZ is relative to a white point the caller passes (usually kD50White); L runs 0..100 and
// RGB values 0..255. Outputs are written through the pointers.
#ifndef KRO311_TRANSFORM_FORMULAS_COLOR_FORMULAS_H
#define KRO311_TRANSFORM_FORMULAS_COLOR_FORMULAS_H

#include <cstdint>

namespace kro {

// The CIE 1976 companding function and its inverse, extended to negative arguments as odd
// functions.
double LabForwardF(double t);
double LabInverseF(double u);

void XyzToLab(double x, double y, double z, double xw, double yw, double zw, double* l, double* a,
              double* b);
// XyzToLab of float coordinates with its results rounded to float: the same three floats to the
// bit, about three times sooner. Within the usual range the cube roots are taken by Halley steps
// rather than the power function; a colour whose float results those steps could move (a result
// within their error bound of a float's rounding edge) is taken through XyzToLab itself.
void XyzToLabFloats(float x, float y, float z, double xw, double yw, double zw, float lab[3]);
void LabToXyz(double l, double a, double b, double xw, double yw, double zw, double* x, double* y,
              double* z);
// u, v = 11 L (u' - u'w), 11 L (v' - v'w): the library's scale, not the CIE factor 13.
void XyzToLuv(double x, double y, double z, double xw, double yw, double zw, double* l, double* u,
              double* v);
void LuvToXyz(double l, double u, double v, double xw, double yw, double zw, double* x, double* y,
              double* z);
// The mean colour of repeated measurements of one patch, taken in XYZ (light adds linearly,
// as colprof averages repeats) whether the rows give XYZ or D50 Lab: Lab rows are added as their
// XYZ and the mean is the Lab of the mean XYZ. One accumulator takes rows of one kind.
struct RepeatedColorMean {
    double sum[3] = {0, 0, 0};
    int32_t count = 0;
    void AddXyz(const double (&xyz)[3]);
    void AddD50Lab(const double (&lab)[3]);
    void MeanXyz(double (&xyz)[3]) const;
    void MeanD50Lab(double (&lab)[3]) const;
};

void LchToLab(double c, double h, double* a, double* b);
void LabToLch(double a, double b, double* c, double* h);
void XyzToLabHnu(double x, double y, double z, double xw, double yw, double zw, double* l,
                 double* a, double* b);
void LabHnuToXyz(double l, double a, double b, double xw, double yw, double zw, double* x,
                 double* y, double* z);
void XyzToAtd(double x, double y, double z, double xw, double yw, double zw, double* a, double* t,
              double* d);
void AtdToXyz(double a, double t, double d, double xw, double yw, double zw, double* x, double* y,
              double* z);
void SrgbToXyz(double r, double g, double b, double xw, double yw, double zw, double* x, double* y,
               double* z);
void XyzToSrgb(double x, double y, double z, double xw, double yw, double zw, double* r, double* g,
               double* b);

// Integer HLS to RGB: hue in degrees, saturation and lightness 0..255; every division
// truncates toward zero.
int32_t HueToValue8(int32_t m1, int32_t m2, int32_t hue);
void HlsToRgb8(int32_t hue, int32_t saturation, int32_t lightness, int32_t* r, int32_t* g,
               int32_t* b);

} // namespace kro

#endif

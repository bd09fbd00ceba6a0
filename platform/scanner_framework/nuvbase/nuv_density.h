// Densities and intensities of the framework.
#ifndef NUV_DENSITY_H
#define NUV_DENSITY_H

// The intensity of an optical density within a dynamic range: it falls with the density, from
// scale x factor at the range's minimum to 0 at its maximum, as
//   scale x factor x (1 - t)^exponent,  t = (density - minimum) / (maximum - minimum)
// with t kept within 0..1 (an empty range gives t = 0). The exponent is the original's
// intensity parameter (1: linear in density; below 1 is taken as 1).
double NUV_Dens2Int(double density, double scale, double minimum, double maximum, double exponent,
                    double factor);

#endif

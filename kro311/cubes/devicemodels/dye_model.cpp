// The dye model: Demichel weights of the seven dye combinations give three effective densities,
// which attenuate the medium's spectrum sample by sample; colour-matching sums give XYZ.
#include "kro311/cubes/devicemodels/dye_model.h"

#include <cmath>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/cubes/devicemodels/device_model.h"
#include "kro311/cubes/devicemodels/forward_model.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/transform/formulas/color_formulas.h"

namespace kro {

// The CIE 1931 2-degree colour-matching functions, 380 .. 730 nm in steps of 10 nm.
const std::array<float, 3 * kDyeSamples> kDyeColorMatching = {
    // x-bar
    0.001368f, 0.004243f, 0.014310f, 0.043510f, 0.134380f, 0.283900f, 0.348280f, 0.336200f,
    0.290800f, 0.195360f, 0.095640f, 0.032010f, 0.004900f, 0.009300f, 0.063270f, 0.165500f,
    0.290400f, 0.433450f, 0.594500f, 0.762100f, 0.916300f, 1.026300f, 1.062200f, 1.002600f,
    0.854450f, 0.642400f, 0.447900f, 0.283500f, 0.164900f, 0.087400f, 0.046770f, 0.022700f,
    0.011359f, 0.005790f, 0.002899f, 0.001440f,
    // y-bar
    0.000039f, 0.000120f, 0.000396f, 0.001210f, 0.004000f, 0.011600f, 0.023000f, 0.038000f,
    0.060000f, 0.090980f, 0.139020f, 0.208020f, 0.323000f, 0.503000f, 0.710000f, 0.862000f,
    0.954000f, 0.994950f, 0.995000f, 0.952000f, 0.870000f, 0.757000f, 0.631000f, 0.503000f,
    0.381000f, 0.265000f, 0.175000f, 0.107000f, 0.061000f, 0.032000f, 0.017000f, 0.008210f,
    0.004102f, 0.002091f, 0.001047f, 0.000520f,
    // z-bar
    0.006450f, 0.020050f, 0.067850f, 0.207400f, 0.645600f, 1.385600f, 1.747060f, 1.772110f,
    1.669200f, 1.287640f, 0.812950f, 0.465180f, 0.272000f, 0.158200f, 0.078250f, 0.042160f,
    0.020300f, 0.008750f, 0.003900f, 0.002100f, 0.001650f, 0.001100f, 0.000800f, 0.000340f,
    0.000190f, 0.000050f, 0.000020f, 0.000000f, 0.000000f, 0.000000f, 0.000000f, 0.000000f,
    0.000000f, 0.000000f, 0.000000f, 0.000000f};

// MADE UP: the dye curves are our own. Only the samples at 380, 450, 550, 660 and 730 nm are the
// medium's; the others are smooth transmission curves (monotone cubic in density through a few
// chosen points) with each absorption peak where the dye has it: cyan 660 nm, magenta 550 nm,
// yellow 450 nm. The medium's spectrum (the fourth row) is the medium's own.
const std::array<float, 4 * kDyeSamples> kDyeSpectra = {
    // cyan
    1.0069364f, 1.006321f, 1.005787f, 1.005093f, 1.004000f, 0.999691f, 0.991960f, 0.984442f,
    0.978899f, 0.974098f, 0.969114f, 0.963041f, 0.955000f, 0.942656f, 0.924673f, 0.901745f,
    0.874612f, 0.84403235f, 0.800192f, 0.740506f, 0.675504f, 0.613421f, 0.560000f, 0.510934f,
    0.465280f, 0.430000f, 0.400815f, 0.376923f, 0.3671275f, 0.376481f, 0.400768f, 0.434335f,
    0.470000f, 0.508375f, 0.554396f, 0.604582f,
    // magenta
    0.950289f, 0.944685f, 0.939634f, 0.933577f, 0.925000f, 0.908905f, 0.883338f, 0.85140496f,
    0.807117f, 0.748500f, 0.683884f, 0.620000f, 0.549028f, 0.476483f, 0.420000f, 0.373414f,
    0.335604f, 0.320336f, 0.338480f, 0.385710f, 0.450000f, 0.560749f, 0.730814f, 0.860000f,
    0.911252f, 0.955414f, 0.989883f, 1.012140f, 1.0199692f, 1.019742f, 1.019130f, 1.018240f,
    1.017176f, 1.016044f, 1.014947f, 1.0139909f,
    // yellow
    0.68670523f, 0.605657f, 0.534175f, 0.470000f, 0.405823f, 0.360000f, 0.334945f, 0.3237022f,
    0.337602f, 0.370000f, 0.446923f, 0.585866f, 0.720000f, 0.808669f, 0.885538f, 0.935000f,
    0.958917f, 0.9749564f, 0.988694f, 1.000718f, 1.011366f, 1.021000f, 1.030000f, 1.039335f,
    1.049114f, 1.058410f, 1.066267f, 1.071703f, 1.0737327f, 1.071587f, 1.065832f, 1.057502f,
    1.047623f, 1.037199f, 1.027194f, 1.018538f,
    // the unprinted medium
    0.0865f, 0.085f, 0.2194f, 0.4669f, 0.5631f, 0.5915f, 0.6088f, 0.6299f, 0.6468f, 0.6577f,
    0.6625f, 0.664f, 0.6485f, 0.6176f, 0.6261f, 0.6438f, 0.6417f, 0.6309f, 0.6156f, 0.6049f,
    0.6031f, 0.6044f, 0.595f, 0.5712f, 0.542f, 0.5113f, 0.4845f, 0.4649f, 0.4557f, 0.4484f, 0.4542f,
    0.4657f, 0.4824f, 0.5045f, 0.5366f, 0.5718f};

namespace {

// Divisors that turn each dye's -ln(transmission) into density per unit amount, in the row order
// cyan, magenta, yellow. Cyan at 660 nm (sample 28) has transmission 0.3671275, so its density is
// about 1.0020 / 0.253 = 3.961.
constexpr float kDyeNormalisation[3] = {0.253f, 0.2428f, 0.2812f};

// Effective density of each dye from the weights of c, m, y, cm, cy, my, cmy.
constexpr float kDensityCoefficients[3][7] = {
    {1.5805f, 0.0252f, 0.0044f, 2.468f, 1.6948f, 0.0949f, 2.8467f},
    {0.0202f, 1.7494f, 0.0016f, 1.7615f, 0.0276f, 1.7472f, 2.2168f},
    {0.007f, 0.0165f, 1.5964f, 0.0576f, 1.7876f, 1.7497f, 2.0027f},
};

// The unprinted medium is the white of the measurement Table.
constexpr double kTableWhite = 100.0;

// What BuildForwardCube gets for the medium: no black treatment, no adjustment, the measured
// white used absolutely, no corrections.
constexpr int32_t kDyeAbsoluteWhite = 1;

// Evaluates the model at each grid node and writes the results as if they were measurements. The
// table must already have three stimulus and three response arrays of 9 * 9 * 9 = 729 entries, as
// BuildDyeModelTable creates it; nothing is checked here.
void FillDyeSamples(kroobject* table) {
    // Densities and white depend on constants only, so they are made once and shared by the 729
    // evaluations.
    const std::array<float, 4 * kDyeSamples> densities = PrepareDyeDensities();
    const std::array<double, 3> white = DyeMediumWhite();
    TableData* data = TableDataOf(table);
    for (int32_t i0 = 0; i0 < kDyeLevels; ++i0)
        for (int32_t i1 = 0; i1 < kDyeLevels; ++i1)
            for (int32_t i2 = 0; i2 < kDyeLevels; ++i2) {
                // The last axis runs fastest: levels (1, 2, 3) go to entry (1 * 9 + 2) * 9 + 3 =
                // 102, and the last node to 728.
                const int32_t e = (i0 * kDyeLevels + i1) * kDyeLevels + i2;
                // Eighths are exact in single precision, so these coordinates equal the grid
                // levels that BuildDyeModelTable passes on, bit for bit.
                const float device[3] = {float(i0) / 8.0f, float(i1) / 8.0f, float(i2) / 8.0f};
                float lab[3];
                EvaluateDyeModel(device[0], device[1], device[2], &lab[0], &lab[1], &lab[2],
                                 kDyeColorMatching.data(), densities.data(), white.data());
                double xyz[3];
                // The Lab values are relative to the medium's white; converting them back with 100
                // for each white component rescales the samples so that the undyed node comes out
                // at about (100, 100, 100).
                LabToXyz(lab[0], lab[1], lab[2], kTableWhite, kTableWhite, kTableWhite, &xyz[0],
                         &xyz[1], &xyz[2]);
                for (int32_t k = 0; k < 3; ++k) {
                    data->stimulusArrays[k][e] = device[k];
                    data->responseArrays[k][e] = float(xyz[k]);
                }
            }
}

} // namespace

std::array<float, 4 * kDyeSamples> PrepareDyeDensities() {
    std::array<float, 4 * kDyeSamples> prepared{};
    // Samples with a transmission above 1 give small negative densities: cyan at 380 nm,
    // 1.0069364, becomes about -0.027. They are kept, so a dye can slightly raise the result at
    // such wavelengths.
    for (int32_t d = 0; d < 3; ++d)
        for (int32_t k = 0; k < kDyeSamples; ++k)
            prepared[size_t(d * kDyeSamples + k)] =
                -std::log(kDyeSpectra[size_t(d * kDyeSamples + k)]) / kDyeNormalisation[d];
    // The medium's row stays a linear factor, because EvaluateDyeModel multiplies by it after the
    // exponential.
    for (int32_t k = 0; k < kDyeSamples; ++k)
        prepared[size_t(3 * kDyeSamples + k)] = kDyeSpectra[size_t(3 * kDyeSamples + k)];
    return prepared;
}

std::array<double, 3> DyeMediumWhite() {
    // Accumulated in single precision, as the medium's white always was.
    float sums[3] = {0.0f, 0.0f, 0.0f};
    const float* medium = kDyeSpectra.data() + 3 * kDyeSamples;
    // Single-precision sums depend on the order of addition, so running the samples other than
    // upwards could change the white's last bits and with them every Lab value.
    for (int32_t k = 0; k < kDyeSamples; ++k)
        for (int32_t c = 0; c < 3; ++c)
            sums[c] += kDyeColorMatching[size_t(c * kDyeSamples + k)] * medium[k];
    return {double(sums[0]), double(sums[1]), double(sums[2])};
}

// The densities must come from PrepareDyeDensities, not straight from kDyeSpectra: the first three
// rows are used as exponents and the fourth as a factor. The dye amounts are neither clamped nor
// checked, and the weights are area fractions only for amounts within 0..1.
void EvaluateDyeModel(float c, float m, float y, float* l, float* a, float* b,
                      const float* colorMatching, const float* densities, const double* white) {
    // The order must match the columns of kDensityCoefficients. The eighth combination, no dye at
    // all, is left out because it adds no density. For c = m = 0.5 and y = 0 the weights of c, m
    // and cm are 0.25 each and the others 0; the missing 0.25 is bare medium.
    const float weights[7] = {c * (1 - m) * (1 - y),
                              m * (1 - c) * (1 - y),
                              y * (1 - c) * (1 - m),
                              c * m * (1 - y),
                              c * y * (1 - m),
                              m * y * (1 - c),
                              c * m * y};
    float density[3];
    // Continuing that example, the cyan density is 0.25 * (1.5805 + 0.0252 + 2.468) = 1.0184 and
    // the magenta one 0.25 * (0.0202 + 1.7494 + 1.7615) = 0.8828. The off-diagonal coefficients
    // let one dye's area add a little to another's density.
    for (int32_t d = 0; d < 3; ++d) {
        density[d] = 0.0f;
        for (int32_t w = 0; w < 7; ++w)
            density[d] += kDensityCoefficients[d][w] * weights[w];
    }
    double xyz[3] = {0.0, 0.0, 0.0};
    const float* medium = densities + 3 * kDyeSamples;
    for (int32_t k = 0; k < kDyeSamples; ++k) {
        // Densities add in the exponent, so the layers' attenuations multiply. With no dye the
        // exponent is 0 and t is the medium's own sample. Full cyan alone at 660 nm has an
        // exponent of about -6.26, leaving roughly 0.0019 of the medium's 0.4557.
        const float t =
            std::exp(-(densities[k] * density[0] + densities[kDyeSamples + k] * density[1] +
                       densities[2 * kDyeSamples + k] * density[2])) *
            medium[k];
        for (int32_t s = 0; s < 3; ++s)
            xyz[s] += double(colorMatching[s * kDyeSamples + k]) * double(t);
    }
    double lab[3];
    // No scale factor is applied to the sums: the white is formed from the same unscaled sums, so
    // a common factor would cancel in the ratios.
    XyzToLab(xyz[0], xyz[1], xyz[2], white[0], white[1], white[2], &lab[0], &lab[1], &lab[2]);
    *l = float(lab[0]);
    *a = float(lab[1]);
    *b = float(lab[2]);
}

// Samples the dye model into a temporary Table and has BuildForwardCube make the model from it,
// the way a measured device is handled. The Table serves only as input and is released whether or
// not the build succeeds.
void BuildDyeModelTable(kroobject* library, kroobject* model, float demotionTolerance) {
    LibraryContext* context = library->context;
    // Zeroed so that the cleanup can tell from typeId whether there is a Table to release, even
    // when the failure comes before CreateObject has filled the handle.
    kroobject table{};
    RunWithCleanup(
        context,
        [&] {
            AttributeArguments keys;
            keys.Word(kTableStimulusDimensionKey).Int(3);
            keys.Word(kTableResponseDimensionKey).Int(3);
            keys.Word(kTableArraylengthKey).Int(kDyeLevels * kDyeLevels * kDyeLevels);
            AttributeList list = keys.List();
            CreateObject(library, kTableTypeId, &table, &list);
            // The samples have to be in place before BuildForwardCube reads the Table.
            FillDyeSamples(&table);
            // Nine levels for each axis, one axis after the other: level 3 of axis 1 is levels[12]
            // = 0.375. They are the sampled coordinates, so each grid node falls on a sample.
            float levels[3 * kDyeLevels];
            for (int32_t axis = 0; axis < 3; ++axis)
                for (int32_t l = 0; l < kDyeLevels; ++l)
                    levels[axis * kDyeLevels + l] = float(l) * (1.0f / 8.0f);
            const uint32_t counts[3] = {kDyeLevels, kDyeLevels, kDyeLevels};
            const float minima[3] = {0.0f, 0.0f, 0.0f};
            const float maxima[3] = {1.0f, 1.0f, 1.0f};
            MeasurementParameters measurement;
            measurement.absoluteWhite = kDyeAbsoluteWhite;
            const ForwardCubeSettings settings{
                minima, maxima, kBuildCubes, kSkipCubes, kKeepAxes, demotionTolerance, measurement};
            BuildForwardCube(library, model, {}, &table, kDeviceModelNeugebauer,
                             kTargetExplicitGrid, 3, counts, levels, settings);
        },
        [&] {
            if (table.typeId != 0) ReleaseObject(&table, context);
        });
    ReleaseObject(&table, context);
}

} // namespace kro

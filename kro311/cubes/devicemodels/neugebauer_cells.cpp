// Neugebauer-kind cell records: every box of the conditioned measured grid becomes one record
// holding its bounds, its corner colours and the multilinear polynomial through them written in
// the model's axis coordinates, so that evaluation and inversion never change coordinates per
// query. Three-channel records also carry the elimination parts of their inversion.
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/cubes/devicemodels/cell_records.h"

namespace kro {

namespace {

// Möbius transform over the subsets of `axes` bits: values indexed by corner become the forward
// differences d_S = sum over T in S of (-1)^(|S|-|T|) value_T.
void ForwardDifferences(float* values, int32_t axes) {
    for (int32_t a = 0; a < axes; ++a)
        for (int32_t s = 0; s < (1 << axes); ++s)
            if ((s & (1 << a)) != 0) values[s] -= values[s ^ (1 << a)];
}

// The axis-coordinate coefficients of the box polynomial through the corner colours: the local
// polynomial (local coordinates 0..1 in the box) is evaluated at the axis coordinates 0 and 1,
// and those values' forward differences are the coefficients, as both forms are multilinear.
void AxisCoefficients(const float* corners, const float* low, const float* high, int32_t axes,
                      float* coefficients) {
    float local[16];
    for (int32_t k = 0; k < (1 << axes); ++k)
        local[k] = corners[k];
    ForwardDifferences(local, axes);
    float t[4][2];
    for (int32_t a = 0; a < axes; ++a)
        for (int32_t z = 0; z < 2; ++z)
            t[a][z] = (float(z) - low[a]) / (high[a] - low[a]);
    for (int32_t z = 0; z < (1 << axes); ++z) {
        float sum = 0.0f;
        for (int32_t s = 0; s < (1 << axes); ++s) {
            float term = local[s];
            for (int32_t a = 0; a < axes; ++a)
                if ((s & (1 << a)) != 0) term *= t[a][(z >> a) & 1];
            sum += term;
        }
        coefficients[z] = sum;
    }
    ForwardDifferences(coefficients, axes);
}

template <class Layout> struct NeugebauerFiller : CellFillerBase {
    static constexpr int32_t kCorners = Layout::kRanges == Neugebauer3Record::kRanges ? 8 : 16;
    void Box(const GridBox& box) {
        const int32_t axes = grid.axes;
        float low[4], high[4];
        WriteBoxBounds(table, record, grid, box, Layout::kLevels, Layout::kPositions, low, high,
                       context);
        float coefficients[3][8] = {};
        for (int32_t c = 0; c < 3; ++c) {
            float corners[16], axisCoefficients[16];
            StoreBoxCorners(table, record, grid, box, c, Layout::kCorners, Layout::kRanges,
                            corners);
            AxisCoefficients(corners, low, high, axes, axisCoefficients);
            for (int32_t k = 0; k < kCorners; ++k) {
                table.At(Layout::kCoefficients + kCorners * c + k, record) = axisCoefficients[k];
                if (kCorners == 8) coefficients[c][k & 7] = axisCoefficients[k];
            }
        }
        if constexpr (kCorners == 8) {
            float parts[kEliminationParts];
            ComputeEliminationParts(coefficients, parts);
            for (int32_t e = 0; e < kEliminationParts; ++e)
                table.At(Neugebauer3Record::kElimination + e, record) = parts[e];
        }
        MarkCells(table, box.lo, box.hi, uint32_t(record));
        ++record;
    }
};

} // namespace

void FillNeugebauerCellRecords3(DeviceModelRecord* model, kroobject* measured,
                                LibraryContext* context) {
    FillModelCellRecords<NeugebauerFiller<Neugebauer3Record>>(model, measured, 3,
                                                              Neugebauer3Record::kEntries, context);
}

void FillNeugebauerCellRecords4(DeviceModelRecord* model, kroobject* measured,
                                LibraryContext* context) {
    FillModelCellRecords<NeugebauerFiller<Neugebauer4Record>>(model, measured, 4,
                                                              Neugebauer4Record::kEntries, context);
}

} // namespace kro

// The default separation parameters, one row per run of entries. The grid levels 20-43 are the
// IT8.7/3 levels (C, M, Y at 0, 0.1, 0.2, 0.4, 0.7, 1; K at 0, 0.2, ..., 1). The white-point
// inks 330-333 default to 0, the paper: full ink as the white would give the lightness mapping
// a white as dark as its black.
#include <cstdint>

#include "kro311/profilegen/printer/separation_parameters.h"

namespace kro {

namespace {

constexpr int32_t kMaxRunValues = 13;

// Entries first..last: `given` values in order, or one value for the whole run.
struct DefaultRun {
    int16_t first;
    int16_t last;
    int16_t given;
    float values[kMaxRunValues];
};

// clang-format off
constexpr DefaultRun kDefaultRuns[] = {
    {0, 1, 2, {0, 4}},
    {10, 13, 1, {6}},
    {20, 25, 6, {0, 0.1f, 0.2f, 0.4f, 0.7f, 1}},
    {26, 31, 6, {0, 0.1f, 0.2f, 0.4f, 0.7f, 1}},
    {32, 37, 6, {0, 0.1f, 0.2f, 0.4f, 0.7f, 1}},
    {38, 43, 6, {0, 0.2f, 0.4f, 0.6f, 0.8f, 1}},
    {100, 100, 1, {0}},
    {200, 204, 5, {0, 10, 0, 0, 0}},
    {210, 213, 1, {0}},
    {220, 223, 1, {1}},
    {230, 231, 2, {0, 4}},
    {240, 241, 2, {0.5f, 0}},
    {250, 258, 9, {1, 0, 0, 0, 0, 100, 90, 90, 100}},
    {260, 260, 1, {0}},
    {270, 273, 4, {1.25f, 0, 0, 0}},
    {280, 284, 5, {1, 1, 4, 0.01f, 1}},
    // The black of saturated colours (292, 782, 982, 1182) is the neutral's 50 % of its range,
    // not its lowest: at its lowest a saturated colour's black jumps, near the gamut's surface,
    // to the black the surface needs, and the Lab-to-device tables then mix nodes whose black
    // differs by half its range, printing colours up to 7 dE00 from what they were asked for.
    {290, 295, 6, {50, 50, 50, 100, 20, 0}},
    {300, 306, 7, {1, 0, 0, 0, 0, 0, 0}},
    {310, 311, 2, {0, 100}},
    {320, 323, 1, {1}},
    {330, 333, 1, {0}},
    {340, 341, 2, {0, 0}},
    {350, 355, 6, {38, 90, 160, 240, 300, 350}},
    {360, 379, 1, {0}},
    {600, 606, 7, {1, 1, 0, 0, 1, 100, 100}},
    {610, 622, 13, {70, 1.2f, 0, 100, 70, 100, 0.525f, 70, 1.2f, 0, 40, 181, 50}},
    {630, 636, 1, {1}},
    {640, 649, 10, {1, 0, 0, 0, 0, 0, 0, 1, 45, 45}},
    {660, 663, 4, {105, 1.2f, 255, 1.6f}},
    {670, 672, 3, {50, 60, 12}},
    {680, 683, 4, {0.95f, 0.05f, 3, 5}},
    {685, 688, 4, {5, 75, 100, 0}},
    {760, 760, 1, {0}},
    {770, 779, 1, {0}},
    {780, 784, 5, {50, 50, 50, 100, 20}},
    {786, 786, 1, {0}},
    {790, 793, 1, {0}},
    {800, 806, 7, {1, 1, 0, 0, 1, 100, 100}},
    {810, 822, 13, {70, 1, 100, 100, 70, 100, 0.5f, 70, 1, 0, 0, 181, 50}},
    {830, 836, 7, {0, 1, 1, 1, 1, 1, 1}},
    {840, 846, 1, {0}},
    {847, 849, 3, {1, 45, 45}},
    {860, 863, 4, {105, 1, 255, 1}},
    {870, 872, 3, {50, 60, 12}},
    {880, 883, 4, {0.99995f, 0.00005f, 5, 1}},
    {885, 888, 4, {5, 75, 100, 0}},
    {970, 972, 3, {1.25f, 0, 0}},
    {980, 984, 5, {50, 50, 50, 100, 20}},
    {986, 986, 1, {0}},
    {1000, 1006, 7, {1, 1, 0, 0, 1, 100, 100}},
    {1010, 1022, 13, {100, 1, 0, 100, 100, 100, 0.5f, 100, 1, 0, 0, 181, 50}},
    {1030, 1036, 7, {0, 1, 1, 1, 1, 1, 1}},
    {1040, 1047, 1, {0}},
    {1048, 1049, 2, {45, 45}},
    {1060, 1063, 4, {255, 1, 255, 1}},
    {1070, 1072, 3, {50, 60, 12}},
    {1080, 1083, 4, {1, 0, 3, 5}},
    {1085, 1088, 4, {1, 75, 100, 0}},
    {1090, 1095, 6, {1, 2, 0.6f, 0.2f, 0.8f, 1}},
    {1100, 1101, 1, {0}},
    {1110, 1114, 5, {0.6f, 0.6f, 2, 0.5f, 2}},
    {1120, 1120, 1, {0}},
    {1170, 1172, 3, {1.25f, 0, 0}},
    {1180, 1184, 5, {50, 50, 50, 100, 20}},
    {1186, 1186, 1, {0}},
};
// clang-format on

constexpr bool RunsAreWellFormed() {
    for (const DefaultRun& run : kDefaultRuns) {
        const int32_t length = run.last - run.first + 1;
        if (length < 1 || run.last >= kSeparationParameterCount) return false;
        if (run.given != 1 && run.given != length) return false;
    }
    return true;
}
static_assert(RunsAreWellFormed(), "a default run's values do not fit its entries");

} // namespace

void SetDefaultSeparationParameters(kroobject*, float* parameters) {
    for (const DefaultRun& run : kDefaultRuns)
        for (int32_t i = run.first; i <= run.last; ++i)
            parameters[i] = run.values[run.given == 1 ? 0 : i - run.first];
}

} // namespace kro

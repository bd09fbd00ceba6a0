// Colour-negative correction: a synthetic linear film against the exposure it encodes, the
// documented cases of both methods as one table, the tone curves and stretches, the edits of
// stored tables, and the refusals that leave the record as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "kro311/core/image/color_space.h"
#include "kro311/photofinishing/negatives/negative_correction.h"
#include "kro311/photofinishing/negatives/negative_curves.h"
#include "kro311/transform/formulas/tone_functions.h"
#include "tests/photofinishing/negatives/negative_film.h"

namespace kro {
namespace {

using test::Handle;
using test::NegativeFilm;

// Runs the colour-negative correction on synthetic films and compares the record with values
// worked out here from each film's base and slope. NewRecord supplies a zeroed record with
// densities that suit the linear film; the fixture's Correct builds a table from the film, runs
// the correction and returns 0 or an error code. The table-driven tests alter film and record
// first and copy the record afterwards, so a difference comes from the call itself. Tone curve and
// grey stretch are called directly on a record, and the last test reads back values written into a
// stored table.
std::unique_ptr<NegativeCorrection> NewRecord() {
    auto record = std::make_unique<NegativeCorrection>();
    std::memset(record.get(), 0, sizeof(NegativeCorrection));
    for (int c = 0; c < 3; ++c) {
        record->gradation[c] = 1.0F;
        record->lowDensity[c] = 0.4F + 0.2F * c;
        record->highDensity[c] = 1.3F + 0.2F * c;
        record->presetDensityMin[c] = record->lowDensity[c] - 0.05F;
        record->presetDensityMax[c] = record->highDensity[c] + 0.1F;
    }
    return record;
}

class NegativeCorrectionTest : public test::LibraryTest {
  protected:
    // Each call builds its own table, so two corrections of one film cannot affect each other. The
    // error code is read from the context only when the run has failed.
    int32_t Correct(const NegativeFilm& film, NegativeCorrection* record, int32_t arrays = 4) {
        Handle table(kro_.get());
        test::MakeNegative(kro_.get(), &table.object, film, arrays);
        return RunEntry(context(),
                        [&] { ComputeNegativeCorrection(&table.object, record, context()); }) == 0
                   ? 0
                   : LastErrorOfContext();
    }
};

// The linear film's scan of a step wedge, through the record's curves: without a stretch the
// exposure e encodes as 255 10^(e - X) (X the second channel's exposure at its upper density,
// output slope 1). Stretched per channel, each curve spans 0 to 255, and a density between the
// channel's lower and upper densities maps along the line from 0 to 255 between what the
// unstretched curve gave them.
TEST_F(NegativeCorrectionTest, LinearFilmEncodesItsExposures) {
    const NegativeFilm film = test::LinearFilm();
    auto plain = NewRecord();
    // The presets fix the density range at known values, 0.35 to 1.4 for the first channel, which
    // the lambda below needs to turn a density into a scan value.
    plain->flags = kNegPresetMin | kNegPresetMax | kNegNoStretch;
    ASSERT_EQ(Correct(film, plain.get()), 0);
    auto stretched = NewRecord();
    stretched->flags = kNegPresetMin | kNegPresetMax | kNegUpperPerChannel | kNegLowerPerChannel;
    ASSERT_EQ(Correct(film, stretched.get()), 0);
    EXPECT_EQ(plain->curveLength, 256);
    // The film follows density = base + slope x exposure, solved here for the exposure. The second
    // channel alone sets the upper end for all three, so another channel may pass its own upper
    // density before that; the loop skips those steps.
    const double upper = (plain->highDensity[1] - film.response[1][0]) / film.response[1][4];
    const double lowest = (plain->lowDensity[2] - 0.7) / 0.7; // the smallest exposure
    for (int c = 0; c < 3; ++c) {
        const double base = film.response[c][0], slope = film.response[c][4];
        auto through = [&](const NegativeCorrection& record, double density) {
            const double scan = ValueFromDensity(density, record.presetDensityMin[c],
                                                 record.presetDensityMax[c], 1.0, 1.0);
            return LookupCurve(record.inputCurves[c], record.outputCurves[c], scan);
        };
        // The plain outputs at the two anchors, which the stretch moves to 0 and 255. If they were
        // 20 and 255, a plain 100 would become 255 x 80 / 235 = 86.8.
        const double rL = through(*plain, plain->lowDensity[c]);
        const double rH = through(*plain, plain->highDensity[c]);
        for (int step = 0; step <= 8; ++step) {
            const double e = lowest + (upper - lowest) * step / 8;
            const double density = base + slope * e;
            if (density > plain->highDensity[c]) continue; // clamped there
            // At the upper exposure this expects 255, and at 0.3 below it 255 x 10^-0.3 = 127.8.
            EXPECT_NEAR(through(*plain, density), 255.0 * std::pow(10.0, e - upper), 0.5)
                << "channel " << c << " exposure " << e;
            if (density <= plain->lowDensity[c] + 0.05 || density >= plain->highDensity[c] - 0.05)
                continue; // the stretch clamps the node beyond an anchor
            EXPECT_NEAR(through(*stretched, density),
                        255.0 * (through(*plain, density) - rL) / (rH - rL), 0.5)
                << "channel " << c << " exposure " << e;
        }
        // The exposure range is common to the three channels, although their densities differ.
        EXPECT_NEAR(plain->exposureRange[c], upper - lowest, 1e-5);
        const float* curve = stretched->outputCurves[c];
        EXPECT_EQ(*std::min_element(curve, curve + 256), 0.0F);
        EXPECT_EQ(*std::max_element(curve, curve + 256), 255.0F);
    }
}

struct CorrectionCase {
    const char* name;
    // setup receives a fresh linear film and record; check receives the record as setup left it
    // and as the correction left it.
    std::function<void(NegativeFilm&, NegativeCorrection&)> setup;
    std::function<void(const NegativeCorrection& before, const NegativeCorrection& after)> check;
};

// A length-8 film whose S-curves stay below the upper densities: it falls back to straight lines.
NegativeFilm FlatSigmoidFilm(float ownSlope) {
    NegativeFilm film = test::LinearFilm();
    film.length = 8;
    film.stimulus[0][0] = 1.0F; // model code: sigmoid, and spline on the measured path
    for (int c = 0; c < 3; ++c) {
        film.stimulus[0][4 + c] = 0.0F; // p1
        film.stimulus[1][4 + c] = 0.5F; // p2
        film.stimulus[2][4 + c] = 1.0F; // p3
        film.stimulus[3][4 + c] = 0.0F; // p4
    }
    // The film's own slopes. Only the first varies between cases: 0.7 lets all three be used,
    // while 0.05 replaces all three with 0.55, 0.65 and 0.8, even the 0.9 and 1.1.
    film.response[3][4] = ownSlope;
    film.response[3][5] = 0.9F;
    film.response[3][6] = 1.1F;
    return film;
}

// Derives the expected range from the exposure at the second channel's upper density and the
// smallest exposure at a lower density, both put back through each channel's line. Slopes 0.55,
// 0.65 and 0.8 give exposures 1.0 / 0.65 = 1.538 and 0.1 / 0.8 = 0.125, so the first channel runs
// from 0.3 + 0.55 x 0.125 = 0.369 to 0.3 + 0.55 x 1.538 = 1.146.
void ExpectSlopes(const NegativeCorrection& after, const double slope[3]) {
    const double base[3] = {0.3, 0.5, 0.7};
    const double upper = (after.highDensity[1] - base[1]) / slope[1];
    double lower = 100.0;
    for (int c = 0; c < 3; ++c)
        lower = std::min(lower, (after.lowDensity[c] - base[c]) / slope[c]);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(after.densityMax[c], base[c] + slope[c] * upper, 1e-5) << c;
        EXPECT_NEAR(after.densityMin[c], base[c] + slope[c] * lower, 1e-5) << c;
    }
}

const CorrectionCase kCorrectionCases[] = {
    {"fallback slopes 0.55 0.65 0.8",
     [](NegativeFilm& film, NegativeCorrection&) { film = FlatSigmoidFilm(0.05F); },
     [](const NegativeCorrection&, const NegativeCorrection& after) {
         const double slope[3] = {0.55, 0.65, 0.8};
         ExpectSlopes(after, slope);
     }},
    {"fallback slopes of the film",
     [](NegativeFilm& film, NegativeCorrection&) { film = FlatSigmoidFilm(0.7F); },
     [](const NegativeCorrection&, const NegativeCorrection& after) {
         const double slope[3] = {0.7F, 0.9F, 1.1F};
         ExpectSlopes(after, slope);
     }},
    {"minimum 0.27 truncates to 0.2",
     [](NegativeFilm&, NegativeCorrection& record) {
         // The minimum is cut down to a tenth; rounding would give 0.3 and put it above the
         // preset.
         record.flags = kNegPresetMin | kNegTruncateMin;
         record.presetDensityMin[0] = 0.27F;
     },
     [](const NegativeCorrection&, const NegativeCorrection& after) {
         EXPECT_FLOAT_EQ(after.densityMin[0], 0.2F);
     }},
    {"grey minimum 2.37 truncates to 2.0",
     [](NegativeFilm&, NegativeCorrection& record) {
         // The range comes straight from the first channel's densities. Only the minimum is cut,
         // here to 2.0 and not to 2.3, and the maximum stays 2.9.
         record.flags = kNegGrey | kNegTruncateMin;
         record.lowDensity[0] = 2.37F;
         record.highDensity[0] = 2.9F;
     },
     [](const NegativeCorrection&, const NegativeCorrection& after) {
         EXPECT_FLOAT_EQ(after.densityMin[0], 2.0F);
         EXPECT_FLOAT_EQ(after.densityMax[0], 2.9F);
     }},
    {"presets are the range",
     [](NegativeFilm&, NegativeCorrection& record) {
         record.flags = kNegPresetMin | kNegPresetMax;
     },
     [](const NegativeCorrection& before, const NegativeCorrection& after) {
         for (int c = 0; c < 3; ++c) {
             EXPECT_EQ(after.densityMin[c], before.presetDensityMin[c]);
             EXPECT_EQ(after.densityMax[c], before.presetDensityMax[c]);
         }
     }},
    {"flags read as before, the knee stays recorded",
     [](NegativeFilm& film, NegativeCorrection& record) {
         film = FlatSigmoidFilm(0.05F);
         record.flags = kNegAutoKnee | kNegToneCurve;
         // Makes the second channel span exactly 1.0, from 0.6 to 1.6, so the knee is expected at
         // 0.6 + 0.9 = 1.5.
         record.highDensity[1] = record.lowDensity[1] + 1.0F;
     },
     [](const NegativeCorrection& before, const NegativeCorrection& after) {
         EXPECT_EQ(after.flags, before.flags);
         EXPECT_EQ(after.kneeLevel, 220.0F);
         EXPECT_FLOAT_EQ(after.kneeDensity, before.lowDensity[1] + 0.9F);
     }},
    {"BW film with the second method",
     [](NegativeFilm& film, NegativeCorrection& record) {
         film.stimulusColorSpace = color_space::kBW;
         // Without this flag the same film is refused, as the first of the refusals shows.
         record.flags = kNegGrey;
     },
     [](const NegativeCorrection& before, const NegativeCorrection& after) {
         EXPECT_EQ(after.flags, before.flags);
         EXPECT_EQ(after.curveLength, 256);
         EXPECT_EQ(after.outputCurves[0][255], 0.0F); // stretched: the last entry becomes 0
     }},
};

TEST_F(NegativeCorrectionTest, DocumentedCases) {
    for (const CorrectionCase& c : kCorrectionCases) {
        SCOPED_TRACE(c.name);
        NegativeFilm film = test::LinearFilm();
        auto record = NewRecord();
        c.setup(film, *record);
        const NegativeCorrection before = *record;
        ASSERT_EQ(Correct(film, record.get()), 0);
        c.check(before, *record);
    }
}

// Refusals: the record is left exactly as it was.
TEST_F(NegativeCorrectionTest, RefusalsLeaveTheRecordAlone) {
    // arrays is the number of arrays a side given to the table builder. code is the exact error
    // expected, so a refusal for another reason can fail the test too.
    struct Refusal {
        const char* name;
        std::function<void(NegativeFilm&, NegativeCorrection&)> setup;
        int32_t arrays;
        int32_t code;
    } const refusals[] = {
        {"BW film with the first method",
         [](NegativeFilm& f, NegativeCorrection&) { f.stimulusColorSpace = color_space::kBW; }, 4,
         kKroErrorWrongClass},
        {"three arrays a side", [](NegativeFilm&, NegativeCorrection&) {}, 3, kKroErrorBadArgument},
        {"length 8 of model code 2",
         [](NegativeFilm& f, NegativeCorrection&) {
             f = FlatSigmoidFilm(0.05F);
             // 1.6 counts as model code 2, so the code is rounded; cutting it would give 1, which
             // the cases above accept.
             f.stimulus[0][0] = 1.6F;
         },
         4, kKroErrorBadArgument},
        {"second method on length 6",
         [](NegativeFilm& f, NegativeCorrection& r) {
             f.length = 6;
             r.flags = kNegGrey;
         },
         4, kKroErrorBadArgument},
        {"measured path without both presets",
         [](NegativeFilm& f, NegativeCorrection& r) {
             // Length 6 leads to the measured path, which needs both ends of the density range
             // given; here only the minimum is.
             f.length = 6;
             r.flags = kNegPresetMin;
         },
         4, kKroErrorBadArgument},
        {"measured path without its tables",
         [](NegativeFilm& f, NegativeCorrection& r) {
             f.length = 6;
             r.flags = kNegPresetMin | kNegPresetMax;
         },
         4, kKroErrorBadArgument},
        {"length 1", [](NegativeFilm& f, NegativeCorrection&) { f.length = 1; }, 4,
         kKroErrorBadArgument},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        NegativeFilm film = test::LinearFilm();
        auto record = NewRecord();
        refusal.setup(film, *record);
        const NegativeCorrection before = *record;
        EXPECT_EQ(Correct(film, record.get(), refusal.arrays), refusal.code);
        // Comparing all bytes also catches a change to a curve or field that no other check names.
        EXPECT_EQ(std::memcmp(&before, record.get(), sizeof before), 0);
    }
}

TEST(NegativeCurvesTest, ToneCurves) {
    auto record = NewRecord();
    float fixed[5] = {0.0F, 15.0F, 127.5F, 240.0F, 255.0F};
    const float fixedOut[5] = {0.0F, 10.0F, 127.5F, 245.0F, 255.0F};
    // Without kNegToneNodes the fixed curve applies, and it overwrites the values in place. It
    // bends evenly about 127.5: 15 drops by 5 and 240 rises by 5.
    ApplyToneCurve(*record, fixed, 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(fixed[i], fixedOut[i], 1e-4) << i;
    record->flags = kNegToneNodes;
    // The nodes are the outputs at 63.75, 127.5 and 191.25, the quarter points of 0 to 255, joined
    // by straight lines. An input of 200 lies 8.75 past the last one and gives 200 + 8.75 x 55 /
    // 63.75 = 207.55.
    record->toneNodes[0] = 40.0F;
    record->toneNodes[1] = 120.0F;
    record->toneNodes[2] = 200.0F;
    float nodes[4] = {200.0F, 32.0F, 300.0F, -10.0F};
    ApplyToneCurve(*record, nodes, 4);
    EXPECT_FLOAT_EQ(nodes[0], 200.0F + (200.0F - 191.25F) * (255.0F - 200.0F) / 63.75F);
    EXPECT_FLOAT_EQ(nodes[1], 32.0F * 40.0F / 63.75F);
    EXPECT_EQ(nodes[2], 255.0F);
    // The ends differ: above 255 the output is held at 255, but below 0 the first segment runs on,
    // so -10 gives about -6.27.
    EXPECT_FLOAT_EQ(nodes[3], -10.0F * 40.0F / 63.75F);
}

TEST(NegativeCurvesTest, GreyStretch) {
    auto record = NewRecord();
    // A curve that ends at 254.5 must stay as it is; one that ends at 200 must be stretched.
    for (const float last : {254.5F, 200.0F}) {
        for (int i = 0; i < 256; ++i)
            record->outputCurves[0][i] = float(i) * last / 255.0F;
        StretchGrayNegativeCurve(*record);
        if (last > 254.0F) {
            EXPECT_EQ(record->outputCurves[0][128], 128.0F * last / 255.0F);
            continue;
        }
        // The stretch is the line that takes the last entry, 200, to 0 and keeps 255 at 255, a
        // factor of 255 / 55 = 4.64. It does not clamp, so entry 0 becomes about -927.3.
        EXPECT_EQ(record->outputCurves[0][255], 0.0F);
        EXPECT_FLOAT_EQ(record->outputCurves[0][0], 255.0F - 255.0F * 255.0F / 55.0F);
    }
}

TEST_F(NegativeCorrectionTest, SetCurveValuesOnlyInsideTheirRange) {
    // a decides for the first three values together, d for the fourth alone. A value outside its
    // range leaves the old entries in place and the call still succeeds.
    struct Case {
        float a, d;
        bool firstThree, fourth;
    } const cases[] = {
        {0.0F, 5.0F, false, false}, {1.5F, 2.5F, true, true}, {5.0F, 0.5F, false, true}};
    for (const Case& c : cases) {
        Handle table(kro_.get());
        test::MakeNegative(kro_.get(), &table.object, test::LinearFilm());
        ASSERT_EQ(RunEntry(context(),
                           [&] {
                               SetNegativeCurveValues(&table.object, c.a, 0.25F, 0.75F, c.d,
                                                      context());
                           }),
                  0);
        const TableData& data = *TableDataOf(&table.object);
        EXPECT_EQ(data.stimulusArrays[0][1], c.firstThree ? c.a : 0.0F);
        EXPECT_EQ(data.stimulusArrays[1][1], c.firstThree ? 0.25F : 0.0F);
        EXPECT_EQ(data.stimulusArrays[2][1], c.firstThree ? 0.75F : 0.0F);
        EXPECT_EQ(data.stimulusArrays[3][1], c.fourth ? c.d : 0.0F);
        // The code is 1 in all three cases, even the first, where none of the four values is
        // stored.
        EXPECT_EQ(data.info.generalCodes[0], 1U);
    }
}

} // namespace
} // namespace kro

// The film analysis of one order: its sampled frames (496 densities per channel, element
// 16 x column + row) laid end to end as a strip, the strip measured as a whole, each picture's
// exposure decided from the last frame to the first and its three results (the channel
// densities x 1000 it should be printed at) computed after its decision.
#ifndef KRO311_PHOTOFINISHING_FILM_FILM_ANALYSIS_DRIVER_H
#define KRO311_PHOTOFINISHING_FILM_FILM_ANALYSIS_DRIVER_H

#include <cstdint>

namespace kro {

struct PhotofinishingState;

// The base decision compares a measured film base on a short strip with reference point 0: up
// to this deviation the measured base stands, beyond kBaseDeviationDefault the default base is
// taken, in between the two are blended linearly.
constexpr int32_t kBaseDeviationKept = 350;
constexpr int32_t kBaseDeviationDefault = 550;
// What FindFilmBase answers when no zone is thinner: the default base is taken.
constexpr int32_t kNoFilmBase = 3000;

// Whether the front ends take an order of n frames (1 .. 8).
bool IsFilmOrderSize(int32_t n);

// The front ends: RunFilmAnalysis, then frame i's results of picture i + 1. An order of fewer
// than 1 or more than 8 frames is passed over: state and outputs are left untouched.
// results: 3 n values, frame i's channel 1, 2, 3 at 3i .. 3i + 2, each the low 16 bits.
void AnalyzeFilmOrder16(PhotofinishingState& state, int32_t n, const int16_t* ch1,
                        const int16_t* ch2, const int16_t* ch3, int16_t* results);
// out_c[i] = result of channel c / 1000 (in double, stored as float).
void AnalyzeFilmOrderFloat(PhotofinishingState& state, int32_t n, const int16_t* ch1,
                           const int16_t* ch2, const int16_t* ch3, float* out1, float* out2,
                           float* out3);

// One run over n (1 .. 8) frames: reset, the strip laid out and its pictures entered, the strip
// analysed, then every picture processed from the last to the first.
void RunFilmAnalysis(PhotofinishingState& state, int32_t n, const int16_t* ch1, const int16_t* ch2,
                     const int16_t* ch3);
// The strip passes in their order, the film base among them, and the decisions of the top of
// the strip.
void AnalyzeFilmStrip(PhotofinishingState& state);
// The film base from what FindFilmBase answered (foundSum, or kNoFilmBase) and the zone it
// named; on a short strip checked against reference point 0.
void DecideFilmBase(PhotofinishingState& state, int32_t foundSum, uint32_t slot, uint32_t zone);
// Decides the picture below k if it is still undecided (and the open exposure group under it),
// then computes picture k's colour aims and results.
void ProcessFilmPicture(PhotofinishingState& state, int32_t k);

} // namespace kro

#endif

// The vector levels, the one check of which level the processor runs, and the selection every
// hot path with vector forms (a family) goes through. Every family has one arrangement, all in
// the folder of its plain code, its files named by its stem (the family in snake case):
//  - the plain reference keeps its own file: the portable loop every form equals to the bit,
//    run where the record holds a null pointer and to finish each row;
//  - `<stem>_vectors.h`: the record of its kernels `<Family>VectorKernels` (one pointer a kernel,
//    null: no vector form at that level), its selection `<Family>Vectors()`, its forms;
//  - `<stem>_vectors.cpp`: its per-level records `k<Family>PerLevel` and the selection;
//  - `<stem>[_<part>]_<level>.cpp`: its forms, one file a level (`avx2`, `avx512`, `avx512vbmi`),
//    their vector code marked with that level's attribute (KRO_AVX2, KRO_AVX512,
//    KRO_AVX512_VBMI: platform/vector_targets.h, defined nowhere else); a form is named
//    `<Family><Kernel><Level>`, the kernel as its record field (`CubeImageThreeInputsAvx2`).
// The families, each with its folder: FastTable3 (transform/fasttables/), FastTable4
// (transform/fasttables/), Window (filters/engine/), CubeImage (cubes/), DeviceModelPoint
// (cubes/devicemodels/), CubePoint (cubes/). A new family (resampling, say) follows the same
// pattern beside its plain code and adds itself to this list; tools/check_vector_forms.py reads the
// list and the levels below and refuses files, rows and attributes off the pattern. The caller
// takes the record once per call (Selected(), or Take() in a raced family), outside its loops, and
// calls through the pointer per row: no level test and no switch in the loop. The level starts at
// what the processor has. A family whose widest forms do not win on every processor races them
// against the level below on its own work (VectorRace): its first large calls alternate between the
// two, each timed, and the faster a pixel is kept. Tests and the benchmark may choose a level
// (UseLevel), which ends a race, to compare the forms on the same data. This folder also holds the
// AVX2 lane helpers the fast tables' forms share.
#ifndef KRO311_TRANSFORM_VECTOR_VECTOR_LEVELS_H
#define KRO311_TRANSFORM_VECTOR_VECTOR_LEVELS_H

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace kro {

// Vector forms in increasing order of what they need of the processor.
enum VectorLevel : int {
    kVectorPortable = 0,   // no vector kernels
    kVectorAvx2 = 1,       // KRO_AVX2_FEATURES
    kVectorAvx512 = 2,     // KRO_AVX512_FEATURES
    kVectorAvx512Vbmi = 3, // KRO_AVX512_VBMI_FEATURES
};
constexpr int kVectorLevelCount = 4;

// The widest level the processor runs, asked of it once.
int AvailableVectorLevel();
// "portable", "AVX2", "AVX-512", "AVX-512 VBMI"; "unknown" outside 0 .. kVectorLevelCount - 1.
const char* VectorLevelName(int level);

// Whether a family races its widest forms against the level below (see above).
enum class VectorRace { kNone, kWidest };
// The steady clock in nanoseconds, for timing a race's calls; 0 for a call that is no side.
int64_t VectorRaceClock(int side);

// A race's rules: a call counts when it converts this many pixels, and the race ends when each
// side has this many calls counted.
constexpr int64_t kVectorRacePixels = 16384;
constexpr int64_t kVectorRaceCalls = 6;

// The record of one family in use: the processor's level (or the winner of its race) unless a
// caller chose one.
template <class Kernels> class VectorSelection {
  public:
    // `processorLevel`: the level taken as the processor's (tests); -1 asks the processor.
    explicit constexpr VectorSelection(const Kernels (&perLevel)[kVectorLevelCount],
                                       VectorRace race = VectorRace::kNone, int processorLevel = -1)
        : perLevel_(perLevel), race_(race), processorLevel_(processorLevel) {}

    // A record taken for one call, and which side of a race it runs (-1: none).
    struct Taken {
        const Kernels* kernels;
        int side;
    };

    const Kernels& Selected() {
        const Kernels* selected = selected_.load(std::memory_order_relaxed);
        return selected != nullptr ? *selected : perLevel_[Processor()];
    }
    int Level() { return static_cast<int>(&Selected() - perLevel_); }
    // Whether a race is still running.
    bool Racing() const {
        return selected_.load(std::memory_order_relaxed) == nullptr && RacedLevel() > 0;
    }
    // The record for a call over `pixels` pixels: while the race runs, a large call takes the
    // next side in turn; its caller hands its time to Finish.
    Taken Take(int64_t pixels) {
        if (!Racing() || pixels < kVectorRacePixels) return {&Selected(), -1};
        const int side = static_cast<int>(turn_.fetch_add(1, std::memory_order_relaxed) & 1);
        return {&perLevel_[side == 0 ? RacedLevel() : RacedBelow()], side};
    }
    // Adds a timed call to its side; once both sides have their calls, the faster a pixel (the
    // wider on a tie) is selected for good.
    void Finish(const Taken& taken, int64_t pixels, int64_t nanoseconds) {
        if (taken.side < 0 || pixels < kVectorRacePixels || nanoseconds < 0) return;
        RaceSide& side = sides_[taken.side];
        side.nanoseconds.fetch_add(nanoseconds, std::memory_order_relaxed);
        side.pixels.fetch_add(pixels, std::memory_order_relaxed);
        side.calls.fetch_add(1, std::memory_order_relaxed);
        for (const RaceSide& s : sides_)
            if (s.calls.load(std::memory_order_relaxed) < kVectorRaceCalls) return;
        const double wide = double(sides_[0].nanoseconds.load()) / double(sides_[0].pixels.load());
        const double below = double(sides_[1].nanoseconds.load()) / double(sides_[1].pixels.load());
        const int winner = below < wide ? RacedBelow() : RacedLevel();
        const Kernels* none = nullptr;
        selected_.compare_exchange_strong(none, &perLevel_[winner], std::memory_order_relaxed);
    }
    // Whether `level` runs what the level below it runs (all of the record, or one kernel of it):
    // a test over the levels has nothing new to see there.
    bool SameAsBelow(int level) const {
        return level > 0 &&
               std::memcmp(&perLevel_[level], &perLevel_[level - 1], sizeof(Kernels)) == 0;
    }
    template <class Kernel> bool SameAsBelow(int level, Kernel Kernels::*kernel) const {
        return level > 0 && perLevel_[level].*kernel == perLevel_[level - 1].*kernel;
    }
    // Capped at what the processor runs, whatever is asked.
    void UseLevel(int level) {
        selected_.store(&perLevel_[std::clamp(level, 0, Processor())], std::memory_order_relaxed);
    }

  private:
    struct RaceSide {
        std::atomic<int64_t> calls{0};
        std::atomic<int64_t> pixels{0};
        std::atomic<int64_t> nanoseconds{0};
    };

    int Processor() const {
        return processorLevel_ >= 0 ? std::min(processorLevel_, kVectorLevelCount - 1)
                                    : AvailableVectorLevel();
    }
    // The lowest level that runs what `level` runs.
    int BelowDistinct(int level) const {
        while (SameAsBelow(level))
            --level;
        return level;
    }
    // The race's sides: the processor's forms (as the lowest level that runs them) and the
    // distinct forms below them; 0 when there is no race (none asked, or nothing vector below).
    int RacedLevel() const {
        if (race_ != VectorRace::kWidest) return 0;
        const int wide = BelowDistinct(Processor());
        return wide - 1 >= kVectorAvx2 ? wide : 0;
    }
    int RacedBelow() const { return BelowDistinct(RacedLevel() - 1); }

    const Kernels* perLevel_;
    VectorRace race_;
    int processorLevel_;
    std::atomic<const Kernels*> selected_{nullptr}; // null: not chosen yet
    std::atomic<uint32_t> turn_{0};
    RaceSide sides_[2];
};

} // namespace kro

#endif

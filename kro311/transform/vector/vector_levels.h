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
// takes the record once per call (Selected()), outside its loops, and calls through the pointer
// per row: no level test and no switch in the loop. Wider is not always faster (the sixteen-pixel
// fast-table rows lost to the AVX2 ones on the main road of one AVX-512 VBMI processor), so a
// family whose processor runs more than one distinct vector form gives a trial: a small block of
// its own work that one record converts. Its first use runs the trial of each distinct form from
// AVX2 up to the processor's level, the rounds interleaved, keeps each form's best time and
// selects the fastest (on a tie the narrower) for the rest of the process; every form gives the
// same bytes, so the choice decides the speed alone. A family without a trial, or with one
// distinct form, starts at what the processor has. Tests and the benchmark may choose a level
// (UseLevel), which no trial overrides, to compare the forms on the same data. This folder also
// holds the AVX2 lane helpers the fast tables' forms share.
#ifndef KRO311_TRANSFORM_VECTOR_VECTOR_LEVELS_H
#define KRO311_TRANSFORM_VECTOR_VECTOR_LEVELS_H

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "platform/clock.h"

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

// The clock a family's trials are timed by, unless a test gives its own.
platform::Clock& VectorTrialClock();

// Runs of each form's trial; its best is the form's time. A trial of a few thousand pixels takes
// some microseconds a run, so that the whole choice stays far below a millisecond.
constexpr int kVectorTrialRounds = 5;

// The sample block of a trial: this many pixels, one row; photograph-like pixels (smooth ramps
// with a few levels of noise, `channels` bytes each) and table nodes spread over the byte range
// (bytes 0..3 of each word), the same on every run.
constexpr int64_t kVectorTrialPixels = 4096;
void FillVectorTrialPixels(uint8_t* pixels, int channels);
void FillVectorTrialNodes(uint32_t* nodes, int64_t count);

// A family's trial: `prepare` builds its sample block (null: no memory, and nothing is timed),
// `run` converts the block once with one level's record (only this is timed), `release` frees
// the block.
template <class Kernels> struct VectorTrial {
    void* (*prepare)();
    void (*run)(const Kernels& kernels, void* block);
    void (*release)(void* block);
};

// The record of one family in use: a caller's level, else the fastest of the processor's forms on
// the family's trial, else the processor's level.
template <class Kernels> class VectorSelection {
  public:
    // `processorLevel`: the level taken as the processor's (tests); -1 asks the processor.
    // `clock`: what the trials are timed by; null takes VectorTrialClock().
    explicit constexpr VectorSelection(const Kernels (&perLevel)[kVectorLevelCount],
                                       const VectorTrial<Kernels>* trial = nullptr,
                                       int processorLevel = -1, platform::Clock* clock = nullptr)
        : perLevel_(perLevel), trial_(trial), processorLevel_(processorLevel), clock_(clock) {}

    // Safe from several threads at once: the first call of any makes the choice, once, and the
    // others wait for it.
    const Kernels& Selected() {
        const Kernels* selected = selected_.load(std::memory_order_acquire);
        return selected != nullptr ? *selected : Choose();
    }
    int Level() { return static_cast<int>(&Selected() - perLevel_); }
    // Whether the family's choice times its forms: a trial and two distinct vector forms.
    bool Measures() const { return trial_ != nullptr && DistinctForms() >= 2; }
    // Nanoseconds the choice took in all, the block's preparation with it (0 before the choice,
    // or without trials).
    int64_t ChoiceNanoseconds() const { return choiceNanoseconds_.load(std::memory_order_relaxed); }
    // The best of kVectorTrialRounds runs of the trial at `level`; -1 for a level without vector
    // forms or past the processor's, a family without a trial or a trial that could not run.
    int64_t TrialNanoseconds(int level) const {
        if (trial_ == nullptr || level < kVectorAvx2 || level > Processor()) return -1;
        void* block = trial_->prepare();
        if (block == nullptr) return -1;
        int64_t best = -1;
        for (int round = 0; round < kVectorTrialRounds; ++round) {
            const int64_t taken = TimeTrial(level, block);
            if (best < 0 || taken < best) best = taken;
        }
        trial_->release(block);
        return best;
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
        selected_.store(&perLevel_[std::clamp(level, 0, Processor())], std::memory_order_release);
    }

  private:
    int Processor() const {
        return processorLevel_ >= 0 ? std::min(processorLevel_, kVectorLevelCount - 1)
                                    : AvailableVectorLevel();
    }
    platform::Clock& Clock() const { return clock_ != nullptr ? *clock_ : VectorTrialClock(); }
    // Whether `level` is a distinct vector form the processor runs.
    bool Candidate(int level) const {
        return level >= kVectorAvx2 && level <= Processor() &&
               (level == kVectorAvx2 || !SameAsBelow(level));
    }
    int DistinctForms() const {
        int forms = 0;
        for (int level = kVectorAvx2; level < kVectorLevelCount; ++level)
            forms += Candidate(level) ? 1 : 0;
        return forms;
    }
    // One run of the trial at `level` over `block`, in nanoseconds.
    int64_t TimeTrial(int level, void* block) const {
        platform::Clock& clock = Clock();
        const auto started = clock.Now();
        trial_->run(perLevel_[level], block);
        return std::max<int64_t>((clock.Now() - started).count(), 0);
    }
    // The rounds go over every form in turn, so that a clock or a load that drifts during the
    // choice is shared by all forms; a strictly shorter best replaces the narrower form.
    int MeasuredLevel() {
        const int top = Processor();
        if (!Measures()) return top;
        int64_t best[kVectorLevelCount];
        std::fill(best, best + kVectorLevelCount, int64_t{-1});
        const auto started = Clock().Now();
        void* block = trial_->prepare();
        if (block == nullptr) return top;
        for (int round = 0; round < kVectorTrialRounds; ++round) {
            for (int level = kVectorAvx2; level <= top; ++level) {
                if (!Candidate(level)) continue;
                const int64_t taken = TimeTrial(level, block);
                if (best[level] < 0 || taken < best[level]) best[level] = taken;
            }
        }
        trial_->release(block);
        choiceNanoseconds_.store(std::max<int64_t>((Clock().Now() - started).count(), 1),
                                 std::memory_order_relaxed);
        int chosen = -1;
        for (int level = kVectorAvx2; level <= top; ++level)
            if (best[level] >= 0 && (chosen < 0 || best[level] < best[chosen])) chosen = level;
        return chosen < 0 ? top : chosen;
    }
    const Kernels& Choose() {
        std::call_once(choice_, [this] {
            const Kernels* measured = &perLevel_[MeasuredLevel()];
            // A caller's level set meanwhile stands.
            const Kernels* none = nullptr;
            selected_.compare_exchange_strong(none, measured, std::memory_order_acq_rel);
        });
        return *selected_.load(std::memory_order_acquire);
    }

    const Kernels* perLevel_;
    const VectorTrial<Kernels>* trial_;
    int processorLevel_;
    platform::Clock* clock_;
    std::atomic<const Kernels*> selected_{nullptr}; // null: not chosen yet
    std::once_flag choice_;
    std::atomic<int64_t> choiceNanoseconds_{0};
};

} // namespace kro

#endif

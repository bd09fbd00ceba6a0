// The processor levels a function is built for, each level's features listed once. A vector
// form carries its level's attribute (KRO_AVX2, KRO_AVX512, KRO_AVX512_VBMI) and the run-time
// check of that level (KRO_PROCESSOR_HAS) reads the same list, so a form never needs a feature
// the check did not ask of the processor. And the one way a function is built for more than one
// level at once (KRO_AVX2_CLONES). No operating-system call: it sits here because every layer
// sees this folder.
#ifndef KRO311_PLATFORM_VECTOR_TARGETS_H
#define KRO311_PLATFORM_VECTOR_TARGETS_H

// A level's features as FIRST(feature) ITEM(feature) ...; each level adds to the one below.
#define KRO_AVX2_FEATURES(FIRST, ITEM) FIRST("avx2")
// AVX-512 foundation with byte and word lanes: sixteen 32-bit lanes a register.
#define KRO_AVX512_FEATURES(FIRST, ITEM)                                                           \
    KRO_AVX2_FEATURES(FIRST, ITEM)                                                                 \
    ITEM("avx512f") ITEM("avx512bw") ITEM("avx512dq") ITEM("avx512vl") ITEM("popcnt")
// Also byte permutes and lane population counts: table look-ups in registers.
#define KRO_AVX512_VBMI_FEATURES(FIRST, ITEM)                                                      \
    KRO_AVX512_FEATURES(FIRST, ITEM) ITEM("avx512vbmi") ITEM("avx512vpopcntdq")

#define KRO_TARGET_FIRST(feature) feature
#define KRO_TARGET_ITEM(feature) "," feature
#define KRO_TARGET(FEATURES) __attribute__((target(FEATURES(KRO_TARGET_FIRST, KRO_TARGET_ITEM))))
#define KRO_AVX2 KRO_TARGET(KRO_AVX2_FEATURES)
#define KRO_AVX512 KRO_TARGET(KRO_AVX512_FEATURES)
#define KRO_AVX512_VBMI KRO_TARGET(KRO_AVX512_VBMI_FEATURES)

// Whether the processor runs every feature of a level; __builtin_cpu_init() must have run.
#define KRO_PROCESSOR_FEATURE(feature) &&__builtin_cpu_supports(feature) != 0
#define KRO_PROCESSOR_HAS(FEATURES) (true FEATURES(KRO_PROCESSOR_FEATURE, KRO_PROCESSOR_FEATURE))

// GCC 12's AVX-512 headers start results from a self-initialised "undefined" register, which its
// own -Wmaybe-uninitialized (-Wuninitialized at -O1) then reports at every inlined use. A form
// over AVX-512 puts KRO_AVX512_WARNINGS_OFF before <immintrin.h> and KRO_AVX512_WARNINGS_ON at
// its end, so that the warnings stay on for whatever a batch compiles after it.
#if defined(__GNUC__) && !defined(__clang__)
#define KRO_AVX512_WARNINGS_OFF                                                                    \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")     \
        _Pragma("GCC diagnostic ignored \"-Wuninitialized\"")
#define KRO_AVX512_WARNINGS_ON _Pragma("GCC diagnostic pop")
#else
#define KRO_AVX512_WARNINGS_OFF
#define KRO_AVX512_WARNINGS_ON
#endif

// A function built for AVX2 and for the baseline, the loader binding the form the processor
// runs (an ifunc). Under ThreadSanitizer the loader runs the resolvers before that runtime has
// started, and they crash; there the baseline form alone is built. The two forms differ in the
// instructions chosen, never in results (no contraction, no reassociation).
#if defined(__SANITIZE_THREAD__)
#define KRO_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KRO_THREAD_SANITIZER 1
#endif
#endif
#if defined(KRO_THREAD_SANITIZER)
#define KRO_AVX2_CLONES
#else
#define KRO_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#endif

#endif

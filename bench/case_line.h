// One benchmark case as a line: ours, the peer, the ratio and how far the results are apart.
// Where the two sides do not do the same work the line says "different operation" and gives no
// ratio, so that no reader takes it for one.
#ifndef KRO311_BENCH_CASE_LINE_H
#define KRO311_BENCH_CASE_LINE_H

#include <cstdio>
#include <string>

#include "bench/output_differences.h"

namespace bench {

// kOursMore: ours does all of the peer's work and more, which the line names; its ratio is a
// lower bound of what the same work would give.
enum class Work { kSame, kDifferent, kOursMore };

struct Side {
    const char* name; // "ours", "libvips"
    double seconds;   // of one run
};

// `amount` of `unit` (e.g. 24 "Mpix") is what one run of either side handles; `results` is the
// difference of the two sides' outputs, already as text ("vs libvips: mean 0 max 0"), and
// `more` any further figures (truth errors, what each side made).
inline void PrintCase(const char* name, double amount, const char* unit, Side ours, Side peer,
                      Work work, const std::string& results, const std::string& more = {}) {
    std::string ratio;
    if (work != Work::kDifferent) {
        char text[64];
        std::snprintf(text, sizeof text, "ratio %.2f%s", peer.seconds / ours.seconds,
                      work == Work::kOursMore ? " (ours does more)" : "");
        ratio = text;
    } else {
        ratio = "different operation";
    }
    std::printf("%s: %s %.3g %s/s, %s %.3g %s/s, %s, %s%s%s\n", name, ours.name,
                amount / ours.seconds, unit, peer.name, amount / peer.seconds, unit, ratio.c_str(),
                results.c_str(), more.empty() ? "" : ", ", more.c_str());
    std::fflush(stdout);
}

} // namespace bench

#endif

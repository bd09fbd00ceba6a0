// The options every example and tool program answers before it does anything: --help and -h
// print the usage to standard output and end the program with 0; any other argument that starts
// with '-' prints the usage to standard error and ends it with 2, as a wrong argument count does.
#ifndef KRO311_EXAMPLES_PROGRAM_USAGE_H
#define KRO311_EXAMPLES_PROGRAM_USAGE_H

#include <cstdio>
#include <cstring>

namespace program {

constexpr int kRun = -1;      // no option: the program goes on
constexpr int kUsageExit = 2; // the exit status of a wrong call

// `arguments` is the usage after the program's name ("ROOT [WIDTH HEIGHT]"), `about` the lines
// that say what the program does. Answers kRun, or the status to end the program with.
inline int CheckOptions(int argc, char** argv, int minArguments, int maxArguments,
                        const char* arguments, const char* about) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("usage: %s %s\n%s", argv[0], arguments, about);
            return 0;
        }
    }
    bool wrong = argc - 1 < minArguments || argc - 1 > maxArguments;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '-') continue;
        std::fprintf(stderr, "%s: unknown option %s\n", argv[0], argv[i]);
        wrong = true;
    }
    if (!wrong) return kRun;
    std::fprintf(stderr, "usage: %s %s\n%s", argv[0], arguments, about);
    return kUsageExit;
}

} // namespace program

#endif

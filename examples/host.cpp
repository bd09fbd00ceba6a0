// A small host of the library: opens an instance, reports what it is, and frees it.
#include <cstdio>

#include <kro311/kro311.h>

int main(int argc, char** argv) {
    const char* root = argc > 1 ? argv[1] : nullptr;
    KROInstance* kro = GetKROInstance(root);
    if (kro == nullptr) {
        std::fprintf(stderr, "the library could not be opened%s%s\n", root ? " on " : "",
                     root ? root : "");
        return 1;
    }
    std::printf("kro311 version %d: %s\n", kro->GetVersion(), kro->GetVersionText());
    std::printf("open: %d, last error: %d\n", kro->IsOpen(), kro->GetLastError());
    FreeKROInstance(kro);
    return 0;
}

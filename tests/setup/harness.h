// The stub's services on fakes: a fake clock, window system and process start, a registry in
// memory and a temporary folder of the test's own.
#ifndef KRO311_TESTS_SETUP_HARNESS_H
#define KRO311_TESTS_SETUP_HARNESS_H

#include <sstream>
#include <string>

#include "platform/registry.h"
#include "setup/setup_services.h"
#include "tests/core/temp_folder.h"
#include "tests/setup/fakes.h"

namespace setup::test {

inline constexpr const char kDisc2Installer[] = "/media/disc2/VUVEVU/LINTROVA.EXE";
inline constexpr const char kDisc2Registry[] = "[Software\\Kelm\\LintrovaInstaller]\n"
                                               "/media/disc2=2\n";

struct Harness {
    explicit Harness(std::string registryText = {}, std::string ownPath = "/media/cdrom/setup")
        : registry(std::move(registryText)),
          services{windows,          registry, processes, std::move(ownPath),
                   temporary.Path(), "en",     errors} {}

    platform::FakeClock clock;
    FakeWindowSystem windows{clock};
    platform::MemoryRegistry registry;
    FakeProcessStarter processes;
    std::ostringstream errors;
    kro::test::TempFolder temporary;
    SetupServices services;
};

} // namespace setup::test

#endif

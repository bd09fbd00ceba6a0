// The disc's autorun program.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/process/message_language.h"
#include "platform/process/own_path.h"
#include "platform/process/process_start.h"
#include "platform/registry.h"
#include "platform/temporary_files.h"
#include "platform/window_system/x11_window_system.h"
#include "setup/setup_app.h"

int main(int argc, char** argv) {
    platform::SystemClock clock;
    std::unique_ptr<platform::X11WindowSystem> windows = platform::X11WindowSystem::Open(clock);
    if (windows == nullptr) {
        std::fputs("setup: cannot open the X display\n", stderr);
        return 1;
    }
    platform::StoreRegistry registry;
    platform::SpawnProcessStarter processes;
    setup::SetupServices services{*windows,
                                  registry,
                                  processes,
                                  platform::OwnExecutablePath(),
                                  platform::TemporaryFolder(),
                                  platform::MessageLanguage(),
                                  std::cerr};
    return setup::RunSetup(services, std::vector<std::string>(argv + 1, argv + argc));
}

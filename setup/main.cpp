// The disc's autorun program.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/process/message_language.h"
#include "platform/process/own_path.h"
#include "platform/process/process_start.h"
#include "platform/registry.h"
#include "platform/temporary_files.h"
#include "platform/window_system/headless_window_system.h"
#include "platform/window_system/x11_window_system.h"
#include "setup/setup_app.h"

// Gathers the platform's services and hands them with the command line to RunSetup, whose result
// becomes the exit code. An X display is tried first. Without one, the program goes on with a
// headless window system only if MayNeedWindow rules out a window for these arguments, and
// otherwise ends with 1. The services are locals here, so they outlive the RunSetup call that uses
// them.
int main(int argc, char** argv) {
    // Starts at argv + 1 to leave out the program's own name.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    platform::SystemClock clock;
    std::unique_ptr<platform::WindowSystem> windows = platform::X11WindowSystem::Open(clock);
    if (windows == nullptr) {
        if (setup::MayNeedWindow(arguments)) {
            std::fputs("setup: cannot open the X display\n", stderr);
            return 1;
        }
        // Recording the folder needs no window; without a display no other stub can be seen.
        windows = std::make_unique<platform::HeadlessWindowSystem>();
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
    return setup::RunSetup(services, arguments);
}

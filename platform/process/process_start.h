// Starting another program directly: no shell, no search of PATH, argv holding its path only.
#ifndef KRO311_PLATFORM_PROCESS_PROCESS_START_H
#define KRO311_PLATFORM_PROCESS_PROCESS_START_H

#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

class ProcessStarter {
  public:
    virtual ~ProcessStarter() = default;
    // An absolute path of an existing regular file this user may execute.
    virtual bool IsStartable(const std::string& path) = 0;
    // Starts the program with this process's environment, TMPDIR set to temporaryFolder (left
    // as it is when that is empty). False when it cannot be started.
    virtual bool Start(const std::string& path, const std::string& temporaryFolder) = 0;
    // Collects the programs started here that have ended, without waiting for the others.
    virtual void ReapFinished() = 0;
    // A program started here has not been seen to end (ReapFinished runs first).
    virtual bool AnyStillRunning() = 0;
};

class SpawnProcessStarter final : public ProcessStarter {
  public:
    ~SpawnProcessStarter() override;
    bool IsStartable(const std::string& path) override;
    bool Start(const std::string& path, const std::string& temporaryFolder) override;
    void ReapFinished() override;
    bool AnyStillRunning() override;

  private:
    std::vector<pid_t> running_;
};

} // namespace platform

#endif

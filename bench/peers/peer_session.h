// The set-up both peer comparisons share: libvips and ImageMagick on one thread each, and a
// library instance on a temporary root that goes away with the session.
#ifndef KRO311_BENCH_PEERS_PEER_SESSION_H
#define KRO311_BENCH_PEERS_PEER_SESSION_H

#include <vips/vips.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/peers/magick_peer.h"
#include "kro311/kro311.h"

class PeerSession {
  public:
    explicit PeerSession(const char* program) {
        if (VIPS_INIT(program) != 0) return;
        vipsStarted_ = true;
        vips_concurrency_set(1);
        vips_cache_set_max(0);
        magick_peer::Start(program);
        root_ = (std::filesystem::temp_directory_path() / "kro-bench-XXXXXX").string();
        if (mkdtemp(root_.data()) == nullptr) {
            root_.clear();
            return;
        }
        kro_ = GetKROInstance(root_.c_str());
        if (kro_ != nullptr && kro311::Create(*kro_) != 0) {
            FreeKROInstance(kro_);
            kro_ = nullptr;
        }
    }
    ~PeerSession() {
        if (kro_ != nullptr) FreeKROInstance(kro_);
        if (!root_.empty()) std::filesystem::remove_all(root_);
        if (vipsStarted_) {
            magick_peer::Stop();
            vips_shutdown();
        }
    }
    PeerSession(const PeerSession&) = delete;
    PeerSession& operator=(const PeerSession&) = delete;

    // Null when any part failed to start.
    KROInstance* Kro() const { return kro_; }

  private:
    bool vipsStarted_ = false;
    std::string root_;
    KROInstance* kro_ = nullptr;
};

#endif

// Every entry that opens a file by name takes only a regular file: a FIFO without a writer, a
// device or a socket answers kKroErrorFileOpen at once. An open that waited would hold the
// interface lock, and with it every other thread of the host, until the FIFO's other end came.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "instance.h"
#include "kro311/core/storage/object_file.h"

namespace kro {
namespace {

constexpr const char* kSrgb = "/usr/share/color/icc/sRGB.icc";
// Far longer than any open takes; an open still running then is waiting on the file.
constexpr auto kHangGuard = std::chrono::seconds(20);

// The kinds of file that are not regular, made at a path.
enum class Kind { Fifo, Device, Socket };
const char* NameOf(Kind kind) {
    return kind == Kind::Fifo ? "FIFO" : kind == Kind::Device ? "device" : "socket";
}

// Makes the file at path; for a socket the descriptor bound to it is kept until the end.
class NonRegularFile {
  public:
    NonRegularFile(Kind kind, const std::string& path) : path_(path) {
        std::filesystem::remove(path);
        switch (kind) {
        case Kind::Fifo:
            made_ = mkfifo(path.c_str(), 0600) == 0;
            break;
        case Kind::Device:
            // The null device, named here as the file.
            made_ = symlink("/dev/null", path.c_str()) == 0;
            break;
        case Kind::Socket: {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            if (path.size() >= sizeof address.sun_path) break;
            std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
            socket_ = socket(AF_UNIX, SOCK_STREAM, 0);
            made_ = socket_ >= 0 &&
                    bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            break;
        }
        }
    }
    ~NonRegularFile() {
        if (socket_ >= 0) close(socket_);
        std::filesystem::remove(path_);
    }
    NonRegularFile(const NonRegularFile&) = delete;
    NonRegularFile& operator=(const NonRegularFile&) = delete;
    bool made() const { return made_; }
    // Lets a waiting open of the FIFO go on: a writer comes and goes.
    void Release() const {
        const int writer = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) close(writer);
    }

  private:
    std::string path_;
    int socket_ = -1;
    bool made_ = false;
};

// One road into the library that opens the file named `path` (in the instance's root where the
// road takes a name there). Answers the entry's code (0, or its last error, taken before any
// other call).
struct Road {
    const char* name;
    // Where the file lies, relative to the root.
    const char* place;
    std::function<int32_t(KROInstance&, const std::string& root, const std::string& path)> call;
};

int32_t Code(KROInstance& kro, int32_t answer) {
    return answer == 0 ? 0 : kro.GetLastError();
}

const std::vector<Road>& Roads() {
    static const std::vector<Road> roads = {
        {"LoadColorTag as a profile", "x.icc",
         [](KROInstance& kro, const std::string&, const std::string& path) {
             kroobject tag{};
             const int32_t answer = Code(kro, kro.LoadColorTag(3, path.c_str(), &tag));
             kro.DestroyObject(&tag);
             return answer;
         }},
        {"LoadColorTag as a tag file", "ctags/x.tag",
         [](KROInstance& kro, const std::string&, const std::string&) {
             kroobject tag{};
             const int32_t answer = Code(kro, kro.LoadColorTag(0, "x.tag", &tag));
             kro.DestroyObject(&tag);
             return answer;
         }},
        {"LoadObject by file name", "x.obj",
         [](KROInstance& kro, const std::string&, const std::string& path) {
             kroobject object{};
             const int32_t answer =
                 Code(kro, kro311::LoadObject(kro, &object, kKroKeyFileName, path.c_str()));
             kro.DestroyObject(&object);
             return answer;
         }},
        {"IdentifyImageFile", "x.tif",
         [](KROInstance& kro, const std::string&, const std::string& path) {
             int32_t format = -1;
             return Code(kro, kro.IdentifyImageFile(path.c_str(), &format));
         }},
        {"OpenImageRead", "x.tif",
         [](KROInstance& kro, const std::string&, const std::string& path) {
             ImageFile file{};
             ImageBufferDescriptor descriptor{};
             return Code(kro, kro.OpenImageRead(path.c_str(), &descriptor, 0, &file));
         }},
        {"HasEmbeddedProfile", "x.tif",
         [](KROInstance& kro, const std::string&, const std::string& path) {
             int32_t has = -1;
             return Code(kro, kro.HasEmbeddedProfile(path.c_str(), &has));
         }},
        {"GetCachedLink of a profile", "x.icc",
         [](KROInstance& kro, const std::string&, const std::string& path) {
             const char* sources[2] = {kSrgb, path.c_str()};
             const int32_t kinds[2] = {7, 7};
             kroobject link{};
             const int32_t answer = Code(kro, kro.GetCachedLink(2, sources, kinds, &link));
             kro.DestroyObject(&link);
             return answer;
         }},
    };
    return roads;
}

// Runs the road on a thread of its own; a road still running after the guard is waiting on the
// file, and is let go before the test fails.
int32_t RunGuarded(const std::function<int32_t()>& call, const NonRegularFile& file,
                   bool* returned) {
    std::future<int32_t> answer = std::async(std::launch::async, call);
    *returned = answer.wait_for(kHangGuard) == std::future_status::ready;
    while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
        file.Release();
    return answer.get();
}

class NonRegularFiles : public ::testing::TestWithParam<Kind> {};

TEST_P(NonRegularFiles, EveryOpeningRoadAnswersAtOnce) {
    const Kind kind = GetParam();
    for (const Road& road : Roads()) {
        SCOPED_TRACE(std::string(road.name) + " of a " + NameOf(kind));
        test::TestInstance kro;
        ASSERT_TRUE(kro);
        const std::string root = kro.Folder().Path();
        ASSERT_EQ(kro311::SetAttributes(*kro, nullptr, kKroKeyRootPath, root.c_str()), 0);
        std::filesystem::create_directories(root + "ctags");
        const std::string path = root + road.place;
        NonRegularFile file(kind, path);
        ASSERT_TRUE(file.made());
        bool returned = false;
        // The code is the calling thread's: it is taken there.
        const int32_t code =
            RunGuarded([&] { return road.call(*kro, root, path); }, file, &returned);
        ASSERT_TRUE(returned) << "the open waited on the file";
        EXPECT_EQ(code, kKroErrorFileOpen);
        // The lock is free again: the next call of the instance answers.
        kroobject tag{};
        EXPECT_EQ(kro->LoadColorTag(3, kSrgb, &tag), 0) << kro->GetLastError();
        kro->DestroyObject(&tag);
    }
}

// A filtered search reads each file's header: a FIFO among the tags is passed over, and the
// search goes on to the regular files.
TEST_P(NonRegularFiles, AFilteredSearchPassesOverIt) {
    test::TestInstance kro;
    ASSERT_TRUE(kro);
    const std::string root = kro.Folder().Path();
    ASSERT_EQ(kro311::SetAttributes(*kro, nullptr, kKroKeyRootPath, root.c_str()), 0);
    std::filesystem::create_directories(root + "ctags");
    kroobject tag{};
    ASSERT_EQ(kro->LoadColorTag(3, kSrgb, &tag), 0) << kro->GetLastError();
    ASSERT_EQ(kro->SaveObjectAs(&tag, 0, "real.tag"), 0) << kro->GetLastError();
    kro->DestroyObject(&tag);
    NonRegularFile file(GetParam(), root + "ctags/odd.tag");
    ASSERT_TRUE(file.made());
    ColorInfo filter{};
    bool returned = false;
    std::vector<std::string> found;
    RunGuarded(
        [&] {
            if (kro->BeginObjectSearch(kKindTags, &filter) != 0) return 1;
            const char* name = nullptr;
            while (kro->FindNextObject(&name) == 0 && name != nullptr)
                found.emplace_back(name);
            return kro->EndObjectSearch();
        },
        file, &returned);
    ASSERT_TRUE(returned) << "the search waited on the file";
    EXPECT_EQ(found, std::vector<std::string>{"real.tag"});
}

// The link cache keeps a link in a file of its folder: a FIFO at that name is no cached link,
// and the link is answered without it.
TEST_P(NonRegularFiles, ALinkCacheFileIsOnlyARegularFile) {
    const std::string other = "/usr/share/color/icc/ghostscript/a98.icc";
    if (!std::filesystem::exists(kSrgb) || !std::filesystem::exists(other))
        GTEST_SKIP() << "an installed profile is missing";
    test::TempFolder rootFolder;
    const std::string root = rootFolder.Path();
    const char* sources[2] = {kSrgb, other.c_str()};
    const int32_t kinds[2] = {7, 7};
    std::string cached;
    {
        test::TestInstance kro;
        ASSERT_EQ(kro311::SetAttributes(*kro, nullptr, kKroKeyRootPath, root.c_str()), 0);
        kroobject link{};
        ASSERT_EQ(kro->GetCachedLink(2, sources, kinds, &link), 0) << kro->GetLastError();
        kro->DestroyObject(&link);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
            if (entry.is_regular_file() && entry.path().parent_path().filename() == "tlinks")
                cached = entry.path().string();
    }
    if (cached.empty()) GTEST_SKIP() << "the link is not kept in a file here";
    NonRegularFile file(GetParam(), cached);
    ASSERT_TRUE(file.made());
    test::TestInstance kro;
    ASSERT_EQ(kro311::SetAttributes(*kro, nullptr, kKroKeyRootPath, root.c_str()), 0);
    bool returned = false;
    kroobject link{};
    const int32_t code = RunGuarded(
        [&] { return kro->GetCachedLink(2, sources, kinds, &link) == 0 ? 0 : kro->GetLastError(); },
        file, &returned);
    ASSERT_TRUE(returned) << "the link waited on the cache file";
    EXPECT_EQ(code, 0);
    kro->DestroyObject(&link);
}

INSTANTIATE_TEST_SUITE_P(Kinds, NonRegularFiles,
                         ::testing::Values(Kind::Fifo, Kind::Device, Kind::Socket),
                         [](const auto& info) { return std::string(NameOf(info.param)); });

} // namespace
} // namespace kro

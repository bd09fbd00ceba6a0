// A cache of an outside tool's output file, keyed by everything that decides it: the bytes of
// the input file, the tool's arguments with the bytes of every file they name (colprof -S's
// source profile), and the tool itself (its size and time stamp). Several
// oracle tests run colprof on the same chart, each in a process of its own; the second and
// later find the first one's profile instead of spending tens of seconds making it again.
// A hit is copied out, so a test never reads or changes the cached file itself; an entry is
// written under a temporary name and renamed into place, so processes side by side never see
// half a file. A test holds the key while it looks and runs (Hold): one that asks for a key
// another process is making waits for that output instead of making it a second time.
#ifndef KRO311_TESTS_PROFILEGEN_ORACLE_TOOL_OUTPUT_CACHE_H
#define KRO311_TESTS_PROFILEGEN_ORACLE_TOOL_OUTPUT_CACHE_H

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace kro::test::tool_cache {

namespace fs = std::filesystem;

inline uint64_t Fnv1a(const std::string& bytes, uint64_t hash = 14695981039346656037ull) {
    for (const unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

inline std::string FileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The tool as found on PATH, described by its size and time stamp ("" when it is not found).
inline std::string ToolIdentity(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "";
    size_t start = 0;
    while (start <= folders.size()) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        const fs::path candidate = fs::path(folders.substr(start, end - start)) / tool;
        std::error_code error;
        if (fs::is_regular_file(candidate, error)) {
            const auto size = fs::file_size(candidate, error);
            const auto stamp = fs::last_write_time(candidate, error).time_since_epoch().count();
            return candidate.string() + ":" + std::to_string(size) + ":" + std::to_string(stamp);
        }
        start = end + 1;
    }
    return "";
}

// The cache's folder: KRO_TOOL_CACHE when set (CI gives one of its clone, emptied each run), else
// one under the temporary folder per user.
inline fs::path CacheFolder() {
    if (const char* folder = std::getenv("KRO_TOOL_CACHE"); folder != nullptr && *folder != 0)
        return folder;
    return fs::temp_directory_path() / ("kro311-tool-cache-" + std::to_string(getuid()));
}

// The words the shell hands the tool for `arguments`: split at blanks outside quotes, '...' taken
// as it stands, "..." and the rest with a backslash escaping the next character.
inline std::vector<std::string> ArgumentWords(const std::string& arguments) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const char c = arguments[i];
        if (quote == '\'') {
            if (c == '\'')
                quote = 0;
            else
                word += c;
        } else if (c == '\\' && i + 1 < arguments.size()) {
            word += arguments[++i];
            inWord = true;
        } else if (quote == '"') {
            if (c == '"')
                quote = 0;
            else
                word += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

// The key of `tool` run with `arguments` (the output's name left out) on `input`. A word of the
// arguments that names a file adds that file's bytes: a source profile changed under the same
// path (colprof -S) makes another profile, so it is another key.
inline std::string KeyOf(const std::string& tool, const std::string& arguments,
                         const fs::path& input) {
    uint64_t hash = Fnv1a(ToolIdentity(tool));
    hash = Fnv1a("\n" + arguments + "\n", hash);
    for (const std::string& word : ArgumentWords(arguments)) {
        std::error_code error;
        if (word.empty() || !fs::is_regular_file(word, error)) continue;
        hash = Fnv1a("\nfile " + word + "\n", hash);
        hash = Fnv1a(FileBytes(word), hash);
    }
    hash = Fnv1a(FileBytes(input), hash);
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return tool + "-" + text;
}

// While alive, no other process holds `key` (a lock on a file beside the entries, released by
// the system when a process dies); without the lock file (a folder that cannot be written) it
// holds nothing, and the cache is only not shared.
class Hold {
  public:
    explicit Hold(const std::string& key) {
        std::error_code error;
        const fs::path folder = CacheFolder();
        fs::create_directories(folder, error);
        descriptor_ =
            ::open((folder / (key + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (descriptor_ >= 0)
            while (::flock(descriptor_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~Hold() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

  private:
    int descriptor_ = -1;
};

// Copies the cached output of `key` to `output`; false when there is none.
inline bool Fetch(const std::string& key, const fs::path& output) {
    std::error_code error;
    const fs::path entry = CacheFolder() / key;
    if (!fs::is_regular_file(entry, error)) return false;
    fs::remove(output, error);
    return fs::copy_file(entry, output, error) && !error;
}

// Keeps a copy of `output` as the cached output of `key` (a failure only loses the cache).
inline void Keep(const std::string& key, const fs::path& output) {
    std::error_code error;
    const fs::path folder = CacheFolder();
    fs::create_directories(folder, error);
    const fs::path temporary =
        folder / (key + ".part" + std::to_string(getpid()) + "-" + std::to_string(rand()));
    if (!fs::copy_file(output, temporary, fs::copy_options::overwrite_existing, error)) return;
    fs::rename(temporary, folder / key, error);
    if (error) fs::remove(temporary, error);
}

// The output `tool` with `arguments` makes of `input`, at `output`: fetched from the cache, or
// made by `run` (answering its exit status) and kept. Answers 0 on a hit, else run's status.
template <class Run>
inline int FetchOrRun(const std::string& tool, const std::string& arguments, const fs::path& input,
                      const fs::path& output, Run&& run) {
    const std::string key = KeyOf(tool, arguments, input);
    const Hold hold(key);
    if (Fetch(key, output)) return 0;
    const int status = run();
    std::error_code error;
    if (status == 0 && fs::is_regular_file(output, error)) Keep(key, output);
    return status;
}

} // namespace kro::test::tool_cache

#endif

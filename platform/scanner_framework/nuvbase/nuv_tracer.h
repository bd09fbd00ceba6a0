// Named trace channels: a channel writes a line only when the line's flag bit is set on it and
// it has an output stream.
#ifndef NUV_TRACER_H
#define NUV_TRACER_H

#include <ostream>
#include <string>
#include <string_view>

class NUV_Tracer {
  public:
    // The channel of that name, made (without flags or stream) when it does not exist yet.
    // Channels live as long as the process.
    static NUV_Tracer* FindOrCreate(const char* name);
    static NUV_Tracer* Find(const char* name);

    explicit NUV_Tracer(std::string name) : name_(std::move(name)) {}
    const std::string& Name() const { return name_; }
    void SetFlags(unsigned flags) { flags_ = flags; }
    unsigned Flags() const { return flags_; }
    // The stream stays the caller's; null stops the output.
    void SetStream(std::ostream* stream) { stream_ = stream; }
    std::ostream* Stream() const { return stream_; }

    bool IsOn(unsigned flag) const { return stream_ != nullptr && (flags_ & flag) != 0; }
    // Writes the line and a line break when the flag is on.
    void Write(unsigned flag, std::string_view line);

  private:
    std::string name_;
    unsigned flags_ = 0;
    std::ostream* stream_ = nullptr;
};

// The scanner trace channel, known once a driver found it by tr_scan_name.
extern NUV_Tracer* tr_scan;
extern const char tr_scan_name[];

#endif

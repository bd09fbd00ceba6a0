// Small files built byte by byte for the reader tests.
#ifndef KRO311_TESTS_IMAGEFILE_BYTE_FILE_H
#define KRO311_TESTS_IMAGEFILE_BYTE_FILE_H

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace kro::test {

// Appends bytes in call order; each appender returns the object, so a file is written as one
// chain. The byte order chosen at construction affects U16 and U32 only.
class ByteFile {
  public:
    explicit ByteFile(bool bigEndian = true) : big_(bigEndian) {}
    ByteFile& U8(uint32_t v) {
        bytes_.push_back(uint8_t(v));
        return *this;
    }
    // U8 keeps the low eight bits, so the shifted value needs no mask: 0x1234 gives 12 34
    // big-endian and 34 12 little-endian.
    ByteFile& U16(uint32_t v) { return big_ ? U8(v >> 8).U8(v) : U8(v).U8(v >> 8); }
    ByteFile& U32(uint32_t v) { return big_ ? U16(v >> 16).U16(v) : U16(v).U16(v >> 16); }
    ByteFile& Text(const std::string& text) {
        for (char c : text)
            bytes_.push_back(uint8_t(c));
        return *this;
    }
    ByteFile& Zeros(size_t n) {
        bytes_.resize(bytes_.size() + n, 0);
        return *this;
    }
    ByteFile& Bytes(const std::vector<uint8_t>& more) {
        for (uint8_t b : more)
            bytes_.push_back(b);
        return *this;
    }
    size_t Size() const { return bytes_.size(); }
    std::vector<uint8_t>& Data() { return bytes_; }
    void Save(const std::string& path) const {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes_.data()), std::streamsize(bytes_.size()));
    }

  private:
    bool big_;
    std::vector<uint8_t> bytes_;
};

// A TIFF of one directory: entries {tag, type, count, value-or-offset} after the pixel data.
struct TiffEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;
};

inline ByteFile MakeTiff(bool bigEndian, const std::vector<uint8_t>& pixels,
                         std::vector<TiffEntry> entries, const std::vector<uint8_t>& extra = {}) {
    ByteFile file(bigEndian);
    file.Text(bigEndian ? "MM" : "II").U16(42);
    // The header takes 8 bytes, so pixels start at offset 8 and extra at 8 + pixels.size();
    // entries that point at either must use these offsets.
    uint32_t directory = uint32_t(8 + pixels.size() + extra.size());
    // Rounds the directory up to an even offset, 13 to 14 for five pixel bytes. The padding byte
    // below must follow the same rule, or the header would point beside the directory.
    directory += directory & 1;
    file.U32(directory).Bytes(pixels).Bytes(extra);
    if (file.Size() & 1) file.U8(0);
    file.U16(uint32_t(entries.size()));
    for (const TiffEntry& e : entries) {
        file.U16(e.tag).U16(e.type).U32(e.count);
        // Short values sit in the field's first bytes.
        if (e.type == 3 && e.count == 1) {
            file.U16(e.value).U16(0);
        } else {
            file.U32(e.value);
        }
    }
    // A next-directory offset of zero ends the chain after this one.
    file.U32(0);
    return file;
}

} // namespace kro::test

#endif

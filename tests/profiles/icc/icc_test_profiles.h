// Small ICC profiles made by the tests: a big-endian element writer, a profile builder that
// lays elements out on four-byte boundaries (shared elements, nested tag tables, entries with
// any offset and size for damaged files), and the seed profiles of the reader's fuzz target.
#ifndef KRO311_TESTS_PROFILES_ICC_ICC_TEST_PROFILES_H
#define KRO311_TESTS_PROFILES_ICC_ICC_TEST_PROFILES_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kro::test {

// The signature word of four characters: SignatureOf of a name held in a pointer, Sig of a
// literal, whose length the compiler checks.
constexpr uint32_t SignatureOf(const char* s) {
    // The cast to uint8_t comes before the widening: where char is signed, a byte of 0x80 or more
    // would otherwise spread its sign over the higher bytes. "RGB " gives 0x52474220. Exactly four
    // characters are read, so the pointer must reach at least that many.
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
           uint32_t(uint8_t(s[2])) << 8 | uint32_t(uint8_t(s[3]));
}
constexpr uint32_t Sig(const char (&s)[5]) {
    return SignatureOf(s);
}

// Methods return the object itself, so an element can be written as one chain. Reading bytes at
// the end of a chain copies the vector, so the result outlives the temporary writer.
struct BigEndian {
    std::vector<uint8_t> bytes;
    BigEndian& U8(uint32_t v) {
        // Keeps the low eight bits, which is why U16 and U32 can pass shifted values on without
        // masking them: U16(0x12345) writes 23 45.
        bytes.push_back(uint8_t(v));
        return *this;
    }
    BigEndian& U16(uint32_t v) { return U8(v >> 8).U8(v); }
    BigEndian& U32(uint32_t v) { return U16(v >> 16).U16(v); }
    // Signed 16.16 fixed point, rounded to nearest: 0.9642 x 65536 = 63189.8 becomes 63190,
    // written as 0x0000F6D6. Truncation would give 0xF6D5. The step through int32_t gives negative
    // values their two's complement form, so -1.0 is 0xFFFF0000.
    BigEndian& S15(double v) { return U32(uint32_t(int32_t(std::lround(v * 65536.0)))); }
    // Writes exactly width bytes: a shorter string is filled with zeros, a longer one is cut. A
    // string that fills the width gets no NUL, so callers that need one pass size() + 1.
    BigEndian& Text(const std::string& s, size_t width) {
        for (size_t i = 0; i < width; ++i)
            U8(i < s.size() ? uint8_t(s[i]) : 0);
        return *this;
    }
    // The eight bytes that open an element: its type signature and a reserved word of 0.
    BigEndian& Type(uint32_t type) { return U32(type).U32(0); }
};

inline std::vector<uint8_t> XyzElement(double x, double y, double z) {
    return BigEndian().Type(Sig("XYZ ")).S15(x).S15(y).S15(z).bytes;
}
// 12 + 2n bytes for n entries, so three entries make 18. An empty list is valid and leaves a count
// of 0 with nothing after it; a single entry is read as a u8.8 gamma, not as a sample.
inline std::vector<uint8_t> CurveElement(const std::vector<uint16_t>& entries) {
    BigEndian e;
    e.Type(Sig("curv")).U32(uint32_t(entries.size()));
    for (uint16_t v : entries)
        e.U16(v);
    return e.bytes;
}
// A textDescription; withTail adds the empty Unicode and ScriptCode parts.
inline std::vector<uint8_t> DescElement(const std::string& ascii, bool withTail = true) {
    BigEndian e;
    // The count includes the closing NUL, as does the text written after it.
    e.Type(Sig("desc")).U32(uint32_t(ascii.size() + 1)).Text(ascii, ascii.size() + 1);
    // The empty tail is 4 + 4 + 2 + 1 + 67 = 78 bytes; the last 67 are a fixed field that is
    // present even with a count of 0.
    if (withTail) e.U32(0).U32(0).U16(0).U8(0).Text("", 67);
    return e.bytes;
}
inline std::vector<uint8_t> TextElement(const std::string& text) {
    return BigEndian().Type(Sig("text")).Text(text, text.size() + 1).bytes;
}
inline std::vector<uint8_t> SignatureElement(uint32_t value) {
    return BigEndian().Type(Sig("sig ")).U32(value).bytes;
}
inline std::vector<uint8_t> DateElement() {
    // Six different values, so a reader that mixes up two fields gives a visibly wrong result.
    return BigEndian().Type(Sig("dtim")).U16(2001).U16(2).U16(3).U16(4).U16(5).U16(6).bytes;
}
// A lut16 whose table values are a running pattern (value k of the tables is k x 257 mod 2^16).
inline std::vector<uint8_t> Lut16Element(uint32_t i, uint32_t o, uint32_t g, uint32_t m,
                                         uint32_t p) {
    BigEndian e;
    e.Type(Sig("mft2")).U8(i).U8(o).U8(g).U8(0);
    // Entries 0, 4 and 8 are the diagonal, so the 3 x 3 matrix is the identity.
    for (int k = 0; k < 9; ++k)
        e.S15(k % 4 == 0 ? 1.0 : 0.0);
    e.U16(m).U16(p);
    // The grid holds o values at g^i points. For i = 3, o = 3, g = 2, m = 4, p = 2 that is 24
    // cells, and with 3 x 4 input and 3 x 2 output entries 42 values: 84 bytes after the 52 before
    // them.
    uint64_t cells = o;
    for (uint32_t k = 0; k < i; ++k)
        cells *= g;
    const uint64_t values = uint64_t(i) * m + cells + uint64_t(o) * p;
    for (uint64_t k = 0; k < values; ++k)
        e.U16(uint32_t(k * 257));
    return e.bytes;
}
inline std::vector<uint8_t> Lut8Element(uint32_t i, uint32_t o, uint32_t g) {
    BigEndian e;
    e.Type(Sig("mft1")).U8(i).U8(o).U8(g).U8(0);
    for (int k = 0; k < 9; ++k)
        e.S15(k % 4 == 0 ? 1.0 : 0.0);
    uint64_t cells = o;
    for (uint32_t k = 0; k < i; ++k)
        cells *= g;
    // The input and output tables of this type have a fixed 256 entries per channel, so no entry
    // counts are written and the tables start at byte 48, not 52.
    const uint64_t values = uint64_t(i) * 256 + cells + uint64_t(o) * 256;
    for (uint64_t k = 0; k < values; ++k)
        e.U8(uint32_t(k * 7));
    return e.bytes;
}
inline std::vector<uint8_t> NamedColorElement(const std::vector<std::string>& names,
                                              uint32_t device) {
    BigEndian e;
    // The count of device coordinates must agree with the loop below, which writes three PCS
    // values and then that many device values per colour. With four, a colour takes 32 + 14 = 46
    // bytes after the 84 before the first.
    e.Type(Sig("ncl2")).U32(0).U32(uint32_t(names.size())).U32(device);
    e.Text("pre", 32).Text("suf", 32);
    for (size_t k = 0; k < names.size(); ++k) {
        e.Text(names[k], 32);
        for (uint32_t c = 0; c < 3 + device; ++c)
            e.U16(uint32_t(k * 1000 + c));
    }
    return e.bytes;
}
inline std::vector<uint8_t> RawElement(uint32_t type, size_t bodyBytes) {
    BigEndian e;
    e.Type(type);
    // The body counts up from 1, so a byte that is lost or moved shows in a comparison.
    for (size_t k = 0; k < bodyBytes; ++k)
        e.U8(uint32_t(k + 1));
    return e.bytes;
}

// Collects tag descriptions in call order and leaves the layout to Build, which changes nothing in
// the builder: it can be called again, or after more tags were added. Signatures are not checked,
// so the same one can be entered twice.
class IccFileBuilder {
  public:
    IccFileBuilder(uint32_t deviceClass = Sig("mntr"), uint32_t space = Sig("RGB "),
                   uint32_t pcs = Sig("XYZ "))
        : deviceClass_(deviceClass), space_(space), pcs_(pcs) {}

    IccFileBuilder& Tag(uint32_t signature, std::vector<uint8_t> element) {
        tags_.push_back({signature, Kind::Own, std::move(element), 0, 0, {}});
        return *this;
    }
    // Points at the element of an earlier tag (same offset and size).
    IccFileBuilder& Share(uint32_t signature, uint32_t with) {
        // The other tag's signature travels in the offset field until Build looks it up.
        tags_.push_back({signature, Kind::Shared, {}, with, 0, {}});
        return *this;
    }
    // An entry with the offset and size given as they stand.
    IccFileBuilder& Entry(uint32_t signature, uint32_t offset, uint32_t size) {
        // Adds twelve bytes to the tag table and nothing to the body, so offset and size may point
        // anywhere, even past the end.
        tags_.push_back({signature, Kind::Fixed, {}, offset, size, {}});
        return *this;
    }
    // A nested tag table whose entries' elements follow the table.
    IccFileBuilder& Table(uint32_t signature,
                          std::vector<std::pair<uint32_t, std::vector<uint8_t>>> children) {
        tags_.push_back({signature, Kind::Table, {}, 0, 0, std::move(children)});
        return *this;
    }
    IccFileBuilder& Intent(uint32_t intent) {
        intent_ = intent;
        return *this;
    }
    // Replaces the size word of the header while the bytes stay as they are. A size of 0 means the
    // true length, so a header that claims 0 cannot be made this way.
    IccFileBuilder& HeaderSize(uint32_t size) {
        headerSize_ = size;
        return *this;
    }

    // Elements are placed first and the header is written last, since the tag table stands before
    // the body but needs its offsets. NestedTableProfile shows the path: two tags end the table at
    // 156, the 103-byte description goes there, the curve at 260, the white at 280 and the nested
    // table at 300, 36 bytes long, for a file of 336.
    std::vector<uint8_t> Build() const {
        const size_t tableBytes = 132 + 12 * tags_.size();
        std::vector<uint8_t> body;
        std::vector<std::pair<uint32_t, uint32_t>> places(tags_.size());
        auto place = [&](const std::vector<uint8_t>& element) {
            // Padding goes in before an element, so it is not part of the size recorded for the
            // one before. A 13-byte element at 144 ends at 157, and the next starts at 160.
            while ((tableBytes + body.size()) % 4 != 0)
                body.push_back(0);
            const auto at = uint32_t(tableBytes + body.size());
            body.insert(body.end(), element.begin(), element.end());
            return std::pair<uint32_t, uint32_t>{at, uint32_t(element.size())};
        };
        for (size_t t = 0; t < tags_.size(); ++t) {
            const TagSpec& spec = tags_[t];
            if (spec.kind == Kind::Own) places[t] = place(spec.element);
            if (spec.kind == Kind::Fixed) places[t] = {spec.offset, spec.size};
            // Only earlier tags are searched, and their places are already settled, so a share of
            // a share works too. Among equal signatures the last earlier one wins; with no match
            // the entry keeps offset 0 and size 0.
            if (spec.kind == Kind::Shared)
                for (size_t k = 0; k < t; ++k)
                    if (tags_[k].signature == spec.offset) places[t] = places[k];
            if (spec.kind == Kind::Table) {
                // The children first, then the table that lists them.
                std::vector<std::pair<uint32_t, uint32_t>> children;
                for (const auto& child : spec.children)
                    children.push_back(place(child.second));
                BigEndian table;
                table.Type(Sig("ttbl")).U32(uint32_t(children.size()));
                for (size_t c = 0; c < children.size(); ++c)
                    table.U32(spec.children[c].first)
                        .U32(children[c].first)
                        .U32(children[c].second);
                // The children's offsets count from the start of the file, not of the nested
                // table, and the tag's own size covers the table without its children.
                places[t] = place(table.bytes);
            }
        }
        // This must come before the total is taken, so that the header size includes the closing
        // padding.
        while (body.size() % 4 != 0)
            body.push_back(0);
        BigEndian file;
        const auto total = uint32_t(tableBytes + body.size());
        file.U32(headerSize_ != 0 ? headerSize_ : total).U32(Sig("test")).U32(0x02100000);
        file.U32(deviceClass_).U32(space_).U32(pcs_);
        file.U16(2000).U16(1).U16(1).U16(0).U16(0).U16(0);
        file.U32(Sig("acsp")).U32(Sig("APPL")).U32(0).U32(0).U32(0).U32(0).U32(0);
        file.U32(intent_).S15(0.9642).S15(1.0).S15(0.8249).U32(Sig("test"));
        // Fills the header up to byte 128, where the tag count has to stand.
        file.Text("", 44);
        file.U32(uint32_t(tags_.size()));
        for (size_t t = 0; t < tags_.size(); ++t)
            file.U32(tags_[t].signature).U32(places[t].first).U32(places[t].second);
        file.bytes.insert(file.bytes.end(), body.begin(), body.end());
        return file.bytes;
    }

  private:
    enum class Kind { Own, Shared, Fixed, Table };
    // The kind decides which fields Build reads: element for Own, offset for Shared, offset and
    // size for Fixed, children for Table.
    struct TagSpec {
        uint32_t signature;
        Kind kind;
        std::vector<uint8_t> element;
        uint32_t offset; // Shared: the signature shared with
        uint32_t size;
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> children;
    };
    uint32_t deviceClass_, space_, pcs_;
    uint32_t intent_ = 0;
    uint32_t headerSize_ = 0;
    std::vector<TagSpec> tags_;
};

// A ramp of n entries from 0 to 65535.
inline std::vector<uint16_t> Ramp(size_t n) {
    std::vector<uint16_t> v(n);
    // Division rounds down: five entries are 0, 16383, 32767, 49151, 65535. The test on n avoids a
    // division by zero, so a single entry is 0.
    for (size_t k = 0; k < n; ++k)
        v[k] = uint16_t(n > 1 ? k * 65535 / (n - 1) : 0);
    return v;
}

// A display whose three curves are one gamma (u8.8), with the primaries of the other test
// displays and no other tags.
inline std::vector<uint8_t> GammaDisplay(uint16_t gamma = 0x200) {
    // The default 0x200 is 512 / 256 = 2.0.
    IccFileBuilder b;
    b.Tag(Sig("wtpt"), XyzElement(0.9642, 1.0, 0.8249))
        .Tag(Sig("rXYZ"), XyzElement(0.4361, 0.2225, 0.0139))
        .Tag(Sig("gXYZ"), XyzElement(0.3851, 0.7169, 0.0971))
        .Tag(Sig("bXYZ"), XyzElement(0.1431, 0.0606, 0.7141))
        .Tag(Sig("rTRC"), CurveElement({gamma}))
        .Tag(Sig("gTRC"), CurveElement({gamma}))
        .Tag(Sig("bTRC"), CurveElement({gamma}));
    return b.Build();
}

// Gives each channel another form of curve: a single gamma (0x0233 is 563 / 256, about 2.2), a
// sampled ramp, and an empty curve, which stands for the identity. Like the profiles below it
// returns the builder, so a test can add to it before Build.
inline IccFileBuilder MatrixTrcProfile() {
    IccFileBuilder b;
    b.Tag(Sig("desc"), DescElement("matrix and curves"))
        .Tag(Sig("cprt"), TextElement("no copyright"))
        .Tag(Sig("wtpt"), XyzElement(0.9642, 1.0, 0.8249))
        .Tag(Sig("rXYZ"), XyzElement(0.4361, 0.2225, 0.0139))
        .Tag(Sig("gXYZ"), XyzElement(0.3851, 0.7169, 0.0971))
        .Tag(Sig("bXYZ"), XyzElement(0.1431, 0.0606, 0.7141))
        .Tag(Sig("rTRC"), CurveElement({0x0233}))
        .Tag(Sig("gTRC"), CurveElement(Ramp(17)))
        .Tag(Sig("bTRC"), CurveElement({}));
    return b;
}

inline IccFileBuilder SharedCurveProfile() {
    // The red curve has to be added before the two shares that name it.
    IccFileBuilder b;
    b.Tag(Sig("desc"), DescElement("shared curves"))
        .Tag(Sig("wtpt"), XyzElement(0.9642, 1.0, 0.8249))
        .Tag(Sig("rTRC"), CurveElement(Ramp(5)))
        .Share(Sig("gTRC"), Sig("rTRC"))
        .Share(Sig("bTRC"), Sig("rTRC"));
    return b;
}

inline IccFileBuilder Lut8Profile() {
    IccFileBuilder b(Sig("prtr"), Sig("CMYK"), Sig("Lab "));
    b.Tag(Sig("desc"), DescElement("lut8"))
        .Tag(Sig("A2B0"), Lut8Element(4, 3, 2))
        .Tag(Sig("B2A0"), Lut8Element(3, 4, 3));
    return b;
}

inline IccFileBuilder Lut16Profile() {
    IccFileBuilder b(Sig("scnr"), Sig("RGB "), Sig("Lab "));
    // Input and output tables differ in length here (4 and 5 entries), so a reader that swaps the
    // two counts does not get by.
    b.Tag(Sig("desc"), DescElement("lut16"))
        .Tag(Sig("A2B0"), Lut16Element(3, 3, 3, 4, 5))
        .Tag(Sig("B2A0"), Lut16Element(3, 3, 2, 2, 2))
        .Tag(Sig("gamt"), Lut16Element(3, 1, 2, 2, 2))
        .Tag(Sig("calt"), DateElement())
        .Tag(Sig("tech"), SignatureElement(Sig("dcam")));
    return b;
}

inline IccFileBuilder NamedColorProfile() {
    IccFileBuilder b(Sig("nmcl"), Sig("CMYK"), Sig("Lab "));
    // The four device coordinates match the CMYK space of the header.
    b.Tag(Sig("desc"), DescElement("named colours"))
        .Tag(Sig("ncl2"), NamedColorElement({"red", "green", "blue"}, 4));
    return b;
}

inline IccFileBuilder NestedTableProfile() {
    IccFileBuilder b;
    b.Tag(Sig("desc"), DescElement("nested table"))
        .Table(Sig("ttbl"), {{Sig("rTRC"), CurveElement(Ramp(3))},
                             {Sig("wtpt"), XyzElement(0.9642, 1.0, 0.8249)}});
    return b;
}

// Damaged colour-space profiles: no elements at all (132 bytes), and a white and two tables of
// a type no reader knows. Both are refused at import.
inline IccFileBuilder EmptySpaceProfile() {
    return IccFileBuilder(Sig("spac"), Sig("Lab "), Sig("Lab "));
}
inline IccFileBuilder UnknownTypesSpaceProfile() {
    IccFileBuilder b(Sig("spac"), Sig("Lab "), Sig("Lab "));
    // Twelve body bytes make the white 20 bytes long, the same as a real XYZ element, so its type
    // gives it away and not its length.
    b.Tag(Sig("desc"), DescElement("unknown types"))
        .Tag(Sig("wtpt"), RawElement(Sig("zzzz"), 12))
        .Tag(Sig("A2B0"), RawElement(Sig("zzzz"), 40))
        .Tag(Sig("B2A0"), RawElement(Sig("zzzz"), 40));
    return b;
}

// The fuzz target's seeds, one file per profile above.
inline bool WriteIccSeedProfiles(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    const std::pair<const char*, IccFileBuilder> seeds[] = {
        {"matrix_trc.icc", MatrixTrcProfile()},
        {"shared_trc.icc", SharedCurveProfile()},
        {"mft1.icc", Lut8Profile()},
        {"mft2.icc", Lut16Profile()},
        {"ncl2.icc", NamedColorProfile()},
        {"nested_ttbl.icc", NestedTableProfile()},
        {"empty_space.icc", EmptySpaceProfile()},
        {"unknown_types_space.icc", UnknownTypesSpaceProfile()},
    };
    for (const auto& [name, builder] : seeds) {
        const std::vector<uint8_t> bytes = builder.Build();
        // Binary mode keeps platforms that translate line ends from altering the profile's bytes.
        std::FILE* out = std::fopen((folder / name).string().c_str(), "wb");
        if (out == nullptr) return false;
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
        // The file is closed even after a short write, and the result of closing counts as well,
        // because buffered bytes may fail to reach the disk only then. The first failure ends the
        // run and leaves the seeds already written in place.
        if (std::fclose(out) != 0 || !written) return false;
    }
    return true;
}

} // namespace kro::test

#endif

// An independent check of a profile's bytes against ICC.1 version 2 (ICC.1:2001-04): the header
// fields and the PCS illuminant, the tag table's bounds, the tags each class requires and the
// type of each tag, with version 2 types only. Answers what is wrong, one line each; empty for
// a valid profile. It reads the bytes itself, so it shares no code with the library's writer.
#ifndef KRO311_TESTS_PROFILES_ICC_ICC_V2_CHECK_H
#define KRO311_TESTS_PROFILES_ICC_ICC_V2_CHECK_H

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kro::test {

namespace icc_v2 {

inline uint32_t Word(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
constexpr uint32_t Sig(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
           uint32_t(uint8_t(s[2])) << 8 | uint32_t(uint8_t(s[3]));
}
inline std::string Text(uint32_t s) {
    std::string t(4, ' ');
    for (int k = 0; k < 4; ++k)
        t[size_t(k)] = char(s >> (24 - 8 * k));
    return t;
}

// The colour space signatures of version 2.
inline bool IsColourSpace(uint32_t s) {
    static const std::set<uint32_t> spaces = {
        Sig("XYZ "), Sig("Lab "), Sig("Luv "), Sig("YCbr"), Sig("Yxy "), Sig("RGB "), Sig("GRAY"),
        Sig("HSV "), Sig("HLS "), Sig("CMYK"), Sig("CMY "), Sig("2CLR"), Sig("3CLR"), Sig("4CLR"),
        Sig("5CLR"), Sig("6CLR"), Sig("7CLR"), Sig("8CLR"), Sig("9CLR"), Sig("ACLR"), Sig("BCLR"),
        Sig("CCLR"), Sig("DCLR"), Sig("ECLR"), Sig("FCLR")};
    return spaces.count(s) != 0;
}

// The types a version 2 tag of that signature may have; empty for a tag the check does not
// know (a private tag), whose type is free.
inline std::set<uint32_t> TypesOf(uint32_t tag) {
    const std::set<uint32_t> xyz = {Sig("XYZ ")}, lut = {Sig("mft1"), Sig("mft2")};
    static const std::map<uint32_t, std::set<uint32_t>> types = {
        {Sig("desc"), {Sig("desc")}}, {Sig("cprt"), {Sig("text")}}, {Sig("targ"), {Sig("text")}},
        {Sig("wtpt"), xyz},           {Sig("bkpt"), xyz},           {Sig("lumi"), xyz},
        {Sig("rXYZ"), xyz},           {Sig("gXYZ"), xyz},           {Sig("bXYZ"), xyz},
        {Sig("rTRC"), {Sig("curv")}}, {Sig("gTRC"), {Sig("curv")}}, {Sig("bTRC"), {Sig("curv")}},
        {Sig("kTRC"), {Sig("curv")}}, {Sig("A2B0"), lut},           {Sig("A2B1"), lut},
        {Sig("A2B2"), lut},           {Sig("B2A0"), lut},           {Sig("B2A1"), lut},
        {Sig("B2A2"), lut},           {Sig("gamt"), lut},           {Sig("pre0"), lut},
        {Sig("pre1"), lut},           {Sig("pre2"), lut},           {Sig("ncl2"), {Sig("ncl2")}},
        {Sig("pseq"), {Sig("pseq")}}, {Sig("tech"), {Sig("sig ")}}, {Sig("meas"), {Sig("meas")}},
        {Sig("view"), {Sig("view")}}, {Sig("chad"), {Sig("sf32")}}, {Sig("dmnd"), {Sig("desc")}},
        {Sig("dmdd"), {Sig("desc")}}, {Sig("vued"), {Sig("desc")}},
    };
    const auto found = types.find(tag);
    return found == types.end() ? std::set<uint32_t>{} : found->second;
}

// The tags a class requires, as sets of which one must be whole: any one alternative (a lut, a
// matrix with its curves, a grey curve) satisfies the class.
inline std::vector<std::vector<uint32_t>> RequiredOf(uint32_t cls, uint32_t space) {
    const std::vector<uint32_t> matrix = {Sig("rXYZ"), Sig("gXYZ"), Sig("bXYZ"),
                                          Sig("rTRC"), Sig("gTRC"), Sig("bTRC")};
    if (cls == Sig("scnr") || cls == Sig("mntr")) {
        if (space == Sig("GRAY")) return {{Sig("kTRC")}, {Sig("A2B0")}};
        return {{Sig("A2B0")}, matrix};
    }
    if (cls == Sig("prtr")) {
        if (space == Sig("GRAY")) return {{Sig("kTRC")}, {Sig("A2B0"), Sig("B2A0")}};
        return {{Sig("A2B0"), Sig("B2A0"), Sig("A2B1"), Sig("B2A1"), Sig("A2B2"), Sig("B2A2"),
                 Sig("gamt")}};
    }
    if (cls == Sig("link")) return {{Sig("A2B0"), Sig("pseq")}};
    if (cls == Sig("spac")) return {{Sig("A2B0"), Sig("B2A0")}};
    if (cls == Sig("abst")) return {{Sig("A2B0")}};
    if (cls == Sig("nmcl")) return {{Sig("ncl2")}};
    return {};
}

} // namespace icc_v2

inline std::vector<std::string> IccV2Problems(const std::vector<uint8_t>& bytes) {
    // Declared here, not brought in by a using-directive: a test that includes this beside
    // another signature helper of the same name still calls these.
    using icc_v2::IsColourSpace, icc_v2::RequiredOf, icc_v2::Sig, icc_v2::Text, icc_v2::TypesOf,
        icc_v2::Word;
    std::vector<std::string> problems;
    const auto wrong = [&](const std::string& what) { problems.push_back(what); };
    if (bytes.size() < 132) {
        wrong("shorter than a header and a tag count");
        return problems;
    }
    if (Word(bytes, 0) != bytes.size())
        wrong("header size " + std::to_string(Word(bytes, 0)) + " is not the file's " +
              std::to_string(bytes.size()));
    if (bytes[8] != 2) wrong("version " + std::to_string(bytes[8]) + " is not 2");
    const uint32_t cls = Word(bytes, 12), space = Word(bytes, 16), pcs = Word(bytes, 20);
    const std::set<uint32_t> classes = {Sig("scnr"), Sig("mntr"), Sig("prtr"), Sig("link"),
                                        Sig("spac"), Sig("abst"), Sig("nmcl")};
    if (classes.count(cls) == 0) wrong("device class '" + Text(cls) + "'");
    // A colour book's colours are known by their names: the library writes the word 0 for that
    // space, which version 2 gives no signature; it is taken there, and only there.
    const bool namesOnly = cls == Sig("nmcl") && space == 0;
    if (!IsColourSpace(space) && !namesOnly) wrong("colour space '" + Text(space) + "'");
    if (cls == Sig("link") ? !IsColourSpace(pcs) : pcs != Sig("XYZ ") && pcs != Sig("Lab "))
        wrong("PCS '" + Text(pcs) + "'");
    if (Word(bytes, 36) != Sig("acsp")) wrong("no 'acsp' magic");
    if (Word(bytes, 64) > 3) wrong("rendering intent " + std::to_string(Word(bytes, 64)));
    if (Word(bytes, 68) != 0xf6d6 || Word(bytes, 72) != 0x10000 || Word(bytes, 76) != 0xd32d)
        wrong("the PCS illuminant is not ICC.1's D50 (0xf6d6, 0x10000, 0xd32d)");
    const uint64_t count = Word(bytes, 128);
    const uint64_t tableEnd = 132 + 12 * count;
    if (tableEnd > bytes.size()) {
        wrong("tag table of " + std::to_string(count) + " entries past the end");
        return problems;
    }
    std::map<uint32_t, uint32_t> typeOf;
    for (uint64_t i = 0; i < count; ++i) {
        const size_t at = size_t(132 + 12 * i);
        const uint32_t tag = Word(bytes, at);
        const uint64_t offset = Word(bytes, at + 4), size = Word(bytes, at + 8);
        const std::string name = "tag '" + Text(tag) + "'";
        if (typeOf.count(tag) != 0) wrong(name + " twice");
        if (offset < tableEnd) wrong(name + " inside the header or the tag table");
        if (offset % 4 != 0) wrong(name + " not on a four-byte boundary");
        if (size < 8 || offset + size > bytes.size()) {
            wrong(name + " outside the file or shorter than its type");
            continue;
        }
        const uint32_t type = Word(bytes, size_t(offset));
        typeOf[tag] = type;
        if (Word(bytes, size_t(offset) + 4) != 0) wrong(name + " reserved word not 0");
        const std::set<uint32_t> allowed = TypesOf(tag);
        if (!allowed.empty() && allowed.count(type) == 0)
            wrong(name + " of type '" + Text(type) + "', not a version 2 type for it");
    }
    for (const uint32_t tag : {Sig("desc"), Sig("cprt")})
        if (typeOf.count(tag) == 0) wrong("no '" + Text(tag) + "'");
    if (cls != Sig("link") && typeOf.count(Sig("wtpt")) == 0) wrong("no 'wtpt'");
    const std::vector<std::vector<uint32_t>> alternatives = RequiredOf(cls, space);
    const bool whole = alternatives.empty() ||
                       std::any_of(alternatives.begin(), alternatives.end(), [&](const auto& set) {
                           return std::all_of(set.begin(), set.end(),
                                              [&](uint32_t t) { return typeOf.count(t) != 0; });
                       });
    if (!whole) wrong("not every tag its class '" + Text(cls) + "' requires");
    return problems;
}

// The problems of a profile written from an imported one that are not the imported file's own:
// a profile imported and not changed is written as it was read (its version, its elements), so
// it may keep what its file had, and must add nothing.
inline std::vector<std::string> IccV2ProblemsBeyond(const std::vector<uint8_t>& written,
                                                    const std::vector<uint8_t>& imported) {
    const std::vector<std::string> own = IccV2Problems(imported);
    std::vector<std::string> added;
    for (const std::string& p : IccV2Problems(written))
        if (std::find(own.begin(), own.end(), p) == own.end()) added.push_back(p);
    return added;
}

// The problems as one text for a failure message.
inline std::string IccV2Report(const std::vector<std::string>& problems) {
    std::string text;
    for (const std::string& p : problems)
        text += p + "; ";
    return text;
}

} // namespace kro::test

#endif

// The LZW encoder as a binary tree of children per string: the reference the library's hashed
// encoder must match code for code.
#ifndef KRO311_TESTS_IMAGEFILE_CODECS_LZW_TREE_ENCODER_H
#define KRO311_TESTS_IMAGEFILE_CODECS_LZW_TREE_ENCODER_H

#include <cstdint>
#include <vector>

namespace kro::test {

// A string is its parent's string plus byte. The children of one string form a search tree ordered
// by byte: firstChild is its root, lower and higher its branches. Zero can mean no link because
// child codes start at 258.
struct TreeNode {
    uint8_t byte = 0;
    uint16_t firstChild = 0;
    uint16_t lower = 0;
    uint16_t higher = 0;
};

// The codes, Clear first and EndOfInformation last.
inline std::vector<uint32_t> CollectLzwCodesByTree(const std::vector<uint8_t>& data) {
    std::vector<TreeNode> table(4096);
    auto reset = [&] {
        for (uint32_t i = 0; i < 4096; ++i)
            table[i] = TreeNode{uint8_t(i < 256 ? i : 0), 0, 0, 0};
    };
    reset();
    std::vector<uint32_t> codes{256};
    uint32_t next = 258;
    bool open = false;
    uint32_t current = 0;
    for (uint8_t b : data) {
        if (!open) {
            current = b;
            open = true;
            continue;
        }
        // Points at the index field itself, so when the walk ends on zero, storing the new code
        // there attaches the node in its sorted place.
        uint16_t* link = &table[current].firstChild;
        while (*link != 0 && table[*link].byte != b) {
            link = b < table[*link].byte ? &table[*link].lower : &table[*link].higher;
        }
        if (*link != 0) {
            current = *link;
            continue;
        }
        *link = uint16_t(next);
        table[next].byte = b;
        ++next;
        codes.push_back(current);
        current = b;
        // The table counts as full once code 4093 is made. The pending byte goes out alone before
        // Clear, so no string stays open.
        if (next == 4094) {
            codes.push_back(b);
            reset();
            codes.push_back(256);
            next = 258;
            open = false;
        }
    }
    // Nothing is open after empty data or straight after a reset.
    if (open) codes.push_back(current);
    codes.push_back(257);
    return codes;
}

// Packs codes with the TIFF width schedule, most significant bit first.
inline std::vector<uint8_t> PackLzwCodes(const std::vector<uint32_t>& codes) {
    std::vector<uint8_t> out;
    uint64_t bits = 0;
    uint32_t count = 0, width = 9, counter = 258;
    for (uint32_t code : codes) {
        bits = bits << width | code;
        count += width;
        while (count >= 8) {
            count -= 8;
            out.push_back(uint8_t(bits >> count));
        }
        if (code == 256) {
            // Clear itself was packed at the old width; only the codes after it use 9 bits.
            width = 9;
            counter = 258;
        } else if (++counter == 512 || counter == 1024 || counter == 2048) {
            // Starting at 258, the counter reaches 512 after 254 codes, so the 255th is the first
            // of 10 bits.
            ++width;
        }
    }
    // Pads the last byte with zero bits: five 9-bit codes are 45 bits, so three are added.
    if (count > 0) out.push_back(uint8_t(bits << (8 - count)));
    return out;
}

} // namespace kro::test

#endif

// The nibble code decoded eight codes' worth of nibbles at a time with byte shuffles (SSSE3).
//
// Which nibbles start a code depends only on where the escapes (code 8) are and on how many of
// a block's first nibbles still belong to the escape before it (0, 1 or 2): so a table by that
// carried state and the block's escape mask gives the block's codes, their number and the state
// it hands on. The values follow without a branch: each code's difference or escaped sample is
// gathered into one output lane, and running sums restart at each escaped sample. The one
// dependency from block to block is the carried state (and the last sample), not the nibbles.
#ifndef NUVDROM_DROM_NIBBLE_BLOCKS_H
#define NUVDROM_DROM_NIBBLE_BLOCKS_H

#include <cstddef>
#include <cstdint>

// The processor can run the block decoder.
bool NibbleBlocksAvailable();

struct NibbleBlocksDone {
    size_t samples = 0; // written from samples[0]
    size_t nibbles = 0; // taken from the first code on: where the next code starts
};

// From the first code of a line (its first sample given apart): whole blocks of 8 nibbles while
// at least 8 samples remain to be written and the 16 bytes from the block's first (it reads 12
// ahead) lie below codeBytes. Answers how far it got; the rest is decoded one code at a time.
NibbleBlocksDone DecodeNibbleBlocks(const uint8_t* codes, size_t codeBytes, uint8_t previous,
                                    uint8_t* samples, size_t count);

#endif

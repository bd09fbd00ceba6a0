// The default separation parameters: what each row of core/runtime/separation_rows.h gives, and
// nothing else (a row without a default keeps what the caller holds). The table also says why
// some of them are what they are.
#include <cmath>
#include <cstdint>

#include "kro311/core/runtime/separation_rows.h"
#include "kro311/profilegen/printer/separation_parameters.h"

namespace kro {

namespace {

// The defaults of one row: one value for all it spans, or one per row from the first; a Block row
// gives as many for each block in turn.
void WriteRowDefaults(const SeparationRowInfo& row, float* parameters) {
    const bool block = row.kind == SeparationRowKind::Block;
    const int32_t blocks = block ? 3 : 1;
    const int32_t perBlock = row.given / blocks;
    if (perBlock == 0) return;
    for (int32_t b = 0; b < blocks; ++b) {
        const int32_t base = (block ? separation_entry::kTableBlocks[b] : 0) + row.first;
        const float* values = row.defaults + b * perBlock;
        const int32_t rows = perBlock == 1 ? row.count : perBlock;
        for (int32_t i = 0; i < rows; ++i) {
            const float value = values[perBlock == 1 ? 0 : i];
            if (!std::isnan(value)) parameters[base + i] = value;
        }
    }
}

} // namespace

void SetDefaultSeparationParameters(kroobject*, float* parameters) {
    for (const SeparationRowInfo& row : kSeparationRows)
        WriteRowDefaults(row, parameters);
}

} // namespace kro

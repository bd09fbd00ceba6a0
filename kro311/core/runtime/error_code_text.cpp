/*
 * Finds an error code's row in a table generated from kro311_errors.def and answers its text or
 * constant name, or null when no row matches.
 */
#include "kro311/core/runtime/error_code_text.h"

#include "kro311/kro311.h"

namespace kro {
namespace {

struct ErrorCodeRow {
    int32_t code;
    const char* name;
    const char* text;
};

// Stringizing the name keeps each constant's spelling and value in one row.
constexpr ErrorCodeRow kErrorCodes[] = {
#define KRO_ERROR_CODE(name, value, text) {value, #name, text},
#include "kro311/kro311_errors.def"
#undef KRO_ERROR_CODE
};

const ErrorCodeRow* FindRow(int32_t code) {
    for (const ErrorCodeRow& row : kErrorCodes)
        if (row.code == code) return &row;
    return nullptr;
}

} // namespace

const char* ErrorCodeText(int32_t code) {
    const ErrorCodeRow* row = FindRow(code);
    return row != nullptr ? row->text : nullptr;
}

const char* ErrorCodeName(int32_t code) {
    const ErrorCodeRow* row = FindRow(code);
    return row != nullptr ? row->name : nullptr;
}

} // namespace kro

// The dictionary's text form, one value a line after a header line:
//
//   NUV_UValDict 1
//   Scanner/Resolutions int 3 300 600 1200
//   Scanner/Name text 1 "Flatbed \"A\"\x0a"
//
// Each line: path, type (int16, int, time, text), dimension, then exactly that many elements
// separated by one space. Numbers are decimal within the type's range; texts are quoted, with
// \\, \" and \xHH (two lowercase or uppercase hexadecimal digits) escapes, and every byte
// outside 0x20-0x7e written as \xHH. Empty lines and lines beginning with '#' are skipped. A
// path appears once.
#ifndef NUV_UVAL_TEXT_H
#define NUV_UVAL_TEXT_H

#include <string>
#include <string_view>
#include <vector>

#include "platform/scanner_framework/nuvbase/nuv_uval_dict.h"

inline constexpr std::string_view kNuvUValTextHeader = "NUV_UValDict 1";

// Raises ERR_SCAN_DICTIONARY_SYNTAX with the line number as "<<line>>".
std::vector<NUV_UVal> NUV_ReadUValText(std::string_view text);
std::string NUV_WriteUValText(const std::vector<NUV_UVal>& values);

#endif

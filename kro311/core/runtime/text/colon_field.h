// Fields of ':'-separated texts, such as the names of colour codes ("Lab:D50:2").
#ifndef KRO311_CORE_RUNTIME_TEXT_COLON_FIELD_H
#define KRO311_CORE_RUNTIME_TEXT_COLON_FIELD_H

#include <cstddef>
#include <cstdint>

namespace kro {

// Copies the n-th field (from 1) of text into buffer (at most size bytes with its NUL; a longer
// field is cut) and answers 0. Answers -1 when n < 1 (buffer untouched) or when the text has
// fewer than n fields (buffer emptied).
int32_t GetColonField(const char* text, int32_t n, char* buffer, size_t size);

} // namespace kro

#endif

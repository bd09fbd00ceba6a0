// Short texts of the error codes, for logs and test messages. The interface answers numbers
// only; hosts read the same texts from the public header (kro311::ErrorText).
#ifndef KRO311_CORE_RUNTIME_ERRORS_ERROR_CODE_TEXT_H
#define KRO311_CORE_RUNTIME_ERRORS_ERROR_CODE_TEXT_H

#include <cstdint>

namespace kro {

// The text of a code of kro311_errors.def; null for a number that is no code.
const char* ErrorCodeText(int32_t code);
// The constant's name ("kKroErrorBadArgument"); null for a number that is no code.
const char* ErrorCodeName(int32_t code);

} // namespace kro

#endif

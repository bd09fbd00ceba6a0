// Short texts of the error codes, for logs and test messages.
#include "kro311/core/runtime/errors/error_code_text.h"

#include "kro311/kro311.h"

namespace kro {

// The rows are the public header's, which hosts read too.
const char* ErrorCodeText(int32_t code) {
    const kro311::ErrorRow* row = kro311::FindError(code);
    return row != nullptr ? row->text : nullptr;
}

const char* ErrorCodeName(int32_t code) {
    const kro311::ErrorRow* row = kro311::FindError(code);
    return row != nullptr ? row->name : nullptr;
}

} // namespace kro

// The rows of kro311_operations.h as text, for the tests that hold a table or a page of their
// own to it: one expansion of the table, read by each.
#ifndef KRO311_TESTS_CORE_OPERATION_ROWS_H
#define KRO311_TESTS_CORE_OPERATION_ROWS_H

#include <string>
#include <vector>

namespace kro::test {

struct OperationRow {
    int position = 0;
    std::string name;
    std::string handle; // Library, Object, None, VarLibrary, ...
    std::string home;
    std::string returns;
    std::string parameters; // as declared, without the parentheses
    std::string arguments;  // the names, without the parentheses
    std::string status;     // Intrinsic, Built, Pending
};

namespace detail {
inline std::string Inner(const char* parenthesised) {
    const std::string text = parenthesised;
    return text.substr(1, text.size() - 2);
}
} // namespace detail

// Every operation of the table in its order; the destructor row is not an operation.
inline std::vector<OperationRow> OperationRows() {
    std::vector<OperationRow> rows;
#define KRO_DESTRUCTOR(position, name)
#define KRO_OPERATION(position, name, handle, status, home, ret, params, args)                     \
    rows.push_back({position, #name, #handle, home, #ret, detail::Inner(#params),                  \
                    detail::Inner(#args), #status});
#include "kro311/kro311_operations.h"
#undef KRO_OPERATION
#undef KRO_DESTRUCTOR
    return rows;
}

} // namespace kro::test

#endif

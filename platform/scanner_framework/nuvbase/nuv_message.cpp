// Framework messages: a key (a text beginning with "+++") with named arguments, and the error that
// carries one through the framework.
#include "platform/scanner_framework/nuvbase/nuv_message.h"

#include <utility>

// Builds messages from a key and ordered arguments, and renders them as one line for the exception
// that carries an error. NUV_ThrowError makes an error, adds its optional argument and hands it to
// NUV_ThrowErrorException, which throws a copy.
void NUV_I18nMsg::Set(std::string_view key) {
    key_ = key;
    args_.clear();
}

void NUV_I18nMsg::AddArg(std::string_view name, std::string_view value, int type) {
    args_.push_back(NUV_MsgArg{std::string(name), std::string(value), type});
}

void NUV_I18nMsg::AddArg(std::string_view name, long long number) {
    AddArg(name, std::to_string(number), kNuvArgNumber);
}

std::string_view NUV_KeyName(std::string_view key) {
    if (key.starts_with("+++")) key.remove_prefix(3);
    return key;
}

std::string NUV_MessageText(const NUV_I18nMsg& message) {
    std::string text(NUV_KeyName(message.Key()));
    for (const NUV_MsgArg& arg : message.Args()) {
        text += ' ';
        text += arg.name;
        text += '=';
        // A nested key is shown by name alone, so name "a" with value "+++B" gives " a=[B]", while
        // a plain text "B" gives " a=B".
        if (arg.type == kNuvArgMessage) {
            text += '[';
            text += NUV_KeyName(arg.value);
            text += ']';
        } else {
            text += arg.value;
        }
    }
    return text;
}

// error_ is declared before what_ and so is initialized first; what_ must be rendered from the
// member, since the parameter has been moved from by then.
NUV_ErrorException::NUV_ErrorException(NUV_Error error)
    : error_(std::move(error)), what_(NUV_MessageText(error_)) {}

void NUV_ThrowErrorException(const NUV_Error& error) {
    throw NUV_ErrorException(error);
}

void NUV_ThrowError(std::string_view key, std::string_view argName, std::string_view argValue) {
    NUV_Error error(key);
    if (!argName.empty()) error.AddArg(argName, argValue);
    NUV_ThrowErrorException(error);
}

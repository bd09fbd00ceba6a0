// Framework messages: a key (a text beginning with "+++") with named arguments, and the error
// that carries one through the framework.
#ifndef NUV_MESSAGE_H
#define NUV_MESSAGE_H

#include <exception>
#include <string>
#include <string_view>
#include <vector>

// Argument kinds of NUV_I18nMsg::AddArg.
enum NUV_ArgType : int {
    kNuvArgText = 0,
    kNuvArgNumber = 1,
    kNuvArgMessage = 2, // the value is the key of a nested message
};

struct NUV_MsgArg {
    std::string name;
    std::string value;
    int type = kNuvArgText;
    bool operator==(const NUV_MsgArg&) const = default;
};

class NUV_I18nMsg {
  public:
    NUV_I18nMsg() = default;
    explicit NUV_I18nMsg(std::string_view key) : key_(key) {}

    // A new message: the key is replaced and the arguments dropped.
    void Set(std::string_view key);
    void AddArg(std::string_view name, std::string_view value, int type = kNuvArgText);
    void AddArg(std::string_view name, long long number);

    const std::string& Key() const { return key_; }
    bool IsEmpty() const { return key_.empty(); }
    const std::vector<NUV_MsgArg>& Args() const { return args_; }
    bool operator==(const NUV_I18nMsg&) const = default;

  private:
    std::string key_;
    std::vector<NUV_MsgArg> args_;
};

class NUV_Error : public NUV_I18nMsg {
  public:
    using NUV_I18nMsg::NUV_I18nMsg;
    void Set(std::string_view key) {
        NUV_I18nMsg::Set(key);
        warning_ = false;
    }
    void SetWarning(bool warning = true) { warning_ = warning; }
    bool IsWarning() const { return warning_; }

  private:
    bool warning_ = false;
};

// What the framework raises; entries of a host catch it.
class NUV_ErrorException : public std::exception {
  public:
    explicit NUV_ErrorException(NUV_Error error);
    const NUV_Error& Error() const { return error_; }
    const char* what() const noexcept override { return what_.c_str(); }

  private:
    NUV_Error error_;
    std::string what_;
};

[[noreturn]] void NUV_ThrowErrorException(const NUV_Error& error);
// Raises a new error with one text argument (name empty: none).
[[noreturn]] void NUV_ThrowError(std::string_view key, std::string_view argName = {},
                                 std::string_view argValue = {});

// The key without its "+++" prefix.
std::string_view NUV_KeyName(std::string_view key);

// One line of text: the key's name, then each argument as name=value (nested messages in
// brackets). Texts of keys come from the host's message dictionary, not from here.
std::string NUV_MessageText(const NUV_I18nMsg& message);

#endif

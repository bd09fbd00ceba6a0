// The registry of driver modules: each module holds one static record that registers itself
// when the module is loaded and leaves when it is unloaded.
#ifndef NUV_STATIC_DLL_H
#define NUV_STATIC_DLL_H

#include <cstdint>
#include <string>
#include <vector>

class NUV_Object;
class NUV_UValDict;

using NUV_CreateObjectFn = NUV_Object* (*)(uint16_t objectId);
using NUV_FreeObjectFn = void (*)(NUV_Object* object);
using NUV_I18nDefsFn = void (*)(NUV_UValDict* dict, int firstFlag, int secondFlag);

class NUV_StaticDll {
  public:
    NUV_StaticDll(const char* name, NUV_CreateObjectFn create, NUV_FreeObjectFn free,
                  NUV_I18nDefsFn i18nDefs);
    ~NUV_StaticDll();
    NUV_StaticDll(const NUV_StaticDll&) = delete;
    NUV_StaticDll& operator=(const NUV_StaticDll&) = delete;

    const std::string& Name() const { return name_; }
    NUV_CreateObjectFn CreateFunction() const { return create_; }
    NUV_FreeObjectFn FreeFunction() const { return free_; }
    NUV_I18nDefsFn I18nDefsFunction() const { return i18nDefs_; }

    // The registered record of that name (the latest when several share it), or null.
    static const NUV_StaticDll* Find(const std::string& name);
    static std::vector<std::string> Names();

  private:
    std::string name_;
    NUV_CreateObjectFn create_;
    NUV_FreeObjectFn free_;
    NUV_I18nDefsFn i18nDefs_;
};

#endif

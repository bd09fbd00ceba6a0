// Entries of the link cache: the link of a chain of sources, found in the cache folder or
// built, handed to the host as an Evaluator that owns it.
#include <vector>

#include "kro311/core/runtime/entries.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/profiles/links/cached_link.h"
#include "kro311/profiles/links/link_cache.h"
#include "kro311/transform/evaluator.h"

namespace kro::entry {

int32_t GetCachedLink(kroobject* library, int32_t sourceCount, const char* const* sources,
                      const int32_t* sourceKinds, kroobject* evaluator) {
    return RunEntryOn(library, [&](LibraryContext* context) {
        if (sourceCount < 1 || sources == nullptr || sourceKinds == nullptr || evaluator == nullptr)
            RaiseError(kKroErrorBadArgument, context, Refusal::kAddressMissing);
        std::vector<LinkSource> chain(static_cast<size_t>(sourceCount));
        for (int32_t i = 0; i < sourceCount; ++i)
            chain[size_t(i)] = LinkSource{sources[i], sourceKinds[i]};
        OwnedLink link(context);
        GetCachedLinkInto(library, chain, &link.handle);
        // The evaluator takes the link over and empties its handle; a refused one leaves
        // nothing behind in the caller's handle.
        AttributeArguments keys;
        keys.Word(kEvaluatorSourceKey).Pointer(&link.handle);
        AttributeList list = keys.List();
        RunWithCleanup(
            context, [&] { CreateObject(library, kEvaluatorTypeId, evaluator, &list); },
            [&] { DiscardFailedObject(evaluator); });
    });
}

int32_t GetCachedLinkSingle(kroobject* library, kroobject* colorTag, kroobject* evaluator) {
    const char* const sources[1] = {reinterpret_cast<const char*>(colorTag)};
    const int32_t kinds[1] = {kLinkSourceHandle};
    return GetCachedLink(library, 1, sources, kinds, evaluator);
}

} // namespace kro::entry

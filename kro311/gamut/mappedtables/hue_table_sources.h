// The sRGB gamut and cusp tables of one hue-table builder call, held so that every way out
// releases them.
#ifndef KRO311_GAMUT_MAPPEDTABLES_HUE_TABLE_SOURCES_H
#define KRO311_GAMUT_MAPPEDTABLES_HUE_TABLE_SOURCES_H

#include <memory>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/gamut/mappedtables/hue_boundary_tables.h"

namespace kro {

// Prepares the sRGB gamut and the tables, runs work(tables, sourceGamut) and releases the gamut
// (and the tables) also when anything inside raises; the code is then raised again.
// kKroErrorBadArgument without parameters.
template <class Work> void WithHueBoundaryTables(const HueTableSources& sources, Work&& work) {
    LibraryContext* context = sources.owner->context;
    if (sources.parameters.values == nullptr) RaiseError(kKroErrorBadArgument, context);
    kroobject sourceGamut{};
    auto tables = std::make_unique<HueBoundaryTables>();
    auto release = [&] {
        if (sourceGamut.typeId != 0) ReleaseObject(&sourceGamut, context);
    };
    RunWithCleanup(
        context,
        [&] {
            FillHueBoundaryTables(sources, &sourceGamut, tables.get());
            work(*tables, &sourceGamut);
        },
        release);
    release();
}

} // namespace kro

#endif

// Printer tags for the table builders' tests: a measurement Table of device values (percent) and
// XYZ, a parameter list with the documented defaults and the target list's codes, made by hand
// from a chart, and the builders run inside an entry frame.
#ifndef KRO311_TESTS_PROFILEGEN_PRINTER_PRINTER_TABLES_FIXTURE_H
#define KRO311_TESTS_PROFILEGEN_PRINTER_PRINTER_TABLES_FIXTURE_H

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/cubes/devicemodels/device_model.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/gamut/printer_tag_objects.h"
#include "kro311/objects/lists/var_list.h"
#include "kro311/objects/tables/table.h"
#include "kro311/profilegen/printer/separation_parameters.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "tests/cubes/devicemodels/synthetic_printers.h"
#include "tests/profilegen/profilegen_fixture.h"

namespace kro::test {

// Device values (fractions) and their measured XYZ (0..1).
struct PrinterChart {
    std::vector<std::vector<float>> device;
    std::vector<std::array<double, 3>> xyz;
};

inline PrinterChart ChartOf(const std::vector<std::vector<float>>& device, const DeviceColor& ink) {
    return {device, MeasurePatches(device, ink)};
}
// Every node of an n-level grid on `channels` axes.
inline std::vector<std::vector<float>> EvenGrid(int32_t channels, int32_t n) {
    return GridPatches(std::vector<std::vector<float>>(size_t(channels), EvenLevels(n)));
}

// The codes of a tag's target list.
struct PrinterCodes {
    uint32_t target = 0xc03007; // IT8.7/3
    uint32_t model = kNeugebauerModel;
    uint32_t method = kUnspecifiedMethod;
    uint32_t quality = 0xc0300a; // RegularQuality
    uint32_t gridLevels = 0;
    uint32_t blackOption = 0; // the penalty method's
};

class PrinterTablesTest : public ProfileGenTest {
  protected:
    void TearDown() override {
        ReleaseObject(&tag_, context());
        ProfileGenTest::TearDown();
    }
    ColorTagData& Tag() { return *ColorTagDataOf(&tag_); }

    // tag_ as a printer of `space` measured on the chart; `edit` changes the defaults.
    void MakePrinterTag(const PrinterChart& chart, uint32_t space, const PrinterCodes& codes,
                        const std::function<void(float*)>& edit = {}) {
        ASSERT_EQ(MakeTag(&tag_), 0) << LastError();
        ColorTagData& d = Tag();
        d.deviceClass = device_class::kPrinter;
        d.signalSpace = space;
        const int32_t channels = int32_t(chart.device[0].size());
        const int32_t n = int32_t(chart.device.size());
        kroobject table{};
        ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, &table, kTableArraylengthKey, n,
                                 kTableStimulusDimensionKey, channels, kTableResponseDimensionKey,
                                 3),
                  0)
            << LastError();
        TableData* t = TableDataOf(&table);
        for (int32_t c = 0; c < channels; ++c) {
            t->stimulusMinima[c] = 0.0f;
            t->stimulusMaxima[c] = 100.0f;
            for (int32_t i = 0; i < n; ++i)
                t->stimulusArrays[c][i] = 100.0f * chart.device[size_t(i)][size_t(c)];
        }
        for (int32_t c = 0; c < 3; ++c) {
            t->responseMinima[c] = 0.0f;
            t->responseMaxima[c] = 1.0f;
            for (int32_t i = 0; i < n; ++i)
                t->responseArrays[c][i] = float(chart.xyz[size_t(i)][size_t(c)]);
        }
        t->info.stimulusCodes[0] = device_class::kPrinter;
        t->info.stimulusCodes[4] = space;
        t->info.responseCodes[4] = color_space::kXYZ;
        Adopt(&table, &d.measurements[0]);
        kroobject list{};
        ASSERT_EQ(kro311::Create(*kro_, kVarListClassId, &list, kVarCountKey, 1, kVarKeyKey, 0,
                                 color_space::kParameterModel, kVarChannelsKey, 0, 1, kVarLengthKey,
                                 0, kSeparationParameterRows, kVarTypeKey, 0, int32_t{kArrayFloat}),
                  0)
            << LastError();
        ColorInfo& info = VarListDataOf(&list)->info;
        info.useCodes[0] = codes.target;
        info.useCodes[2] = codes.model;
        info.useCodes[3] = codes.method;
        info.useCodes[4] = codes.quality;
        info.throughCodes[0] = codes.gridLevels;
        info.modifierCodes[0] = codes.blackOption;
        Adopt(&list, &d.parameterList);
        float* stored = Stored();
        SetDefaultSeparationParameters(nullptr, stored);
        if (edit) edit(stored);
        ASSERT_EQ(SetUpModel(&tag_), 0) << LastError();
        ASSERT_NE(d.tagInfo, nullptr);
        d.tagInfo->responseCodes[4] = color_space::kXYZ;
    }
    // The ParameterModel entry of the parameter list.
    float* Stored() {
        VarListData* list = VarListDataOf(&Tag().parameterList);
        return static_cast<float*>(list->arrays[0].channelPointers[0]);
    }
    // The working copy, made and selected as a generation run makes it.
    float* Working() {
        float* p = nullptr;
        EXPECT_EQ(Run([&] {
                      p = CreateParameterTable(&Tag());
                      SelectSeparationParameterSet(&Tag(), p);
                  }),
                  0)
            << LastError();
        return p;
    }
    int32_t Run(const std::function<void()>& work) { return RunEntry(context(), work); }
    // The model's CIELAB at device values (fractions).
    std::array<float, 3> ModelLab(const std::array<float, 4>& device) {
        std::array<float, 3> lab{};
        EXPECT_EQ(Run([&] { EvaluateDeviceModel(&Tag().forwardModel, device.data(), lab.data()); }),
                  0);
        return lab;
    }

    kroobject tag_{};
};

} // namespace kro::test

#endif

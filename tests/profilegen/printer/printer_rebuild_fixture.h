// Printer rebuilds (command 3) under a host that counts the progress reports and cancels at its
// first poll after the k-th, as a user's button would; the tag is a low-quality printer on the
// IT8.7/3 chart whose measurements ask for the tables to be generated.
#ifndef KRO311_TESTS_PROFILEGEN_PRINTER_PRINTER_REBUILD_FIXTURE_H
#define KRO311_TESTS_PROFILEGEN_PRINTER_PRINTER_REBUILD_FIXTURE_H

#include <gtest/gtest.h>

#include "kro311/core/runtime/library_keys.h"
#include "kro311/profilegen/printer/printer_profile.h"
#include "kro311/profilegen/printer/printer_work_table.h"
#include "tests/profilegen/printer/printer_tables_fixture.h"

namespace kro::test {

// A cancel limit that cancels at the first poll, before any report.
constexpr int64_t kCancelAtFirstPoll = -1;

class PrinterRebuildTest : public PrinterTablesTest {
  protected:
    void SetUp() override {
        PrinterTablesTest::SetUp();
        ASSERT_EQ(kro311::SetAttributes(*kro_, nullptr, kKroKeyCancelCallback, &CancelAt,
                                        kKroKeyProgressCallback, &CountReport, kKroKeyCallbackData,
                                        &polls_),
                  0);
    }
    void TearDown() override {
        kro311::SetAttributes(*kro_, nullptr, kKroKeyCancelCallback, KROCancelCallback{nullptr},
                              kKroKeyProgressCallback, KROProgressCallback{nullptr});
        PrinterTablesTest::TearDown();
    }
    struct Polls {
        int64_t reports = 0;
        int64_t cancelAfter = 0; // 0: never; kCancelAtFirstPoll: at once
    };
    static int32_t CancelAt(void* data) {
        auto* polls = static_cast<Polls*>(data);
        return polls->cancelAfter != 0 && polls->reports >= polls->cancelAfter ? 1 : 0;
    }
    static int32_t CountReport(void* data, int32_t, int32_t) {
        ++static_cast<Polls*>(data)->reports;
        return 0;
    }
    void MakeTag() { MakeTag(ChartOf(It873Chart(), AnalyticPrinter(4))); }
    void MakeTag(const PrinterChart& chart) {
        ReleaseObject(&tag_, context());
        PrinterCodes codes;
        codes.quality = kLowQuality;
        MakePrinterTag(chart, color_space::kCMYK, codes);
        // The measurements ask for the tables to be generated.
        TableDataOf(&Tag().measurements[0])->info.useCodes[0] = kTablesToGenerate;
    }
    Polls polls_;
};

} // namespace kro::test

#endif

// The device failure report and the failure it leaves pending for the next scan set-up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nuvdrom/drom_messages.h"
#include "nuvdrom/drom_scanner.h"
#include "platform/scanner_framework/nuvbase/nuv_keys.h"
#include "tests/nuvdrom/drom_test_support.h"

namespace {

using dromtest::RecordingMaster;

// Counts how often the calibration is loaded.
class CountingScanner : public NUV_DromScanner {
  public:
    // The count shows whether the set-up got as far as loading. The real load still runs, so its
    // result, and any error that follows from it, is genuine.
    int LoadCalibrationDictionary() override {
        ++loads;
        return NUV_DromScanner::LoadCalibrationDictionary();
    }
    int loads = 0;
};

// The key the scan set-up raises.
std::string SetupRaisedKey(CountingScanner& scanner) {
    // Default parameters are enough, because both outcomes tested here, a pending failure and a
    // calibration that cannot be loaded, are raised with them.
    return dromtest::RaisedKey([&] { scanner.SetupForScanning(NUV_ScanParameters()); });
}

TEST(DromFailureReport, DuringAScanNothingStaysPending) {
    CountingScanner scanner;
    RecordingMaster master;
    scanner.SetMaster(&master);
    // The action decides what happens to the failure: during a scan it is reported and forgotten,
    // after an initialization it is also kept.
    scanner.SetAction(kNuvActionScan);
    scanner.ReportDeviceFailure(ERR_DROM_LAMP_FAILURE, ERR_DROM_LAMP_FAILURE_COMMENT);
    // The modifier is how a report reaches the job: the next transition takes the failure column
    // of its table.
    EXPECT_EQ(scanner.GetTransitionModifier(), kNuvModifierFailure);
    ASSERT_EQ(master.errors.size(), 1u);
    EXPECT_EQ(master.errors[0].Key(), ERR_DROM_LAMP_FAILURE);
    ASSERT_EQ(master.errors[0].Args().size(), 1u);
    EXPECT_EQ(master.errors[0].Args()[0].value, ERR_DROM_LAMP_FAILURE_COMMENT);
    EXPECT_EQ(master.texts[0], "ERR_DROM_LAMP_FAILURE <<error>>=[ERR_DROM_LAMP_FAILURE_COMMENT]");
    EXPECT_TRUE(scanner.DeviceError().IsEmpty());
    // Nothing pending: the set-up goes on to the calibration, which is not usable yet.
    EXPECT_EQ(SetupRaisedKey(scanner), ERR_DROM_LOAD_FAILURE);
    // One load proves that the set-up got past the check for a pending failure.
    EXPECT_EQ(scanner.loads, 1);
}

TEST(DromFailureReport, AfterAnInitializationTheFailureStaysAndIsRaisedAgain) {
    const char* failures[][2] = {
        {ERR_DROM_LAMP_FAILURE, ERR_DROM_LAMP_FAILURE_COMMENT},
        {ERR_DROM_CARRIAGE_LOCKED, ERR_DROM_CARRIAGE_LOCKED_COMMENT},
        {ERR_DROM_CARRIAGE_NOT_HOME, ERR_DROM_CARRIAGE_NOT_HOME_COMMENT},
    };
    for (const auto& failure : failures) {
        // A new scanner for each failure, since the pending one stays in the object and would be
        // raised again in the next round.
        CountingScanner scanner;
        RecordingMaster master;
        scanner.SetMaster(&master);
        scanner.SetAction(kNuvActionInitialization);
        scanner.ReportDeviceFailure(failure[0], failure[1]);
        ASSERT_EQ(master.errors.size(), 1u);
        const NUV_Error& pending = scanner.DeviceError();
        EXPECT_EQ(pending.Key(), failure[0]);
        // Both arguments carry the same name, so their order matters: first the reason, then the
        // advice to restart. The report during a scan has just the reason.
        std::vector<NUV_MsgArg> args = {
            {"<<error>>", failure[1], kNuvArgMessage},
            {"<<error>>", ERR_DROM_RESTART_APPLICATION, kNuvArgMessage}};
        EXPECT_EQ(pending.Args(), args);
        EXPECT_EQ(master.errors[0], pending);
        EXPECT_EQ(SetupRaisedKey(scanner), failure[0]);
        // The pending failure is raised before the calibration is touched; otherwise a load error
        // could hide the real cause.
        EXPECT_EQ(scanner.loads, 0);
    }
}

TEST(DromScanner, IdentityAndRegisterImage) {
    NUV_DromScanner scanner;
    EXPECT_EQ(scanner.GetDriverVersion(), "1.0");
    EXPECT_EQ(scanner.GetConfigurationGroup(), "VEZIVUVUV_ODIDE");
    EXPECT_EQ(scanner.RegisterImage().size(), 49u);
    EXPECT_FALSE(scanner.IsDramModel());
    EXPECT_EQ(scanner.GetRuntimeClass(), &NUV_DromScanner::classNUV_DromScanner);
    // The class record must follow the class: its size entry has to match whenever a field is
    // added.
    EXPECT_EQ(NUV_DromScanner::classNUV_DromScanner.objectSize, sizeof(NUV_DromScanner));
}

} // namespace

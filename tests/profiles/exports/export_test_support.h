// What the export tests share: colour tags made from small ICC profiles (an RGB scanner, a
// CMYK printer of a simple ink model, monitors with gamma or table curves), the setup file with
// the RGB and CMYK grids the ColorSpace tables are sampled on, the folder the tests keep their
// files in, and the tag's own device-to-sRGB colour.
#ifndef KRO311_TESTS_PROFILES_EXPORTS_EXPORT_TEST_SUPPORT_H
#define KRO311_TESTS_PROFILES_EXPORTS_EXPORT_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_file_binary.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "kro311/profiles/exports/postscript_resources.h"
#include "kro311/transform/formulas/color_formulas.h"
#include "tests/objects/library_fixture.h"
#include "tests/profiles/icc/icc_test_profiles.h"
#include "tests/test_paths.h"
#include "tools/setup_file/setup_file_writer.h"

namespace kro::test {

namespace ecs = color_space;

// The folder of the build tree the export tests keep their files in.
inline std::filesystem::path WrittenFolder() {
    const std::filesystem::path folder =
        std::filesystem::path(KRO_TEST_BINARY_DIR) / "tests" / "profiles" / "written";
    std::filesystem::create_directories(folder);
    return folder;
}

inline std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
inline std::string ReadFileText(const std::filesystem::path& path) {
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    return {bytes.begin(), bytes.end()};
}

// A lut16 with two-entry identity curves and a grid filled from a function on 0..1 values.
inline std::vector<uint8_t>
Lut16FromFunction(uint32_t inputs, uint32_t outputs, uint32_t grid,
                  const std::function<void(const double* in, double* out)>& f) {
    BigEndian e;
    e.Type(Sig("mft2")).U8(inputs).U8(outputs).U8(grid).U8(0);
    for (int k = 0; k < 9; ++k)
        e.S15(k % 4 == 0 ? 1.0 : 0.0);
    e.U16(2).U16(2);
    for (uint32_t k = 0; k < inputs; ++k)
        e.U16(0).U16(65535);
    uint64_t cells = 1;
    for (uint32_t k = 0; k < inputs; ++k)
        cells *= grid;
    for (uint64_t cell = 0; cell < cells; ++cell) {
        // The first input varies slowest.
        double in[4] = {};
        uint64_t rest = cell;
        for (int32_t k = int32_t(inputs) - 1; k >= 0; --k) {
            in[k] = double(rest % grid) / double(grid - 1);
            rest /= grid;
        }
        double out[4] = {};
        f(in, out);
        for (uint32_t o = 0; o < outputs; ++o)
            e.U16(uint32_t(std::lround(std::clamp(out[o], 0.0, 1.0) * 65535.0)));
    }
    for (uint32_t k = 0; k < outputs; ++k)
        e.U16(0).U16(65535);
    return e.bytes;
}

// The ink model of the test printer: CMYK (0..1) to sRGB (0..255) by subtractive inks.
inline void PrinterInksToSrgb(const double* cmyk, double* rgb) {
    for (int k = 0; k < 3; ++k)
        rgb[k] = 255.0 * (1.0 - cmyk[k]) * (1.0 - cmyk[3]);
}
inline void SrgbToLabD50(const double* rgb, double* lab) {
    double x, y, z;
    SrgbToXyz(rgb[0], rgb[1], rgb[2], 0.96402, 1.0, 0.82436, &x, &y, &z);
    XyzToLab(x, y, z, 0.96402, 1.0, 0.82436, &lab[0], &lab[1], &lab[2]);
}
inline void LabD50ToSrgb(const double* lab, double* rgb) {
    double x, y, z;
    LabToXyz(lab[0], lab[1], lab[2], 0.96402, 1.0, 0.82436, &x, &y, &z);
    XyzToSrgb(x, y, z, 0.96402, 1.0, 0.82436, &rgb[0], &rgb[1], &rgb[2]);
}

// A CMYK printer profile with Lab PCS: A2B0 the ink model, B2A0 its inverse without black.
inline std::vector<uint8_t> PrinterProfile() {
    auto toLab = [](const double* in, double* out) {
        double rgb[3], lab[3];
        PrinterInksToSrgb(in, rgb);
        SrgbToLabD50(rgb, lab);
        out[0] = lab[0] / 100.0 * 65280.0 / 65535.0;
        out[1] = (lab[1] + 128.0) * 256.0 / 65535.0;
        out[2] = (lab[2] + 128.0) * 256.0 / 65535.0;
    };
    auto toInks = [](const double* in, double* out) {
        const double lab[3] = {in[0] * 65535.0 / 65280.0 * 100.0, in[1] * 65535.0 / 256.0 - 128.0,
                               in[2] * 65535.0 / 256.0 - 128.0};
        double rgb[3];
        LabD50ToSrgb(lab, rgb);
        for (int k = 0; k < 3; ++k)
            out[k] = 1.0 - std::clamp(rgb[k] / 255.0, 0.0, 1.0);
        out[3] = 0;
    };
    IccFileBuilder b(Sig("prtr"), Sig("CMYK"), Sig("Lab "));
    b.Tag(Sig("wtpt"), XyzElement(0.9642, 1.0, 0.8249))
        .Tag(Sig("A2B0"), Lut16FromFunction(4, 3, 9, toLab))
        .Tag(Sig("B2A0"), Lut16FromFunction(3, 4, 17, toInks));
    return b.Build();
}

// An RGB matrix/TRC profile of the class: gamma curves, or 256-entry tables of the sRGB curve.
inline std::vector<uint8_t> MatrixProfile(uint32_t deviceClass, bool tableCurves) {
    IccFileBuilder b(deviceClass, Sig("RGB "), Sig("XYZ "));
    std::vector<uint16_t> curve;
    if (tableCurves) {
        for (int i = 0; i < 256; ++i) {
            const double v = i / 255.0;
            const double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
            curve.push_back(uint16_t(std::lround(linear * 65535.0)));
        }
    } else {
        curve.push_back(0x233); // gamma 2.2
    }
    b.Tag(Sig("wtpt"), XyzElement(0.9642, 1.0, 0.8249))
        .Tag(Sig("rXYZ"), XyzElement(0.4361, 0.2225, 0.0139))
        .Tag(Sig("gXYZ"), XyzElement(0.3851, 0.7169, 0.0971))
        .Tag(Sig("bXYZ"), XyzElement(0.1431, 0.0606, 0.7141))
        .Tag(Sig("rTRC"), CurveElement(curve))
        .Tag(Sig("gTRC"), CurveElement(curve))
        .Tag(Sig("bTRC"), CurveElement(curve));
    return b.Build();
}

// Uniform index values 0, step, ..., 255.
inline std::vector<int32_t> UniformAxis(int32_t step) {
    std::vector<int32_t> axis;
    for (int32_t v = 0; v <= 255; v += step)
        axis.push_back(v);
    return axis;
}

// The setup-file grid of a space (InfoCode 5000), and the setup file's two grids that the
// PostScript resources read, through the file's generator (tools/setup_file/).
inline void SaveSetupGrid(kroobject* library, uint32_t space, int32_t axes, int32_t step,
                          bool append) {
    ASSERT_EQ(setup_file::SaveSpaceGrid(library, space, axes, step, append), 0);
}
inline void SaveSetupFile(kroobject* library) {
    ASSERT_EQ(setup_file::WritePostScriptGrids(library), 0);
}

// The tag's device colour (percent) to Lab by its own evaluation, then to sRGB (0..255).
inline std::vector<double> TagDeviceToSrgb(kroobject* tag, const std::vector<float>& device) {
    float in[kColorTagResultFloats] = {};
    std::copy(device.begin(), device.end(), in);
    float lab[kColorTagResultFloats] = {};
    const uint32_t space = ColorTagDataOf(tag)->signalSpace;
    EXPECT_EQ(
        RunEntry(tag->context, [&] { EvaluateColorTag(tag, 0x1002, space, in, ecs::kLab, lab); }),
        0);
    const double l[3] = {lab[0], lab[1], lab[2]};
    std::vector<double> rgb(3);
    LabD50ToSrgb(l, rgb.data());
    for (double& v : rgb)
        v = std::clamp(v, 0.0, 255.0);
    return rgb;
}

// A library on its own root (so the setup file is the test's), tags made from profiles, and
// output paths in the written folder.
class ExportTestBase : public LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        ASSERT_EQ(kro311::SetAttributes(*kro_, nullptr, kKroKeyRootPath, root_.Path().c_str()), 0);
    }
    void TearDown() override {
        for (kroobject& t : tags_)
            ReleaseObject(&t, context());
        LibraryTest::TearDown();
    }
    kroobject* Tag(const std::vector<uint8_t>& profile) {
        kroobject* tag = &tags_.emplace_back();
        EXPECT_EQ(kro_->ConvertIccBlockToColorTag(profile.data(), int32_t(profile.size()), tag), 0)
            << LastError();
        return tag;
    }
    kroobject* BareTag() {
        kroobject* tag = &tags_.emplace_back();
        EXPECT_EQ(kro311::CreateColorTag(*kro_, kColorTagClassId, tag), 0) << LastError();
        return tag;
    }
    // A path in the written folder, with any file of an earlier run removed.
    static std::string Out(const std::string& name) {
        const std::filesystem::path path = WrittenFolder() / name;
        std::filesystem::remove(path);
        return path.string();
    }
    std::deque<kroobject> tags_;
};

// The export in a child process whose files may not grow past 512 bytes, as on a full disk:
// answers the child's exit status (7 when the export reported the write failure) and whether
// the file was left behind.
inline std::pair<int, bool> ExportIntoFullDisk(const std::function<int32_t()>& exportFile,
                                               const std::string& path) {
    const pid_t child = fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{512, 512};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(exportFile() == 1 ? 7 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::filesystem::exists(path)};
}

} // namespace kro::test

#endif

// Profile generation's tests: a library on a temporary root, colour tags made through the
// interface and filled by hand where their builders are not in the library, and the setup file
// written by its generator.
#ifndef KRO311_TESTS_PROFILEGEN_PROFILEGEN_FIXTURE_H
#define KRO311_TESTS_PROFILEGEN_PROFILEGEN_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_io.h"
#include "kro311/objects/namedcolors/named_colors.h"
#include "kro311/profilegen/color_tag_setup.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "tests/core/temp_folder.h"
#include "tests/profiles/colortag/color_tag_fixture.h"
#include "tools/setup_file/setup_file_writer.h"

namespace kro::test {

struct BookColor {
    std::string name;
    float l, u, v;
};

class ProfileGenTest : public ColorTagTest {
  protected:
    // The setup file in this library's setup folder. The generator runs once per test
    // program; later tests copy its file.
    void WriteSetupFile() {
        static TempFolder cache;
        const std::filesystem::path cached = cache.Path() + "setup.311";
        const std::filesystem::path own = SetupPath("setup.311");
        if (!std::filesystem::exists(cached)) {
            ASSERT_EQ(setup_file::WriteSetupFile(library_), 0) << LastError();
            std::filesystem::copy_file(own, cached);
            return;
        }
        std::filesystem::create_directories(own.parent_path());
        std::filesystem::copy_file(cached, own, std::filesystem::copy_options::overwrite_existing);
    }

    // A float NamedColors of the colours, response space `space`.
    void MakeBook(kroobject* into, const std::vector<BookColor>& colors,
                  uint32_t space = color_space::kLuv) {
        MakeNamedColors(into, int32_t(colors.size()));
        NamedColorsData* d = NamedColorsDataOf(into);
        ASSERT_NE(d, nullptr);
        for (size_t i = 0; i < colors.size(); ++i) {
            std::strncpy(d->names + i * kNamedColorNameSize, colors[i].name.c_str(),
                         kNamedColorNameSize - 1);
            float* values = static_cast<float*>(d->values.channelPointers[0]);
            const size_t at = i * size_t(d->values.stride);
            values[at] = colors[i].l;
            static_cast<float*>(d->values.channelPointers[1])[at] = colors[i].u;
            static_cast<float*>(d->values.channelPointers[2])[at] = colors[i].v;
        }
        d->info.responseCodes[kColorInfoSpaceCode] = space;
    }
    // A ColorBook tag of RGB device space whose primary member is the book.
    void MakeColorBookTag(kroobject* tag, const std::vector<BookColor>& colors) {
        ASSERT_EQ(MakeTag(tag), 0) << LastError();
        ColorTagData& d = Data(tag);
        d.deviceClass = device_class::kColorBook;
        d.signalSpace = color_space::kRGB;
        MakeBook(&d.measurements[0], colors);
        // The book names its tag's class and device space, as a stored ColorBook's does.
        ColorInfo& info = NamedColorsDataOf(&d.measurements[0])->info;
        info.stimulusCodes[kColorInfoClassCode] = device_class::kColorBook;
        info.stimulusCodes[kColorInfoSpaceCode] = color_space::kRGB;
        ASSERT_EQ(SetUpModel(tag), 0) << LastError();
    }
    // A tag made by its class's builder from creation keys, as CreateColorTag makes it.
    int32_t CreateByClass(kroobject* tag, const AttributeArguments& keys) {
        return RunEntry(context(), [&] {
            InitObject(library_, tag, kColorTagClassId);
            tag->create(tag, nullptr);
            AttributeList list = keys.List();
            SetupColorTagByClass(tag, &list);
        });
    }
    std::string TagPath(const char* name) { return root_.Path() + "ctags/" + name; }
    std::string SetupPath(const char* name) { return root_.Path() + "csetup/" + name; }
    int32_t SaveTag(kroobject* tag, const std::string& path) {
        return kro311::SaveObject(*kro_, tag, kFileNameKey, path.c_str(), kFileFormKey,
                                  int32_t{kFormBinary}, kWholeFileKey, 1);
    }
};

} // namespace kro::test

#endif

// A library instance on a temporary root, and binary object saving and loading through a class's
// own write and read slots over a memory stream (the record layer without the file frame).
#ifndef KRO311_TESTS_OBJECTS_LIBRARY_FIXTURE_H
#define KRO311_TESTS_OBJECTS_LIBRARY_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/object_file_binary.h"
#include "kro311/core/storage/stream.h"
#include "kro311/objects/data_file.h"
#include "tests/core/owned_instance.h"
#include "tests/core/temp_folder.h"

namespace kro::test {

class LibraryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kro_.reset(GetKROInstance(root_.Path().c_str()));
        ASSERT_TRUE(kro_);
        library_ = InstanceLibraryHandle(kro_.get());
        // Classes arrive with the first creation on the library handle. That creation opens
        // the library anew, so it names the temporary root again: with no root it would fall
        // back to the current folder, and saved objects would land wherever the tests run.
        ASSERT_EQ(kro311::Create(*kro_, kKroKeyRootPath, root_.Path().c_str()), 0);
    }

    LibraryContext* context() { return library_->context; }
    int32_t LastError() { return kro_->GetLastError(); }
    // The ColorInfo the library keeps for an object; a test may change it in place.
    ColorInfo& Info(kroobject* object) {
        ColorInfo* info = nullptr;
        EXPECT_EQ(kro311::GetAttributes(*kro_, object, kKroKeyColorInfo, &info), 0);
        return *info;
    }

    // Why the library's last raise refused (refusal.h): what a test asserts beside the code.
    Refusal LastCause() { return LastRefusal(context()); }

    // Writes the object into the buffer as a saved object is laid out: binary, a header and
    // the object's data and block (answers the block position); text, the header lines, the
    // object's lines and its End line (answers 0).
    int64_t Save(kroobject* object, std::vector<uint8_t>* file, int32_t form = kFormBinary) {
        file->assign(1 << 22, 0);
        int64_t block = -1;
        const int32_t failed = RunEntry(context(), [&] {
            StreamPtr stream(NewBufferStream(file->data(), int64_t(file->size()), context()),
                             StreamCloser(context()));
            if (form == kFormText) {
                TextObjectWriter writer(stream.get(), context(), LibraryKeywords());
                writer.WriteHeader();
                ObjectIo io{stream.get(), nullptr, kFormText, 0, 0, 0, 0, 0, 0};
                object->write(object, &io);
                writer.WriteEnd();
                block = 0;
                file->resize(size_t(TellStream(stream.get())));
                return;
            }
            BinaryObjectWriter header(stream.get(), context());
            header.WriteHeader(kBinaryFormWord);
            ObjectIo io{stream.get(), nullptr, kFormBinary, 0, header.position(), 0, 0, 0, 0};
            object->write(object, &io);
            block = io.blockPosition;
            file->resize(size_t(io.position));
        });
        EXPECT_EQ(failed, 0);
        return block;
    }

    // Reads an object of the class from the block at `block` into the handle; answers 0 or the
    // error code raised.
    // A text file is read from its header on: the class line must name the class.
    int32_t Load(uint32_t typeId, int32_t flags, std::vector<uint8_t>& file, int64_t block,
                 kroobject* object, int32_t form = kFormBinary) {
        InitObject(library_, object, typeId);
        object->flags = flags;
        return RunEntry(context(),
                        [&] {
                            StreamPtr stream(
                                NewBufferStream(file.data(), int64_t(file.size()), context()),
                                StreamCloser(context()));
                            if (form == kFormText) {
                                TextObjectReader reader(stream.get(), context(), LibraryKeywords());
                                reader.ReadHeader();
                                if (reader.ReadKey() != typeId)
                                    RaiseError(kKroErrorWrongClass, context());
                            } else {
                                SeekStreamOrRaise(stream.get(), block, kSeekFromStart, context());
                            }
                            ObjectIo io{stream.get(), nullptr, form, 0, 0, 0, 0, 0, 0};
                            object->read(object, &io);
                        }) == 0
                   ? 0
                   : LastErrorOfContext();
    }

    int32_t LastErrorOfContext() { return ContextErrorCode(context()); }

    IsolatedPlatform platform_;
    TempFolder root_;
    OwnedInstance kro_;
    kroobject* library_ = nullptr;
};

// Destroys a handle when it goes out of scope.
struct Handle {
    explicit Handle(KROInstance* kro) : kro(kro) {}
    ~Handle() {
        if (object.typeId != 0) kro->DestroyObject(&object);
    }
    kroobject object{};
    KROInstance* kro;
};

} // namespace kro::test

#endif

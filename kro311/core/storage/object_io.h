// The record a class's read and write operations receive: where and in which form to work.
#ifndef KRO311_CORE_STORAGE_OBJECT_IO_H
#define KRO311_CORE_STORAGE_OBJECT_IO_H

#include <cstdint>

#include "kro311/core/storage/stream.h"
#include "kro311/kro311.h"

enum ObjectFileForm : int32_t {
    kFormText = 0,
    kFormBinary = 1,
    kFormIt8 = 2,
    kFormClassBinary = 3,
    kFormClassText = 4,
};

struct ObjectIo {
    kro::Stream* stream;
    const char* name; // non-null: the stream was opened from this file name and is closed later
    int32_t form;     // ObjectFileForm
    int32_t kind;     // the folder kind of the request
    // Binary writing: the running position; binary reading: the position to return to.
    int64_t position;
    int32_t wholeFile;
    uint32_t readCode;
    // What a binary class write answers: the position of the object's block. The write slot
    // of a handle returns nothing, so the answer travels here.
    int64_t blockPosition;
    // How many objects enclose this one in the file being read; bounds nesting (and cycles).
    int32_t nesting;
    // Set by the ICC reader while it reads the ColorTag in a profile's private element: that
    // tag's profile is the one being read.
    int32_t profileElement = 0;
};

namespace kro {

// Makes `object` an empty object of the class typeId with its operations filled (the class
// registry's initialiser). Answers false for a class that is not registered.
using ObjectClassInitializer = bool (*)(kroobject* object, uint32_t typeId,
                                        LibraryContext* context);

} // namespace kro

#endif

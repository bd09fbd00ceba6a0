// Every operation that takes a handle, an image descriptor or floats, walked with one bad
// argument at a time: a null, empty or wrong-class handle, a null or zero-filled descriptor, and
// NaN, +inf and -inf in each float and in each element of each float array it reads. Before each
// call the context holds a code no operation raises; an answer of 1 must carry a code that call set
// (neither that code nor 0), and each bad argument must be refused. The rows are tied to the
// operation table: an operation with a handle or a descriptor and no row fails.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kro311/analysis/histograms/histogram2.h"
#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_key.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "tests/core/operation_rows.h"
#include "tests/objects/library_fixture.h"
#include "tests/profiles/installed_profiles.h"
#include "tests/test_paths.h"

namespace kro::argument_walk {

// Left in the context before each call; no operation raises it.
constexpr int32_t kEarlierCode = 7777;
// The load kind that goes with the path of an ICC profile. Tag and the LoadColorTag row both pass
// it, so the shared tag and the walked load take the same way in.
constexpr int32_t kLoadIccProfile = 3;

// What is wrong with a call, one fault at a time. None has two uses: it asks Call for the valid
// run, and it is where bad_ rests between calls, so that a slot taken outside Call hands back its
// valid argument.
enum class Bad {
    None,
    NullHandle,
    EmptyHandle,
    WrongClass,
    NullRecord,
    ZeroRecord,
    NaN,
    Plus,
    Minus
};
// The kinds of argument a row marks: an object the operation reads, an object of any class, an
// out handle, an image descriptor, one that may be null, a float, an element of a float array.
enum class Slot { Object, AnyClass, Out, Descriptor, Optional, Float, Element };

// The faults tried on a slot of each kind; the walk makes one call for each pair of slot and
// fault. AccumulateImageHistograms marks one Object and one Descriptor, so it is called 3 + 2 = 5
// times after its valid run. AnyClass leaves out WrongClass because no class is wrong there, and
// Optional leaves out NullRecord because null is its valid value. The test looks kinds up with
// at(), so a new Slot without an entry here throws.
const std::map<Slot, std::vector<Bad>> kBadOfSlot = {
    {Slot::Object, {Bad::NullHandle, Bad::EmptyHandle, Bad::WrongClass}},
    {Slot::AnyClass, {Bad::NullHandle, Bad::EmptyHandle}},
    {Slot::Out, {Bad::NullHandle}},
    {Slot::Descriptor, {Bad::NullRecord, Bad::ZeroRecord}},
    {Slot::Optional, {Bad::ZeroRecord}},
    {Slot::Float, {Bad::NaN, Bad::Plus, Bad::Minus}},
    {Slot::Element, {Bad::NaN, Bad::Plus, Bad::Minus}},
};
// Words for the failure messages. None has no entry because Name is only given faults from
// kBadOfSlot; a fault added there needs its words here, or at() throws.
const std::map<Bad, const char*> kBadNames = {
    {Bad::NullHandle, "null handle"},
    {Bad::EmptyHandle, "empty handle"},
    {Bad::WrongClass, "wrong class"},
    {Bad::NullRecord, "null descriptor"},
    {Bad::ZeroRecord, "zero-filled descriptor"},
    {Bad::NaN, "NaN"},
    {Bad::Plus, "+inf"},
    {Bad::Minus, "-inf"},
};

// One RGB image and its buffer.
struct WalkImage {
    ImageBufferDescriptor record{};
    std::vector<uint8_t> bytes;
    // Lines of 8-bit samples without padding: 16 x 16 pixels of 3 channels give a line of 48 bytes
    // and 768 bytes in all.
    WalkImage(int32_t width, int32_t height, int32_t channels, uint32_t space) {
        record.fullWidth = record.regionWidth = width;
        record.fullHeight = record.regionHeight = height;
        record.channelCount = channels;
        record.colorSpace = space;
        const int32_t line = width * channels;
        bytes.assign(size_t(line) * size_t(height), 0);
        // A ramp that wraps at 256 (11, 48, 85, ... 233, 14), so neighbouring samples differ and
        // the image is not one flat value.
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = uint8_t(i * 37 + 11);
        // The record points into this object's own vector. A copied WalkImage would still name the
        // first one's pixels, so images are built in place and not copied.
        record.channel[0] = {nullptr, bytes.data(), 8, channels, line};
        // Offsets go into all the slots, not just those in use, so a record later read with
        // another channel count finds them filled.
        for (int32_t c = 0; c < kImageMaxChannels; ++c)
            record.channelOffset[c] = c;
        record.xResolution = record.yResolution = 72;
    }
};

// Builds the arguments of a walked call and spoils exactly one of them. A row asks for its
// arguments through H, Any, O, D, Ramp, F and A; each request is counted by kind in seen_, and the
// one that matches bad_, slot_ and index_ comes back bad. Call sets those three, runs the row and
// gathers the answer. Objects such as Filter or Table are made on first use and shared by the rows
// until TearDown, so a row must not destroy them or leave them changed in a way that breaks
// another row.
class ArgumentWalk : public test::LibraryTest {
  public:
    KROInstance& kro() { return *kro_; }

    // The slots of the call: each hands back its valid argument, or the bad one when it is the
    // slot the case changes.
    kroobject* H(kroobject* valid) { return Handle(Slot::Object, valid); }
    // Used where an operation accepts an object of whatever class: the slot is counted apart from
    // H, and no wrong-class case is run for it.
    kroobject* Any(kroobject* valid) { return Handle(Slot::AnyClass, valid); }
    // A new empty object for the call to fill. Whatever the call makes in it is destroyed by Call
    // afterwards, so a row need not clean it up.
    kroobject* O() {
        outs_.emplace_back();
        return Handle(Slot::Out, &outs_.back());
    }
    // May answer null or an all-zero record. A row that touches the descriptor itself, before or
    // after the call, has to check for both first.
    ImageBufferDescriptor* D(ImageBufferDescriptor* valid) {
        if (!Marks(Slot::Descriptor)) return valid;
        if (bad_ == Bad::NullRecord) return nullptr;
        zero_.emplace_back();
        return &zero_.back();
    }
    ImageBufferDescriptor* D() { return D(Rgb()); }
    // A descriptor the call may go without (null by default).
    ImageBufferDescriptor* Ramp() {
        // Null is the valid argument here, so the only fault to hand out is a zero-filled record.
        if (!Marks(Slot::Optional)) return nullptr;
        zero_.emplace_back();
        return &zero_.back();
    }
    float F(float valid) { return Marks(Slot::Float) ? BadFloat() : valid; }
    // A float array the call reads, new to the call: each element is a slot of its own.
    float* A(std::initializer_list<float> valid) {
        // The values are copied into storage that lasts until Call clears it, as the initializer
        // list itself is gone once the row's expression ends. An array of three elements makes
        // three slots and so nine bad calls.
        std::vector<float>& values = arrays_.emplace_back(valid);
        for (float& value : values)
            if (Marks(Slot::Element)) value = BadFloat();
        return values.data();
    }
    // A 16 x 16 RGB image new to the call.
    ImageBufferDescriptor* Rgb() {
        // A row can ask for several images in one call, as CopyImageRegion does for its source and
        // target; they stay apart and alive until Call clears them.
        images_.emplace_back(16, 16, 3, color_space::kRGB);
        return &images_.back().record;
    }

    kroobject* Filter() {
        return Made(&filter_, [&](kroobject* o) { return kro_->CreateBoxFilter(o, 3); });
    }
    kroobject* Evaluator() {
        // Links an RGB profile to a CMYK one, which is why the rows that use it hand over
        // three-channel input and leave room for four output channels.
        return Made(&evaluator_, [&](kroobject* o) {
            const char* sources[2] = {test::kSrgbProfile, test::kDefaultCmykProfile};
            const int32_t kinds[2] = {7, 7};
            return kro_->GetCachedLink(2, sources, kinds, o);
        });
    }
    kroobject* Tag() {
        return Made(&tag_, [&](kroobject* o) {
            return kro_->LoadColorTag(kLoadIccProfile, test::kSrgbProfile, o);
        });
    }
    kroobject* Histogram() {
        return Made(&histogram_, [&](kroobject* o) {
            WalkImage image(16, 16, 3, color_space::kRGB);
            return kro311::Create(*kro_, kHistogram2TypeId, o, kHistogramImageKey, &image.record);
        });
    }
    kroobject* Table() {
        return Made(&table_, [&](kroobject* o) {
            return kro_->CreateTable(o, 256, 1, 1, nullptr, nullptr);
        });
    }
    kroobject* Transform() {
        return Made(&transform_, [&](kroobject* o) {
            // The transform takes its parameters by address; a single value is enough to get an
            // object for the rows that need one.
            float saturation = 140;
            return kro_->CreateParameterTransform(o, &saturation);
        });
    }
    kroobject* LutSet() {
        // Table() is called from inside the make function, so two Made calls can nest. The inner
        // one puts back the code it found, and the outer one then puts back the code from before
        // both.
        return Made(&lutSet_, [&](kroobject* o) { return kro_->ConvertTableToLutSet(Table(), o); });
    }
    kroobject* Analysis() {
        return Made(&analysis_,
                    [&](kroobject* o) { return kro_->CreatePhotofinishingAnalysis(o); });
    }
    // A 16 x 16 RGB TIFF of a ramp.
    const char* Tiff() {
        // Written through the library on first use; later calls only hand back the path. The rows
        // read this file and send their output to names from NewFile, so its contents stay the
        // same for the whole walk.
        if (tiff_.empty()) {
            tiff_ = (std::filesystem::path(root_.Path()) / "walk.tif").string();
            WalkImage image(16, 16, 3, color_space::kRGB);
            ImageFile file{};
            EXPECT_EQ(kro_->OpenImageWrite(tiff_.c_str(), &image.record, 0, &file), 0);
            EXPECT_EQ(kro_->WriteImageLines(&file, &image.record), 0);
            EXPECT_EQ(kro_->CloseImageWrite(&file, &image.record), 0);
        }
        return tiff_.c_str();
    }
    // Gives a name no earlier call used (out1.tif, out2.tif, ...) and creates nothing: a row that
    // reads from such a name finds no file.
    std::string NewFile(const char* suffix) {
        return (std::filesystem::path(root_.Path()) / ("out" + std::to_string(++files_) + suffix))
            .string();
    }

    // Leaves the earlier code in the context again after a call that set up the one walked.
    void Earlier() { SetContextErrorCode(context(), kEarlierCode); }

    // What a call left behind, copied out of the context so that the clean-up after the call
    // cannot change it.
    struct Answer {
        int32_t result;
        int32_t code;
        Refusal cause;
    };
    // Runs the call with `bad` in the `index`th slot of `slot`; answers its result and code and
    // counts the slots it marked.
    Answer Call(const std::function<int32_t(ArgumentWalk&)>& run, Bad bad, Slot slot, int32_t index,
                std::map<Slot, int32_t>* slots) {
        // These three name the one slot to spoil. For the valid run bad_ is None, and slot_ and
        // index_ then have no effect.
        bad_ = bad, slot_ = slot, index_ = index;
        // Slot numbers start at 0 for each call. A row must ask for its slots in the same order on
        // each run, or an index would mean one argument in the valid run and another later.
        seen_.clear();
        // Set right before the row runs. A row that makes library calls of its own before the
        // walked one has to call Earlier again, as their codes would otherwise pass for the walked
        // call's.
        Earlier();
        const int32_t result = run(*this);
        // Read before the destroys below, since those are library calls too and could replace the
        // code and the cause.
        const Answer answer{result, LastError(), LastCause()};
        if (slots != nullptr) *slots = seen_;
        // Destroys what the call made in its out handles. An object still at type 0 was never
        // filled and is passed over, which is the normal state after a refusal.
        for (kroobject& out : outs_)
            if (out.typeId != 0 && out.context != nullptr) kro_->DestroyObject(&out);
        // The storage goes only after the objects made from it have been destroyed: out handles
        // first, then zero records, images and float arrays.
        outs_.clear();
        zero_.clear();
        images_.clear();
        arrays_.clear();
        // Back to rest, so that Filter, Table and the slots called outside Call, as the key test
        // does, give valid arguments.
        bad_ = Bad::None;
        return answer;
    }

  protected:
    // The base comes first because the next line already works on kro_. The null handle sets the
    // library's own attribute: names without a path, such as \"walk\", are then looked up under
    // root_, where Tiff and NewFile also put their files.
    void SetUp() override {
        LibraryTest::SetUp();
        ASSERT_EQ(kro311::SetAttributes(*kro_, nullptr, kKroKeyRootPath, root_.Path().c_str()), 0);
    }
    // Lists the ten objects that Made can fill. Another shared object has to be added here as
    // well, or it is never destroyed. Those no row asked for still have type 0 and are skipped.
    void TearDown() override {
        for (kroobject* made : {&filter_, &evaluator_, &tag_, &histogram_, &table_, &transform_,
                                &lutSet_, &analysis_, &wrongFilter_, &wrongTable_})
            if (made->typeId != 0 && made->context != nullptr) kro_->DestroyObject(made);
    }

  private:
    // Called only for a marked float or element slot, whose faults are NaN, Plus and Minus; so
    // whatever is not one of the first two is minus infinity.
    float BadFloat() const {
        if (bad_ == Bad::NaN) return std::numeric_limits<float>::quiet_NaN();
        return bad_ == Bad::Plus ? std::numeric_limits<float>::infinity()
                                 : -std::numeric_limits<float>::infinity();
    }
    // Counts the request in any case, including the valid run, which is how Call learns how many
    // slots a row has. The index follows the order in which the requests are evaluated. C++ leaves
    // that order open for the arguments of one call, so slot 0 need not be the leftmost argument;
    // all are still covered, since the walk goes through every index.
    bool Marks(Slot slot) {
        const int32_t index = seen_[slot]++;
        return bad_ != Bad::None && slot == slot_ && index == index_;
    }
    // Common to H, Any and O. The null case comes back as a null pointer, so a row that looks into
    // the handle must test it first.
    kroobject* Handle(Slot slot, kroobject* valid) {
        if (!Marks(slot)) return valid;
        if (bad_ == Bad::NullHandle) return nullptr;
        if (bad_ == Bad::EmptyHandle) {
            // Cleared on each use, because an earlier call may have written into the same object.
            empty_ = kroobject{};
            return &empty_;
        }
        // An object of another class: a Table for a filter, a Filter for the rest.
        return valid == &filter_ ? WrongTable() : WrongFilter();
    }
    // Kept apart from filter_, so that a call which wrongly takes it cannot disturb the filter the
    // valid calls use.
    kroobject* WrongFilter() {
        return Made(&wrongFilter_, [&](kroobject* o) { return kro_->CreateBoxFilter(o, 5); });
    }
    kroobject* WrongTable() {
        return Made(&wrongTable_, [&](kroobject* o) {
            return kro_->CreateTable(o, 256, 1, 1, nullptr, nullptr);
        });
    }
    // Makes the object if it is empty and answers the same address from then on. Both fields are
    // tested, so an object that was destroyed in between is made again. A failed make is reported,
    // but the address still comes back, and the next request tries once more.
    template <class Make> kroobject* Made(kroobject* object, Make&& make) {
        if (object->typeId == 0 || object->context == nullptr) {
            // Creation can happen in the middle of a walked call, after Earlier has run. The code
            // is saved here and put back below, so that the code of the creation is not taken for
            // the answer of the walked call.
            const int32_t code = kro_->GetLastError();
            *object = kroobject{};
            EXPECT_EQ(make(object), 0) << LastError();
            SetContextErrorCode(context(), code);
        }
        return object;
    }

    Bad bad_ = Bad::None;
    Slot slot_ = Slot::Object;
    int32_t index_ = 0;
    std::map<Slot, int32_t> seen_;
    kroobject empty_{};
    // Deques and not vectors: adding at the end leaves the elements already there in place, and a
    // call under construction holds pointers to several of them at once.
    std::deque<kroobject> outs_;
    std::deque<ImageBufferDescriptor> zero_;
    std::deque<WalkImage> images_;
    std::deque<std::vector<float>> arrays_;
    // Zero-filled until Made fills them; type 0 is what Made and TearDown take as \"not made
    // yet\".
    kroobject filter_{}, evaluator_{}, tag_{}, histogram_{}, table_{}, transform_{}, lutSet_{},
        analysis_{}, wrongFilter_{}, wrongTable_{};
    std::string tiff_;
    int32_t files_ = 0;
};

using W = ArgumentWalk;
using Run = std::function<int32_t(W&)>;

// One operation of the table and a way to call it. The name must be the operation's own, since the
// names are compared with the table as a set. The run has to answer 0 for success and 1 for a
// refusal, and must accept whatever its slots hand out, null included.
struct Row {
    const char* name;
    Run run;
    // Bad arguments the operation takes with success, and why.
    std::map<Bad, const char*> takes = {};
    // Why the valid call fails in the walk's root, where its floats are still checked first.
    const char* validFails = nullptr;
};

// GetComment answers a pointer; this turns it into the 0 or 1 the other operations answer, with
// null as the failure.
int32_t Failed(const void* answer) {
    return answer == nullptr ? 1 : 0;
}

// An image file open for reading or writing through the call, closed on the way out.
struct OpenFile {
    // The walk is kept by reference because the destructor needs it to close the file.
    W& f;
    ImageFile file{};
    WalkImage image{16, 16, 3, color_space::kRGB};
    bool open = false;
    bool reading;
    // Opening is only preparation: it takes no slots, so a bad argument goes to the walked call
    // and never to the open.
    OpenFile(W& walk, bool forReading) : f(walk), reading(forReading) {
        if (reading)
            open = f.kro().OpenImageRead(f.Tiff(), &image.record, 0, &file) == 0;
        else
            open = f.kro().OpenImageWrite(f.NewFile(".tif").c_str(), &image.record, 0, &file) == 0;
        EXPECT_TRUE(open);
        // The open above may have changed the code, and the walked call must start from the
        // earlier code again.
        f.Earlier();
    }
    // Closes what the row did not. Rows that walk a close set open themselves, so a file closed
    // there is not closed a second time here.
    ~OpenFile() {
        if (!open) return;
        if (reading)
            f.kro().CloseImageRead(&file, &image.record);
        else
            f.kro().CloseImageWrite(&file, &image.record);
    }
};

// The reasons are for the reader. The test asks only whether the fault is a key of the row's takes
// map, and the text plays no part in the result.
const char* const kTakesOutRecord = "the record is an out argument the call fills";
const char* const kNullIsLibrary = "a null handle names the library's own attributes";
const char* const kCloseEndsTheFile =
    "a close ends the file whatever the record says: a refusal would leave it open";
const char* const kStepsOnly =
    "answers 0 always: the step flag says whether there was a next image (a single-image TIFF)";

// Built once and shared by both tests. The input samples are static so that the lambdas, which
// capture nothing, can still name them.
const std::vector<Row>& Rows() {
    static const uint8_t kIn8[4] = {10, 20, 30, 0};
    static const uint16_t kIn16[4] = {1000, 2000, 3000, 0};
    static const std::vector<Row> rows = {
        {"SaveObject",
         [](W& f) {
             return kro311::SaveObject(f.kro(), f.Any(f.Table()), kKroKeyObjectName, "walk");
         }},
        {"SetAttributes",
         [](W& f) { return kro311::SetAttributes(f.kro(), f.Any(f.Table()), kKroKeyComment, "x"); },
         {{Bad::NullHandle, kNullIsLibrary}}},
        {"GetAttributes",
         [](W& f) {
             const char* text = nullptr;
             return kro311::GetAttributes(f.kro(), f.Any(f.Table()), kKroKeyComment, &text);
         },
         {{Bad::NullHandle, kNullIsLibrary}}},
        {"DestroyObject",
         [](W& f) {
             // Makes an object of its own, since the valid call destroys its argument and would
             // otherwise take the shared filter from the other rows.
             kroobject object{};
             EXPECT_EQ(f.kro().CreateBoxFilter(&object, 3), 0);
             f.Earlier();
             const int32_t result = f.kro().DestroyObject(f.Any(&object));
             // With a bad handle the call never reached this object, so it is still there and has
             // to be destroyed; after a valid call the type is 0.
             if (object.typeId != 0) f.kro().DestroyObject(&object);
             return result;
         },
         // As free(nullptr): nothing to destroy is no failure.
         {{Bad::NullHandle, "a null handle holds no object"},
          {Bad::EmptyHandle, "an empty handle is destroyed already"}}},
        {"PrepareObject", [](W& f) { return f.kro().PrepareObject(f.Any(f.Table())); }},
        {"UnprepareObject", [](W& f) { return f.kro().UnprepareObject(f.Any(f.Table())); }},
        {"AllocImageLines",
         [](W& f) {
             ImageBufferDescriptor* image = f.D();
             // The channel pointers are cleared so that the call has blocks to allocate. What is
             // freed below then came from the library and not from the image's own vector.
             if (image != nullptr)
                 for (ImageChannel& c : image->channel)
                     c.data = nullptr;
             const int32_t result = f.kro().AllocImageLines(image);
             // Freed only after success: on a refusal there are no blocks, and the descriptor may
             // be null.
             if (result == 0) f.kro().FreeImageLines(image);
             return result;
         }},
        {"FreeImageLines",
         [](W& f) { return f.kro().FreeImageLines(f.D()); },
         {{Bad::ZeroRecord, "a record without blocks has nothing to free"}}},
        {"CopyImageRegion", [](W& f) { return f.kro().CopyImageRegion(f.D(), f.D()); }},
        {"CopyImageChannel", [](W& f) { return f.kro().CopyImageChannel(f.D(), 1, f.D(), 1); }},
        {"OpenImageRead",
         [](W& f) {
             ImageFile file{};
             // Only a place for the open to fill, so its size of 1 x 1 does not matter. The close
             // gets the same record as the open, bad or not.
             WalkImage image(1, 1, 3, color_space::kRGB);
             ImageBufferDescriptor* record = f.D(&image.record);
             const int32_t result = f.kro().OpenImageRead(f.Tiff(), record, 0, &file);
             if (result == 0) f.kro().CloseImageRead(&file, record);
             return result;
         },
         {{Bad::ZeroRecord, kTakesOutRecord}}},
        {"OpenImageWrite",
         [](W& f) {
             ImageFile file{};
             ImageBufferDescriptor* record = f.D();
             const int32_t result =
                 f.kro().OpenImageWrite(f.NewFile(".tif").c_str(), record, 0, &file);
             if (result == 0) f.kro().CloseImageWrite(&file, record);
             return result;
         }},
        {"ReadImageLines",
         [](W& f) {
             // The file has to be opened before the slot is taken, so that Earlier runs last. The
             // fresh 16 x 16 image has the size of the file Tiff writes.
             OpenFile open(f, true);
             return f.kro().ReadImageLines(&open.file, f.D());
         }},
        {"WriteImageLines",
         [](W& f) {
             OpenFile open(f, false);
             return f.kro().WriteImageLines(&open.file, f.D());
         }},
        {"CloseImageRead",
         [](W& f) {
             OpenFile open(f, true);
             const int32_t result = f.kro().CloseImageRead(&open.file, f.D(&open.image.record));
             // A refused close leaves the file open for the destructor to end; after a successful
             // one the destructor must not close it again.
             open.open = result != 0;
             return result;
         },
         {{Bad::NullRecord, kCloseEndsTheFile}, {Bad::ZeroRecord, kCloseEndsTheFile}}},
        {"CloseImageWrite",
         [](W& f) {
             OpenFile open(f, false);
             // Gives the file its lines before the walked close; the code is then reset because
             // this write may have changed it.
             f.kro().WriteImageLines(&open.file, &open.image.record);
             f.Earlier();
             const int32_t result = f.kro().CloseImageWrite(&open.file, f.D(&open.image.record));
             open.open = result != 0;
             return result;
         },
         {{Bad::NullRecord, kCloseEndsTheFile}, {Bad::ZeroRecord, kCloseEndsTheFile}}},
        {"AccumulateImageHistograms",
         [](W& f) { return f.kro().AccumulateImageHistograms(f.H(f.Histogram()), f.D()); }},
        {"GetHistogramClipLevels",
         [](W& f) {
             int32_t low[8] = {}, high[8] = {};
             return f.kro().GetHistogramClipLevels(f.H(f.Histogram()), f.F(1), f.F(1), low, high);
         }},
        {"FindHistogramThreshold",
         [](W& f) {
             int32_t level = 0;
             return f.kro().FindHistogramThreshold(f.H(f.Histogram()), 0, &level);
         }},
        {"EvaluateColorTagChain",
         [](W& f) {
             // A chain of two tags (device to PCS and back) in the caller's array.
             float output[8] = {};
             // The chain holds handles by value, so a null handle cannot stand in it; that case
             // passes a null chain instead. An empty or wrong-class handle is copied into the
             // first place. The second tag is always valid.
             kroobject* first = f.H(f.Tag());
             kroobject chain[2] = {first != nullptr ? *first : kroobject{}, *f.Tag()};
             return f.kro().EvaluateColorTagChain(2, first != nullptr ? chain : nullptr,
                                                  f.A({0.5f, 0.5f, 0.5f}), output);
         }},
        {"LoadColorTag",
         [](W& f) { return f.kro().LoadColorTag(kLoadIccProfile, test::kSrgbProfile, f.O()); }},
        {"SaveObjectAs",
         [](W& f) { return f.kro().SaveObjectAs(f.H(f.Tag()), 4, f.NewFile(".icc").c_str()); }},
        {"ConvertColorTagToIccBlock",
         [](W& f) { return f.kro().ConvertColorTagToIccBlock(f.H(f.Tag()), f.O()); }},
        {"ConvertIccBlockToColorTag",
         [](W& f) {
             // Four bytes cannot hold an ICC header, which takes 128, so the valid call is refused
             // as well. The test allows that for a row without float slots, as long as the call
             // sets a code of its own.
             const uint8_t bytes[4] = {};
             return f.kro().ConvertIccBlockToColorTag(bytes, 4, f.O());
         }},
        {"TransformImageFile",
         [](W& f) {
             return f.kro().TransformImageFile(f.Tiff(), 0, f.NewFile(".tif").c_str(), 0,
                                               f.H(f.Tag()));
         }},
        {"ReadEmbeddedProfile",
         [](W& f) { return f.kro().ReadEmbeddedProfile(f.Tiff(), 0, f.O()); }},
        {"GetCachedLink",
         [](W& f) {
             const char* sources[2] = {test::kSrgbProfile, test::kDefaultCmykProfile};
             const int32_t kinds[2] = {7, 7};
             return f.kro().GetCachedLink(2, sources, kinds, f.O());
         }},
        {"GetCachedLinkSingle",
         [](W& f) { return f.kro().GetCachedLinkSingle(f.H(f.Tag()), f.O()); }},
        {"ApplyKernelToImage",
         [](W& f) {
             // Four channels, to match the CMYK side of the link that Evaluator makes; D hands it
             // back unless the output is the slot to spoil.
             WalkImage cmyk(16, 16, 4, color_space::kCMYK);
             return f.kro().ApplyKernelToImage(f.H(f.Evaluator()), f.D(), f.D(&cmyk.record));
         }},
        {"ConvertColor8",
         [](W& f) {
             uint8_t out[4] = {};
             return f.kro().ConvertColor8(f.H(f.Evaluator()), kIn8, out);
         }},
        {"ConvertPixel16",
         [](W& f) {
             uint16_t out[4] = {};
             return f.kro().ConvertPixel16(f.H(f.Evaluator()), kIn16, out, 16);
         }},
        {"DrawGamutWarning",
         [](W& f) {
             const uint8_t color[3] = {255, 0, 255};
             return f.kro().DrawGamutWarning(f.H(f.Evaluator()), f.D(), f.D(), f.Ramp(), f.F(10),
                                             f.F(0.5f), color, f.F(0), f.F(100), 0, 120);
         }},
        {"GetColorGamutValue",
         [](W& f) {
             const uint8_t in[3] = {0, 255, 0};
             uint8_t value = 0;
             return f.kro().GetColorGamutValue(f.H(f.Evaluator()), in, &value);
         }},
        {"LoadNegativeTable", [](W& f) { return f.kro().LoadNegativeTable("walk", f.O()); }},
        {"ComputeCorrection",
         [](W& f) {
             auto correction = std::make_unique<NegativeCorrection>();
             return f.kro().ComputeCorrection(f.H(f.Table()), correction.get());
         }},
        {"GetCorrectionLink",
         [](W& f) {
             // Filled beforehand to see what a refusal does to it: the name must come back empty,
             // so that a caller who overlooks the result does not go on with an earlier link.
             char name[kNegativeLinkNameSize] = "tlinks/earlier";
             const int32_t result = f.kro().GetCorrectionLink(f.H(f.Table()), name, 10);
             EXPECT_TRUE(result == 0 || name[0] == '\0') << "kept " << name;
             return result;
         }},
        {"GetCorrectionLinkDefault",
         [](W& f) {
             char name[kNegativeLinkNameSize] = "tlinks/earlier";
             const int32_t result = f.kro().GetCorrectionLinkDefault(f.H(f.Table()), name);
             EXPECT_TRUE(result == 0 || name[0] == '\0') << "kept " << name;
             return result;
         }},
        {"CheckCorrectionLinkName",
         [](W& f) { return f.kro().CheckCorrectionLinkName(f.H(f.Table())); }},
        {"ReleaseCorrectionTable",
         [](W& f) {
             auto correction = std::make_unique<NegativeCorrection>();
             return f.kro().ReleaseCorrectionTable(f.H(f.Table()), correction.get());
         }},
        {"GetCorrectionValues",
         [](W& f) {
             float values[48] = {};
             return f.kro().GetCorrectionValues(f.H(f.Table()), values);
         }},
        {"CreatePhotofinishingAnalysis",
         [](W& f) { return f.kro().CreatePhotofinishingAnalysis(f.O()); }},
        {"AnalyzeFrameExposure",
         [](W& f) {
             auto sampling = std::make_unique<NegativeCorrection>();
             float results[3] = {};
             WalkImage frame(40, 20, 3, color_space::kRGB);
             return f.kro().AnalyzeFrameExposure(f.H(f.Analysis()), 1, sampling.get(),
                                                 f.D(&frame.record), results);
         }},
        {"LoadFilter", [](W& f) { return f.kro().LoadFilter("walk", f.O()); }},
        {"PrepareFilter", [](W& f) { return f.kro().PrepareFilter(f.H(f.Filter()), f.D()); }},
        {"ReleaseFilter", [](W& f) { return f.kro().ReleaseFilter(f.H(f.Filter())); }},
        {"ApplyFilter",
         [](W& f) {
             ImageBufferDescriptor* input = f.D();
             kroobject* filter = f.H(f.Filter());
             // A filter is prepared for its input before it is applied, but only with both
             // arguments valid. A channel count of 0 tells the zero-filled record, and another
             // address tells a bad handle. With one of them bad the walked call itself must refuse
             // it.
             if (input != nullptr && input->channelCount > 0 && filter == f.Filter())
                 f.kro().PrepareFilter(filter, input);
             // Needed after the preparation above, whose code would otherwise be read as that of
             // ApplyFilter.
             f.Earlier();
             return f.kro().ApplyFilter(filter, input, f.D());
         }},
        {"DescribeFilterOutput",
         [](W& f) {
             // Both records are valid on all runs and take no slots; only the filter handle is
             // walked here.
             ImageBufferDescriptor* input = f.Rgb();
             ImageBufferDescriptor* output = f.Rgb();
             FilterBufferPair pair{input, output, 0, 0};
             return f.kro().DescribeFilterOutput(f.H(f.Filter()), &pair, 0);
         }},
        {"CreateBoxFilter", [](W& f) { return f.kro().CreateBoxFilter(f.O(), 3); }},
        {"CreateUnsharpMaskFilter",
         [](W& f) {
             // One out handle, three floats and four array elements: 1 + 3 x 3 + 4 x 3 = 22 bad
             // calls for this row.
             return f.kro().CreateUnsharpMaskFilter(
                 f.O(), 3, f.F(1), 0, 2, f.A({0.25f, 0.2f, 0.75f, 0.8f}), f.F(0.1f), f.F(0.2f));
         }},
        {"CreateUnsharpMaskFilterRadius",
         [](W& f) {
             return f.kro().CreateUnsharpMaskFilterRadius(f.O(), 5, f.F(1), 0, f.F(1.5f), 2,
                                                          f.A({0.25f, 0.2f, 0.75f, 0.8f}),
                                                          f.F(0.1f), f.F(0.2f));
         }},
        {"CreateAverageFilter",
         [](W& f) {
             return f.kro().CreateAverageFilter(f.O(), 3, 3, f.F(1), f.F(1), f.F(1), f.F(1),
                                                f.F(0.5f), f.F(0.5f));
         }},
        {"CreateConvolutionFilter",
         [](W& f) {
             return f.kro().CreateConvolutionFilter(f.O(), 3, 3, f.A({0, 1, 0, 1, 4, 1, 0, 1, 0}),
                                                    1);
         }},
        {"CreateConvolutionFilter1D",
         [](W& f) { return f.kro().CreateConvolutionFilter1D(f.O(), 5, f.F(1)); }},
        {"CreateResampleFilter",
         [](W& f) {
             return f.kro().CreateResampleFilter(f.O(), 2, f.F(300), f.F(300), f.F(150), f.F(150));
         }},
        {"CreateRotateFilter",
         [](W& f) {
             return f.kro().CreateRotateFilter(f.O(), f.F(10), 2, f.F(300), f.F(300), f.F(300),
                                               f.F(300), f.F(0), f.F(0), f.F(16), f.F(16));
         }},
        {"CreateThresholdFilter",
         [](W& f) { return f.kro().CreateThresholdFilter(f.O(), f.F(0.5f)); }},
        {"CreateFilterChain",
         [](W& f) {
             // The handle travels inside an array, so the null case is a null member and not a
             // null list.
             kroobject* members[1] = {f.H(f.Filter())};
             return f.kro().CreateFilterChain(f.O(), 1, members);
         }},
        {"CreateGaussianResampleFilter",
         [](W& f) {
             return f.kro().CreateGaussianResampleFilter(f.O(), 3, f.F(1), f.F(300), f.F(150));
         }},
        {"CreateSmoothResampleFilter",
         [](W& f) {
             return f.kro().CreateSmoothResampleFilter(f.O(), f.F(600), f.F(300), f.F(150));
         }},
        {"CreateBilevelResampleFilterSquare",
         [](W& f) {
             return f.kro().CreateBilevelResampleFilterSquare(f.O(), f.F(300), f.F(150), f.F(0.5f));
         }},
        {"CreateBilevelResampleFilter",
         [](W& f) {
             return f.kro().CreateBilevelResampleFilter(f.O(), f.F(300), f.F(300), f.F(150),
                                                        f.F(150), f.F(0.5f));
         }},
        {"CreateChannelMixFilter",
         [](W& f) {
             return f.kro().CreateChannelMixFilter(f.O(), f.A({0.3f, 0.59f, 0.11f}));
         }},
        {"CreateDepthReductionFilter",
         [](W& f) { return f.kro().CreateDepthReductionFilter(f.O(), f.F(4)); }},
        {"AnalyzeImage",
         [](W& f) {
             auto parameters = std::make_unique<ImageAnalysisParameters>();
             // Zeroed so that only the fields set below carry values, and a refusal can be put
             // down to them or to the image.
             std::memset(parameters.get(), 0, sizeof(ImageAnalysisParameters));
             parameters->aspectLimit = f.F(2);
             // The slot hands out a float; widening it to double keeps NaN and the infinities what
             // they are.
             parameters->gamma = double(f.F(1));
             ImageBufferDescriptor* image = f.D();
             // The resolution can only be set on a real image. The valid run therefore counts
             // three float slots, and only the runs with a bad descriptor see two, where no float
             // is being spoiled.
             if (image != nullptr && image->channelCount > 0)
                 image->xResolution = image->yResolution = f.F(72);
             return f.kro().AnalyzeImage(image, parameters.get());
         }},
        {"CreateTable",
         [](W& f) { return f.kro().CreateTable(f.O(), 256, 1, 1, nullptr, nullptr); }},
        {"LoadTableArrays",
         [](W& f) {
             int32_t length = 0, channels = 0;
             uint8_t stimulus = 0;
             return f.kro().LoadTableArrays(f.O(), "walk", &length, &channels, &stimulus, nullptr,
                                            nullptr);
         }},
        {"SetComment", [](W& f) { return f.kro().SetComment(f.Any(f.Table()), "walk"); }},
        {"GetComment",
         [](W& f) {
             char buffer[64] = {};
             return Failed(f.kro().GetComment(f.Any(f.Table()), buffer, 64));
         }},
        {"SaveObjectNamed",
         [](W& f) { return f.kro().SaveObjectNamed(f.Any(f.Table()), f.NewFile(".tbl").c_str()); }},
        {"ResampleTableObject",
         [](W& f) {
             // Two out handles and two arrays of three: 2 + 6 x 3 = 20 bad calls.
             return f.kro().ResampleTableObject(f.O(), f.O(), f.A({0, 0.5f, 1}), f.A({0, 0.4f, 1}),
                                                3, nullptr);
         }},
        {"EvaluateTables",
         [](W& f) {
             float outputs[2] = {};
             return f.kro().EvaluateTables(f.H(f.Table()), f.H(f.Table()), f.A({0.5f, 0.25f}),
                                           outputs, 2);
         }},
        {"ConvertTableToLutSet",
         [](W& f) { return f.kro().ConvertTableToLutSet(f.H(f.Table()), f.O()); }},
        {"CreateSelectiveColor",
         [](W& f) {
             return f.kro().CreateSelectiveColor(f.O(), color_space::kRGB, color_space::kRGB, 0,
                                                 nullptr, nullptr, nullptr, nullptr);
         }},
        {"CreateLutSet",
         [](W& f) {
             return f.kro().CreateLutSet(f.O(), color_space::kRGB, 0, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr);
         }},
        {"GetSelectiveColorData",
         [](W& f) {
             int32_t a = 0, b = 0, nodes = 0, flag = 0;
             return f.kro().GetSelectiveColorData(f.H(f.Transform()), &a, &b, &nodes, nullptr,
                                                  nullptr, &flag);
         }},
        {"GetLutSetData",
         [](W& f) {
             int32_t first = 0, highest = 0;
             uint32_t kinds[8] = {};
             intptr_t values[24] = {};
             return f.kro().GetLutSetData(f.H(f.LutSet()), &first, &highest, kinds, values, nullptr,
                                          nullptr, nullptr, nullptr);
         }},
        {"ExecuteTransform",
         [](W& f) { return f.kro().ExecuteTransform(f.H(f.Transform()), f.D(), f.D()); }},
        {"ExecuteTransformList",
         [](W& f) {
             // The item holds a copy of the transform's handle and takes no slot, so this row
             // walks the two descriptors only.
             TransformChainItem items[1] = {{*f.Transform(), 1}};
             return f.kro().ExecuteTransformList(1, items, f.D(), f.D());
         }},
        {"TransformPixels8",
         [](W& f) {
             uint8_t out[4] = {};
             return f.kro().TransformPixels8(f.H(f.Transform()), kIn8, out);
         }},
        {"TransformPixelsBits",
         [](W& f) {
             uint16_t out[4] = {};
             return f.kro().TransformPixelsBits(f.H(f.Transform()), kIn16, out, 16);
         }},
        {"TransformPixels8List",
         [](W& f) {
             TransformChainItem items[1] = {{*f.Transform(), 1}};
             uint8_t out[4] = {};
             // The handle is marked Any, so no wrong-class case is run for it; the transform in
             // the list stays valid throughout.
             return f.kro().TransformPixels8List(f.Any(f.Transform()), 1, items, kIn8, out);
         }},
        {"TransformPixelsBitsList",
         [](W& f) {
             TransformChainItem items[1] = {{*f.Transform(), 1}};
             uint16_t out[4] = {};
             return f.kro().TransformPixelsBitsList(f.Any(f.Transform()), 1, items, kIn16, out, 16);
         }},
        {"LoadTransform", [](W& f) { return f.kro().LoadTransform("walk", f.O()); }},
        {"SaveTransform", [](W& f) { return f.kro().SaveTransform(f.H(f.LutSet()), "walk"); }},
        {"ApplyTransformToTable",
         [](W& f) { return f.kro().ApplyTransformToTable(f.H(f.LutSet()), f.H(f.Table())); }},
        {"ApplyTransformToTableList",
         [](W& f) {
             TransformChainItem items[1] = {{*f.LutSet(), 1}};
             return f.kro().ApplyTransformToTableList(1, items, f.H(f.Table()));
         }},
        {"FlattenLutSet",
         [](W& f) {
             TransformChainItem items[1] = {{*f.LutSet(), 1}};
             return f.kro().FlattenLutSet(1, items, f.O());
         }},
        {"ImportPhotoshopCurves",
         [](W& f) {
             // The name from NewFile has no file behind it, so there are no curves to read and the
             // valid call fails too. Without float slots the row only needs a code of its own for
             // that.
             return f.kro().ImportPhotoshopCurves(f.NewFile(".acv").c_str(), f.O(), 1, 0,
                                                  color_space::kRGB);
         }},
        {"ExportImageDescriptor",
         [](W& f) {
             std::vector<uint8_t> pixels(16 * 16 * 4);
             // Lines of 64 bytes are 16 pixels of 4 bytes, so the 16 lines fill the 1024 bytes of
             // the vector exactly.
             CallerBitmap bitmap{pixels.data(), 16, 16, 64, 4, 0x1002};
             return f.kro().ExportImageDescriptor(f.D(), &bitmap, 0);
         }},
        {"ImportImageDescriptor",
         [](W& f) {
             std::vector<uint8_t> pixels(16 * 16 * 4);
             CallerBitmap bitmap{pixels.data(), 16, 16, 64, 4, 0x1002};
             return f.kro().ImportImageDescriptor(&bitmap, f.D(), 0);
         }},
        {"ComputeFrameProfiles",
         [](W& f) {
             auto sampling = std::make_unique<NegativeCorrection>();
             // Three profiles of 496 values in one block; the call gets the starts at 0, 496 and
             // 992.
             std::vector<int16_t> profiles(3 * 496);
             WalkImage frame(40, 20, 3, color_space::kRGB);
             return f.kro().ComputeFrameProfiles(sampling.get(), f.D(&frame.record),
                                                 profiles.data(), profiles.data() + 496,
                                                 profiles.data() + 992);
         }},
        {"AnalyzeFilmOrder",
         [](W& f) {
             // One profile stands for all three inputs, which the row only has to supply and not
             // to tell apart.
             std::vector<int16_t> profiles(496);
             float results[3] = {};
             return f.kro().AnalyzeFilmOrder(f.H(f.Analysis()), 1, profiles.data(), profiles.data(),
                                             profiles.data(), results, results + 1, results + 2);
         }},
        {"ComputeImageSizes",
         [](W& f) {
             int32_t size = 0;
             return f.kro().ComputeImageSizes(f.D(), &size);
         }},
        {"NextSubImage",
         [](W& f) {
             OpenFile input(f, true);
             ImageFile output{};
             // The second descriptor of the call; the first is the record of the file already open
             // for reading.
             WalkImage out(16, 16, 3, color_space::kRGB);
             int16_t stepped = 0;
             return f.kro().NextSubImage(&input.file, &output, f.D(&input.image.record),
                                         f.D(&out.record), &stepped);
         },
         {{Bad::NullRecord, kStepsOnly}, {Bad::ZeroRecord, kStepsOnly}}},
        {"ResampleImageFile",
         [](W& f) {
             ImageFile file{};
             ImageBufferDescriptor out{};
             return f.kro().ResampleImageFile(f.O(), f.Tiff(), &file, f.D(&out), 0);
         },
         {{Bad::ZeroRecord, kTakesOutRecord}}},
        {"CopyObject", [](W& f) { return f.kro().CopyObject(f.Any(f.Table()), f.O()); }},
        {"CreateUsmDescreenFilter",
         [](W& f) {
             return f.kro().CreateUsmDescreenFilter(
                 f.O(), 5, f.F(1.5f), 3, 60, 2, 100, 1, f.A({255, 200, 150, 100, 50}),
                 f.A({10, 20, 30, 40, 50, 60, 70, 80}), f.A({80, 70, 60, 50, 40, 30, 20, 10}));
         }},
        {"GetHistogramClipRange",
         [](W& f) {
             int32_t low[8] = {}, high[8] = {};
             return f.kro().GetHistogramClipRange(f.H(f.Histogram()), f.F(1), f.F(1), low, high);
         }},
        {"CreateOrientationFilter",
         [](W& f) { return f.kro().CreateOrientationFilter(f.O(), 1, 0, 0, 0, 0); }},
        {"CreateLut16Filter", [](W& f) { return f.kro().CreateLut16Filter(f.O(), 8); }},
        {"EmbedProfile",
         [](W& f) {
             OpenFile open(f, false);
             return f.kro().EmbedProfile(0, &open.file, f.H(f.Tag()));
         }},
        {"EvaluateFloatBuffer",
         [](W& f) {
             float output[3] = {};
             return f.kro().EvaluateFloatBuffer(f.Any(f.Table()), 1, 1, f.A({0.5f}), 1, output);
         }},
        {"ComposeLutSets",
         [](W& f) { return f.kro().ComposeLutSets(f.H(f.LutSet()), f.H(f.LutSet()), f.O()); }},
        {"CreateChannelSelectFilter",
         [](W& f) {
             const int32_t channels[3] = {2, 1, 0}, invert[3] = {};
             return f.kro().CreateChannelSelectFilter(f.O(), 3, channels, invert);
         }},
        {"CreateDeblockingFilter", [](W& f) { return f.kro().CreateDeblockingFilter(f.O()); }},
        {"CreateAdaptiveFilter", [](W& f) { return f.kro().CreateAdaptiveFilter(f.O(), 0, 0, 1); }},
        {"CreateNoiseReductionFilter",
         [](W& f) { return f.kro().CreateNoiseReductionFilter(f.O(), 0); }},
        {"CreateHueSmoothingFilter",
         [](W& f) { return f.kro().CreateHueSmoothingFilter(f.O(), 3); }},
        {"CreateParameterTransform",
         [](W& f) {
             // The value goes by address, so the slot is taken into a local first and the call
             // gets a pointer to the bad number.
             float saturation = f.F(140);
             return f.kro().CreateParameterTransform(f.O(), &saturation);
         }},
        {"ProbeImageFile",
         [](W& f) {
             WalkImage image(1, 1, 3, color_space::kRGB);
             return f.kro().ProbeImageFile(f.Tiff(), f.D(&image.record));
         },
         {{Bad::ZeroRecord, kTakesOutRecord}}},
        {"ReadImageRect",
         [](W& f) {
             // The corners are inclusive: 0 to 7 is eight pixels each way, which is the size of
             // the output image.
             int32_t left = 0, top = 0, right = 7, bottom = 7;
             WalkImage out(8, 8, 3, color_space::kRGB);
             return f.kro().ReadImageRect(f.Tiff(), &left, &top, &right, &bottom, f.D(&out.record),
                                          0);
         }},
        {"ReadImageRectScaled",
         [](W& f) {
             // The whole 16 x 16 source, 0 to 15, goes into an 8 x 8 output, 0 to 7, so the call
             // has to scale by one half.
             int32_t left = 0, top = 0, right = 15, bottom = 15;
             int32_t outLeft = 0, outTop = 0, outRight = 7, outBottom = 7;
             WalkImage out(8, 8, 3, color_space::kRGB);
             return f.kro().ReadImageRectScaled(f.Tiff(), &left, &top, &right, &bottom,
                                                f.D(&out.record), &outLeft, &outTop, &outRight,
                                                &outBottom, 0);
         }},
        {"ResampleImageFileToFile",
         [](W& f) {
             return f.kro().ResampleImageFileToFile(f.Tiff(), f.NewFile(".tif").c_str(), f.F(36));
         }},
        {"FilterImageFile",
         [](W& f) {
             return f.kro().FilterImageFile(f.Tiff(), f.NewFile(".tif").c_str(), 3, 0, 0, f.F(1));
         }},
        {"EvaluateInverseCurve",
         [](W& f) {
             float outputs[2] = {};
             return f.kro().EvaluateInverseCurve(f.A({0, 0.5f, 1}), f.A({0, 0.3f, 1}), 3,
                                                 f.A({0.2f, 0.7f}), outputs, 2);
         }},
        {"BuildCurvePoints",
         [](W& f) {
             std::vector<int32_t> points(2 * 256);
             int32_t count = 0;
             return f.kro().BuildCurvePoints(3, 3, f.A({0, 128, 255}), f.A({0, 100, 255}), 255,
                                             points.data(), &count, 0);
         }},
        {"BuildCurveTable",
         [](W& f) {
             const uint16_t input[3] = {0, 128, 255};
             // As long as the three input levels; the two curve arrays are the only slots besides,
             // six elements and so 18 bad calls.
             uint16_t output[3] = {};
             return f.kro().BuildCurveTable(3, 3, f.A({0, 128, 255}), f.A({0, 100, 255}), 3, input,
                                            output, 255, 255);
         }},
        {"UpdateCorrectionTable",
         [](W& f) {
             return f.kro().UpdateCorrectionTable("walk", "walk-out", f.A({1, 1, 1, 1}));
         },
         {},
         "the walk's root holds no negative table; the values are checked before the load"},
    };
    return rows;
}

// The operations a row must cover: those with a handle, a descriptor, a float or a float array
// they read.
std::set<std::string> WalkedOperations() {
    // Judged by the declared parameter text. \"float \" with its space finds a float passed by
    // value and \"const float*\" an array that is read, while a plain \"float*\" output matches
    // neither. Operations on an object with a variable list are taken by their handle kind, as the
    // parameters need not show it.
    std::set<std::string> names;
    for (const test::OperationRow& row : test::OperationRows())
        if (row.parameters.find("kroobject*") != std::string::npos ||
            row.parameters.find("ImageBufferDescriptor") != std::string::npos ||
            row.parameters.find("float ") != std::string::npos ||
            row.parameters.find("const float*") != std::string::npos ||
            row.handle.starts_with("VarObject"))
            names.insert(row.name);
    return names;
}

TEST(ArgumentWalkRows, EveryOperationWithAHandleADescriptorOrAFloatHasARow) {
    // A second row of the same name would vanish in the set and go unnoticed below, so each insert
    // is checked.
    std::set<std::string> rows;
    for (const Row& row : Rows())
        EXPECT_TRUE(rows.insert(row.name).second) << row.name << " twice";
    // Equality works both ways: it fails for an operation that has no row and for a row whose name
    // the table does not give or does not pick.
    EXPECT_EQ(rows, WalkedOperations());
}

// Reads like \"CreateBoxFilter, null handle in slot 0\". The index counts within one kind of slot,
// so a handle and a float of the same call can both be slot 0.
std::string Name(const Row& row, Bad bad, int32_t index) {
    return std::string(row.name) + ", " + kBadNames.at(bad) + " in slot " + std::to_string(index);
}

// Runs each row once with valid arguments to learn its slots, then once per slot and fault. A
// refusal must answer 1 and bring its own code; the faults a row lists under takes may succeed.
// The causes of the refusals are gathered on the way and judged at the end as a share of the
// whole.
TEST_F(ArgumentWalk, EveryBadArgumentIsRefusedWithACodeOfItsOwn) {
    int32_t cases = 0, refusals = 0;
    std::vector<std::string> unnamed;
    for (const Row& row : Rows()) {
        std::map<Slot, int32_t> slots;
        // With Bad::None the slot and index given here are ignored; the run is made for its answer
        // and for the counts it leaves in slots.
        const W::Answer valid = Call(row.run, Bad::None, Slot::Object, 0, &slots);
        if (valid.result != 0) {
            // The valid call may fail, since some operations find no file or data in this root,
            // but it must then have set a code itself.
            EXPECT_NE(valid.code, kEarlierCode) << row.name << ", the valid call";
            EXPECT_NE(valid.code, 0) << row.name << ", the valid call";
        }
        // A float refused is refused for being what it is: the call takes the finite value.
        if ((slots[Slot::Float] > 0 || slots[Slot::Element] > 0) && row.validFails == nullptr) {
            // Without this a row whose valid call fails for another reason would let all its bad
            // floats pass as refused.
            EXPECT_EQ(valid.result, 0) << row.name << ", the valid call: " << valid.code;
        }
        // The test for floats above may have added Float or Element with a count of 0; the index
        // loop then has no turns and no case is run.
        for (const auto& [slot, count] : slots)
            for (int32_t index = 0; index < count; ++index)
                for (const Bad bad : kBadOfSlot.at(slot)) {
                    ++cases;
                    const W::Answer answer = Call(row.run, bad, slot, index, nullptr);
                    if (answer.result != 0) {
                        // Applies to the faults under takes as well: such a call is free to
                        // succeed, but if it fails it must say why.
                        EXPECT_NE(answer.code, kEarlierCode) << Name(row, bad, index);
                        EXPECT_NE(answer.code, 0) << Name(row, bad, index);
                    }
                    // A number refused for not being finite says so, or names the argument.
                    if (answer.result != 0 && (slot == Slot::Float || slot == Slot::Element)) {
                        // Stricter than for handles and records, where a missing cause is only
                        // counted toward the limit below.
                        EXPECT_NE(answer.cause, Refusal::kUnnamed) << Name(row, bad, index);
                    }
                    if (!row.takes.contains(bad)) {
                        // Exactly 1, not just non-zero, so an operation that answers something
                        // else for a refusal fails here too.
                        EXPECT_EQ(answer.result, 1) << Name(row, bad, index);
                    }
                    if (answer.result != 0) {
                        ++refusals;
                        if (answer.cause == Refusal::kUnnamed)
                            unnamed.push_back(Name(row, bad, index));
                    }
                }
    }
    // A floor under the walk: if rows stopped marking their slots, the loops above would check
    // little and still pass.
    EXPECT_GT(cases, 400);
    RecordProperty("cases", cases);
    // A refusal names its cause (the refusal trace prints it): at most one in twenty of the
    // walk's may still name none.
    std::string list;
    for (const std::string& name : unnamed)
        list += "\n  " + name;
    // Multiplied out to stay in whole numbers: 400 refusals allow 20 without a cause (20 x 20 =
    // 400), and 21 fail. The 64-bit type keeps the product from overflowing.
    EXPECT_LE(20 * int64_t(unnamed.size()), int64_t(refusals))
        << unnamed.size() << " of " << refusals << " refusals name no cause:" << list;
    RecordProperty("refusals", refusals);
    RecordProperty("unnamed", int32_t(unnamed.size()));
}

// The keys a host can name: every `kKroKey... = 0x...` of the public headers.
std::vector<std::pair<std::string, uint32_t>> PublicKeys() {
    std::vector<std::pair<std::string, uint32_t>> keys;
    // The first group is the name, the second the number with its 0x. One match is taken per line,
    // so a second key on the same line would be missed.
    const std::regex row(R"((kKroKey\w+)\s*=\s*(0x[0-9a-fA-F]+))");
    for (const char* header : {"kro311/kro311.h", "kro311/kro311_names.h"}) {
        // Read from the source tree at run time, so a key added to the headers joins the test
        // without a change here.
        std::ifstream in(std::filesystem::path(KRO_TEST_SOURCE_DIR) / header);
        // A header that cannot be opened would otherwise only give fewer keys.
        EXPECT_TRUE(in) << header;
        std::string line;
        std::smatch match;
        while (std::getline(in, line))
            if (std::regex_search(line, match, row))
                keys.emplace_back(match[1], uint32_t(std::stoul(match[2], nullptr, 16)));
    }
    return keys;
}

// A list of the key and its count of values, each the same real.
template <size_t... I>
int32_t CreateWithReals(KROInstance& kro, uint32_t typeId, kroobject* into, uint32_t key,
                        double value, std::index_sequence<I...>) {
    // The indices serve only to repeat the value: a sequence of three gives the list key, v, v, v.
    // They go through the variable list as doubles.
    return kro311::Create(kro, typeId, into, key, ((void)I, value)...);
}
template <size_t... I>
int32_t SetWithReals(KROInstance& kro, kroobject* object, uint32_t key, double value,
                     std::index_sequence<I...>) {
    // The same expansion for an object that exists already.
    return kro311::SetAttributes(kro, object, key, ((void)I, value)...);
}
template <size_t... N>
int32_t WithReals(KROInstance& kro, uint32_t typeId, kroobject* into, kroobject* object,
                  uint32_t key, double value, std::index_sequence<N...>) {
    // Stays -1 if the key's count matches none of the lengths offered. That is neither success nor
    // refusal, so the caller's check for 1 fails.
    int32_t result = -1;
    // The length of a variable argument list is fixed at compile time, while the key's count is
    // known only at run time. The fold below therefore holds a call for each length and runs the
    // one that fits: a count of 3 runs at N = 2. With the sequence of 15 the callers pass, counts
    // from 1 to 15 are served.
    const auto count = size_t(KeyCount(key));
    ((count == N + 1
          ? (result = object != nullptr
                          ? SetWithReals(kro, object, key, value, std::make_index_sequence<N + 1>())
                          : CreateWithReals(kro, typeId, into, key, value,
                                            std::make_index_sequence<N + 1>()))
          : 0),
     ...);
    return result;
}

// Every real key a host can name, of every class, in a creation list and (on an object of its
// class) in a set list: NaN and the infinities answer 13 with kNotFinite, whatever key of the
// list carries them, and nothing is made.
TEST_F(ArgumentWalk, EveryRealKeyOfEveryClassRefusesWhatIsNotFinite) {
    // Class numbers that have a shared object to set keys on. A class not listed here has its keys
    // tried in a creation list only. The objects are made when first asked for.
    const std::map<uint32_t, std::function<kroobject*()>> objects = {
        {0xf, [&] { return Filter(); }},     {0x5, [&] { return Table(); }},
        {0xb, [&] { return Tag(); }},        {0x18, [&] { return Histogram(); }},
        {0x12, [&] { return Transform(); }}, {0x17, [&] { return Analysis(); }},
    };
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    int32_t creates = 0, sets = 0, pointed = 0;
    for (const auto& [name, key] : PublicKeys()) {
        const uint32_t type = KeyValueTypeOf(key);
        const uint32_t classNumber = KeyClass(key);
        // Leaves out keys whose value is not real, and those in the class of kKroTypeId, which has
        // no object type of its own to create here.
        if ((type != kValueFloat && type != kValueDouble) || classNumber == KeyClass(kKroTypeId))
            continue;
        const uint32_t typeId = ClassTypeId(classNumber);
        // How the class's lists carry the key: its reals themselves, or the address of one.
        const ValueSlots slots = ValueSlotsOfKey(key, ListKind::Values, typeId);
        // True only if the list carries the numbers themselves: at least one slot, all of them
        // doubles, with no type word in front and nothing the lookup could not tell. Otherwise the
        // reals of WithReals would land in slots of another kind.
        bool reals = slots.count > 0 && !slots.typeFollows && !slots.unknown;
        for (int32_t i = 0; i < slots.count; ++i)
            reals = reals && slots.kinds[i] == SlotKind::Double;
        // A single pointer slot that is not a counted array, so the address of one number is a
        // complete argument.
        const bool address =
            slots.count == 1 && slots.kinds[0] == SlotKind::Pointer && !KeyIsCountedArray(key);
        if (!reals && !address) continue;
        const auto object = objects.find(classNumber);
        for (const double value : bad) {
            // Narrowing keeps NaN and the infinities, so the key given by address gets the same
            // fault as the one given by value.
            float single = float(value);
            // A key given by the address of its real is read by its class's row alone: on a
            // creation that takes no such key, it is stepped over unread.
            if (reals) {
                kroobject made{};
                // Puts the earlier code in place, so the 13 checked below can only come from this
                // creation.
                Earlier();
                EXPECT_EQ(WithReals(kro(), typeId, &made, nullptr, key, value,
                                    std::make_index_sequence<15>()),
                          1)
                    << name << " " << value;
                EXPECT_EQ(LastError(), kKroErrorBadArgument) << name << " " << value;
                EXPECT_EQ(LastCause(), Refusal::kNotFinite) << name << " " << value;
                // A refused creation must leave the handle empty; if it does not, the object is
                // destroyed below so that the failure does not also leak it.
                EXPECT_EQ(made.typeId, 0u) << name;
                if (made.typeId != 0 && made.context != nullptr) kro_->DestroyObject(&made);
                ++creates;
            }
            // Counts the runs by address, three per key, for the report only: no limit is set on
            // it.
            pointed += address ? 1 : 0;
            if (object == objects.end()) continue;
            // Fetched before Earlier, because the first request for it makes the object.
            kroobject* target = object->second();
            Earlier();
            // The same object takes all the bad values of its class in turn, as each of these sets
            // is to be refused.
            const int32_t set = reals ? WithReals(kro(), typeId, nullptr, target, key, value,
                                                  std::make_index_sequence<15>())
                                      : kro311::SetAttributes(kro(), target, key, &single);
            EXPECT_EQ(set, 1) << name << " set " << value;
            EXPECT_EQ(LastError(), kKroErrorBadArgument) << name << " set " << value;
            EXPECT_EQ(LastCause(), Refusal::kNotFinite) << name << " set " << value;
            ++sets;
        }
    }
    // Floors against an empty run: if the pattern no longer matched the headers, no key would be
    // tried and the loop would pass. One key adds up to three to each count, one per bad value.
    EXPECT_GT(creates, 30);
    EXPECT_GT(sets, 10);
    RecordProperty("creates", creates);
    RecordProperty("sets", sets);
    RecordProperty("pointed", pointed);
}

} // namespace kro::argument_walk

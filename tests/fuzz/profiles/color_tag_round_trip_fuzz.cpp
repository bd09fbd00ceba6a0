// A colour tag that loads is saved whole or refused: the input is loaded as a tag file, saved in
// every form (the tag-file modes, the whole object file, the object file of records, text and
// the ICC profile), and each save that answers 0 loads back to a tag of the same class and
// device space with the same colours, to the bit from every binary form and the profile (which
// carries the tag), within the six decimals of the text form; a binary form's reload holds the
// same members, field by field. Anything else aborts.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/kro311.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "tests/fuzz/fuzz_session.h"

namespace {

namespace cs = kro::color_space;

kro::fuzz::Session& TheSession() {
    static kro::fuzz::Session session("kro-color-tag-round-trip-fuzz");
    static const bool opened = kro311::Create(*session.kro) == 0;
    (void)opened;
    return session;
}

enum class Form { Mode0, Mode5, Whole, Records, Text, Profile };
constexpr Form kForms[] = {Form::Mode0,   Form::Mode5, Form::Whole,
                           Form::Records, Form::Text,  Form::Profile};
// The text form keeps six decimals; colours of a few hundred units then differ in the fourth.
constexpr float kTextTolerance = 0.05f;

[[noreturn]] void Fail(const char* what, Form form) {
    std::fprintf(stderr, "round trip through form %d: %s\n", int(form), what);
    std::abort();
}

// The tag's colours in both directions on a small grid; NaN for a direction it lacks or a
// colour it refuses.
std::vector<float> Colours(kroobject* tag) {
    std::vector<float> colours;
    kro::ColorTagData* d = kro::ColorTagDataOf(tag);
    const uint32_t device = d->signalSpace;
    const int32_t channels = std::min(kro::ChannelCountOfSpace(device), 4);
    auto evaluate = [&](uint32_t code, uint32_t in, const float* values, uint32_t out) {
        float work[kro::kColorTagResultFloats] = {values[0], values[1], values[2], values[3]};
        float result[kro::kColorTagResultFloats] = {};
        const int32_t answer = kro::RunEntry(
            tag->context, [&] { kro::EvaluateColorTag(tag, code, in, work, out, result); });
        if (answer != 0)
            for (float& r : result)
                r = std::nanf("");
        colours.insert(colours.end(), result, result + 4);
    };
    const uint32_t forward = kro::direction_code::kPhotoGraphic | kro::direction_code::kSignal2Pcs;
    const uint32_t back = kro::direction_code::kPhotoGraphic | kro::direction_code::kPcs2Signal;
    if (device != cs::kColorName && channels > 0 && kro::ColorTagEvaluates(d, forward)) {
        kro::VisitCoarseDeviceGrid(
            channels, [&](const float* values) { evaluate(forward, device, values, cs::kLab); });
    }
    if (kro::ColorTagEvaluates(d, back))
        for (float l : {10.0f, 50.0f, 90.0f})
            for (float a : {-60.0f, 60.0f}) {
                const float lab[4] = {l, a, -a, 0};
                evaluate(back, cs::kLab, lab, device);
            }
    return colours;
}

// Which of the tag's members it holds, field by field: a binary save that answers 0 writes every
// one, and its reload places each where it was. The profile (built again by a reload that was
// written without it) and a device model kept in memory only are left aside.
std::vector<bool> HeldMembers(kroobject* tag) {
    kro::ColorTagData* d = kro::ColorTagDataOf(tag);
    std::vector<bool> held;
    auto add = [&](const kroobject& h) { held.push_back(h.typeId != 0); };
    for (const kroobject& h : d->measurements)
        add(h);
    for (const kroobject* h : {&d->parameterList, &d->inkPerHueCost, &d->inkPerChromaCost,
                               &d->chromaticities, &d->buildParameters, &d->inkList})
        add(*h);
    if (d->forwardModel.write != nullptr) add(d->forwardModel);
    for (const auto& bank : d->curveBanks)
        for (const kroobject& h : bank)
            add(h);
    for (const kro::TransformSet* set : {&d->pcs2Signal, &d->signal2Pcs, &d->pcs2Pcs})
        for (const kroobject* h : {&set->inputCurves, &set->matrix, &set->grid, &set->outputCurves})
            add(*h);
    for (const kroobject& h : d->preVariants)
        add(h);
    for (const kroobject& h : d->postVariants)
        add(h);
    return held;
}

int32_t Save(KROInstance& kro, kroobject* tag, Form form, const std::string& path) {
    switch (form) {
    case Form::Mode0:
        return kro.SaveObjectAs(tag, 0, path.c_str());
    case Form::Mode5:
        return kro.SaveObjectAs(tag, 5, path.c_str());
    case Form::Profile:
        return kro.SaveObjectAs(tag, 3, path.c_str());
    case Form::Whole:
        return kro311::SaveObject(kro, tag, kKroKeyFileName, path.c_str(), kKroKeyFileForm,
                                  kKroFormBinary, kKroKeyWholeFile, 1);
    case Form::Records:
        return kro311::SaveObject(kro, tag, kKroKeyFileName, path.c_str(), kKroKeyFileForm,
                                  kKroFormBinary);
    case Form::Text:
        break;
    }
    return kro311::SaveObject(kro, tag, kKroKeyFileName, path.c_str(), kKroKeyFileForm,
                              kKroFormText);
}

int32_t Load(KROInstance& kro, kroobject* back, Form form, const std::string& path) {
    switch (form) {
    case Form::Profile:
        return kro.LoadColorTag(3, path.c_str(), back);
    case Form::Records:
        return kro311::LoadObject(kro, back, kKroKeyFileName, path.c_str(), kKroKeyFileForm,
                                  kKroFormBinary);
    case Form::Text:
        return kro311::LoadObject(kro, back, kKroKeyFileName, path.c_str(), kKroKeyFileForm,
                                  kKroFormText);
    default:
        return kro.LoadColorTag(0, path.c_str(), back);
    }
}

bool Same(float a, float b, float tolerance) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) == std::isnan(b);
    // An infinite colour (a damaged matrix overflows) is the same when it comes back as itself;
    // the difference of two infinities is no number.
    if (a == b) return true;
    return tolerance == 0 ? a == b : std::fabs(a - b) <= tolerance * (1 + std::fabs(a));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kro::fuzz::Session& s = TheSession();
    if (!s.WriteInput(data, size)) return 0;
    KROInstance& kro = *s.kro;
    kroobject tag{};
    if (kro.LoadColorTag(0, s.file.c_str(), &tag) != 0 || tag.data == nullptr) {
        if (tag.typeId != 0) kro.DestroyObject(&tag);
        return 0;
    }
    const kro::ColorTagData* d = kro::ColorTagDataOf(&tag);
    const uint32_t deviceClass = d->deviceClass, space = d->signalSpace;
    // A tag of no class describes nothing any save could keep: the load refuses it.
    if (deviceClass == 0) Fail("a tag of no class loaded", Form::Mode0);
    const std::vector<float> want = Colours(&tag);
    for (Form form : kForms) {
        const std::string path = s.folder + (form == Form::Profile ? "/again.icc" : "/again.tag");
        std::remove(path.c_str());
        if (Save(kro, &tag, form, path) != 0) continue;
        kroobject back{};
        if (Load(kro, &back, form, path) != 0 || back.data == nullptr)
            Fail("a save answered 0 and its file does not load", form);
        const kro::ColorTagData* b = kro::ColorTagDataOf(&back);
        if (b->deviceClass != deviceClass) Fail("another class", form);
        if (b->signalSpace != space) Fail("another device space", form);
        const bool binary = form != Form::Text && form != Form::Profile;
        if (binary && HeldMembers(&back) != HeldMembers(&tag)) Fail("other members", form);
        const std::vector<float> got = Colours(&back);
        if (got.size() != want.size()) Fail("another set of directions", form);
        const float tolerance = form == Form::Text ? kTextTolerance : 0.0f;
        for (size_t i = 0; i < want.size(); ++i)
            if (!Same(want[i], got[i], tolerance)) Fail("other colours", form);
        kro.DestroyObject(&back);
    }
    kro.DestroyObject(&tag);
    return 0;
}

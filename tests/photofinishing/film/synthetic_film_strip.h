// Synthetic film frames with known exposure: a scene of a grey wedge and coloured patches
// photographed on a film that follows the default reference points, every slot with a zone of
// film base in its rebate (zone 0). Frames are 496 values per channel, element 16 x slot + zone.
#ifndef KRO311_TESTS_PHOTOFINISHING_FILM_SYNTHETIC_FILM_STRIP_H
#define KRO311_TESTS_PHOTOFINISHING_FILM_SYNTHETIC_FILM_STRIP_H

#include <cstdint>
#include <vector>

namespace kro::test {

struct FilmFrames {
    std::vector<int16_t> ch1, ch2, ch3;
};

// The film's grey at exposure position t (0 .. 3): linear between the four reference points.
inline void FilmGrey(double t, int32_t* ch3, int32_t* ch2, int32_t* ch1) {
    static constexpr int32_t kCh3[] = {845, 1275, 1729, 2540};
    static constexpr int32_t kCh2[] = {693, 1033, 1438, 2248};
    static constexpr int32_t kCh1[] = {361, 731, 1167, 2007};
    const int32_t i = t >= 3 ? 2 : t <= 0 ? 0 : static_cast<int32_t>(t);
    const double f = t - i;
    *ch3 = static_cast<int32_t>(kCh3[i] + f * (kCh3[i + 1] - kCh3[i]));
    *ch2 = static_cast<int32_t>(kCh2[i] + f * (kCh2[i + 1] - kCh2[i]));
    *ch1 = static_cast<int32_t>(kCh1[i] + f * (kCh1[i + 1] - kCh1[i]));
}

struct FrameScene {
    int32_t offset = 0;  // density added to every channel of the scene (not the base)
    bool patches = true; // coloured patches over the wedge
};

// Appends one frame: zone 0 of every slot film base, zones 1 .. 15 a wedge rising with zone
// and slot, patches of red and of blue in two blocks of the frame.
inline void AppendFrame(FilmFrames& frames, const FrameScene& scene) {
    for (int32_t slot = 0; slot < 31; ++slot)
        for (int32_t zone = 0; zone < 16; ++zone) {
            int32_t c3 = 0, c2 = 0, c1 = 0;
            FilmGrey(zone == 0 ? 0.0 : 1.0 + 1.8 * ((zone - 1) + slot % 8) / 21.0, &c3, &c2, &c1);
            if (zone != 0) {
                c3 += scene.offset;
                c2 += scene.offset;
                c1 += scene.offset;
                if (scene.patches && slot >= 9 && slot <= 13 && zone >= 4 && zone <= 7) {
                    c3 += 300;
                    c1 -= 200;
                }
                if (scene.patches && slot >= 18 && slot <= 22 && zone >= 9 && zone <= 12) {
                    c1 += 300;
                    c3 -= 150;
                }
            }
            frames.ch3.push_back(static_cast<int16_t>(c3));
            frames.ch2.push_back(static_cast<int16_t>(c2));
            frames.ch1.push_back(static_cast<int16_t>(c1));
        }
}

inline FilmFrames MakeFilmOrder(const std::vector<FrameScene>& scenes) {
    FilmFrames frames;
    for (const FrameScene& scene : scenes)
        AppendFrame(frames, scene);
    return frames;
}

} // namespace kro::test

#endif

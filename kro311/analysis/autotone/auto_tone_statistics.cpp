// The statistics of the analysed 8-bit copy: shares and texture per sixteenth of the tone
// range, and for colour copies chroma and lightness levels, the hue nodes of bright
// near-neutral colours, the highlight colour cast and the cell grid.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "kro311/analysis/autotone/auto_tone.h"
#include "kro311/analysis/autotone/tone_clusters.h"
#include "kro311/transform/luts/lut_set.h"
#include "kro311/transform/selective/hls252.h"
#include "kro311/transform/transform.h"

namespace kro {

namespace {

using Histogram256 = int32_t[256];

// Near-neutral bright pixels feed the hue nodes.
constexpr int32_t kNeutralChroma = 25;
constexpr int32_t kNeutralLightness = 100;
// Texture: neighbours 3 and 12 pixels away; a difference above 32 is an edge, not texture.
constexpr int32_t kTextureNear = 3;
constexpr int32_t kTextureFar = 12;
constexpr int32_t kTextureEdge = 32;
constexpr int32_t kNarrowCopy = 32; // below it the texture is taken as uniform
constexpr int32_t kUniformTexture = 64;
constexpr int32_t kBrightMargin = 30; // bright: lightness above the top level minus this
constexpr int32_t kDarkMargin = 10;   // dark: lightness below the bottom level plus this

struct Hcl {
    int32_t hue;
    int32_t chroma;
    int32_t lightness;
};

// For a colour copy the first pass fills n, e, chroma, lightness and greyHue; the bright and dark
// histograms need the lightness levels derived from it and so wait for the second.
struct WorkHistograms {
    Histogram256 h[3];
    Histogram256 n; // samples per green value
    Histogram256 e; // texture per green value
    Histogram256 chroma;
    Histogram256 lightness;
    Histogram256 greyHue;
    Histogram256 brightChroma;
    Histogram256 brightHue;
    Histogram256 darkChroma;
    Histogram256 darkHue;
};

int32_t SumBins(const int32_t* h, int32_t a, int32_t b) {
    int32_t sum = 0;
    for (int32_t i = a; i < b; ++i)
        sum += h[i];
    return sum;
}

// Accumulates upwards until at least t samples are reached. A t of 0 is met at once and gives
// level 0 even if that bin is empty; a t above the total gives n.
int32_t FirstLevelFromBottom(const int32_t* h, int32_t n, int32_t t) {
    int32_t sum = 0;
    for (int32_t i = 0; i < n; ++i)
        if ((sum += h[i]) >= t) return i;
    return n;
}

int32_t FirstLevelFromTop(const int32_t* h, int32_t n, int32_t t) {
    int32_t sum = 0;
    for (int32_t i = n - 1; i >= 0; --i)
        if ((sum += h[i]) >= t) return i;
    return -1;
}

int32_t HistogramMean(const int32_t* h, int32_t n) {
    int64_t total = 0, weighted = 0;
    for (int32_t i = 0; i < n; ++i) {
        total += h[i];
        weighted += int64_t(i) * h[i];
    }
    return total == 0 ? 0 : int32_t(weighted / total);
}

int32_t HistogramMedian(const int32_t* h, int32_t n) {
    const int32_t half = SumBins(h, 0, n) / 2;
    // With fewer than two samples half is 0, which the search would answer with level 0, so -1
    // marks that there is no median.
    if (half < 1) return -1;
    return FirstLevelFromBottom(h, n, half);
}

// Sector 0 wraps around red: hues 231..251 and 0..20.
int32_t SectorSum(const int32_t* h, int32_t sector) {
    if (sector == 0) return SumBins(h, 231, 252) + SumBins(h, 0, 21);
    return SumBins(h, 42 * sector - 21, 42 * sector + 21);
}

int32_t DominantHue(const int32_t* h) {
    const int32_t total = SumBins(h, 0, 256);
    if (total < 1) return kHls252NoHue;
    int32_t best = 0, sector = -1;
    for (int32_t k = 0; k < kHueSectors; ++k) {
        // Shares are whole percents and only a strictly larger one wins, so the lower sector is
        // kept on a tie. If every share is 0 the answer is no hue.
        const int32_t share = SectorSum(h, k) * 100 / total;
        if (share > best) {
            best = share;
            sector = k;
        }
    }
    if (sector < 0) return kHls252NoHue;
    if (sector >= 1) return HistogramMean(h + 42 * sector - 21, 42) + 42 * sector - 21;
    // Plain averaging would place hues 5 and 245 near 125, so the upper part counts as negative
    // offsets, with 251 as 0 and 231 as -20. Ten samples at hue 4 and thirty at 241 give (40 -
    // 300) / 40 = -6, hence 246.
    int64_t up = 0, down = 0;
    for (int32_t i = 0; i <= 20; ++i) {
        up += int64_t(i) * h[i];
        down += int64_t(i) * h[251 - i];
    }
    // The divisor is not 0 here: sector 0 was chosen for a share above 0.
    const int32_t v = int32_t((up - down) / SectorSum(h, 0));
    return v < 0 ? v + 252 : v;
}

// Writes nothing for an empty histogram; false then.
bool HueSectorShares(const int32_t* h, int32_t shares[7]) {
    const int32_t total = SumBins(h, 0, 256);
    if (total == 0) return false;
    for (int32_t k = 0; k < kHueSectors; ++k)
        shares[k] = SectorSum(h, k) * 100 / total;
    shares[6] = h[kHls252NoHue] * 100 / total;
    return true;
}

// Works in place, so h[i - 1] is already smoothed when it is used and part of a peak carries
// upwards: 0, 16, 0, 0 becomes 0, 8, 2, 0. The first and last bins keep their values.
void SmoothHistogram121(int32_t* h, int32_t n) {
    for (int32_t i = 1; i < n - 1; ++i)
        h[i] = (h[i - 1] + 2 * h[i] + h[i + 1]) / 4;
}

// The index of the highest entry of a..b (a later one only when strictly higher).
int32_t ArgMaxIn(const int32_t* h, int32_t a, int32_t b) {
    int32_t at = a;
    for (int32_t i = a + 1; i <= b; ++i)
        if (h[i] > h[at]) at = i;
    return at;
}

int32_t PeakHueOfSector(const int32_t* h, int32_t s) {
    if (s >= kHueSectors) return kHls252NoHue;
    if (s >= 1) return ArgMaxIn(h, 42 * s - 21, 42 * s + 20);
    const int32_t low = ArgMaxIn(h, 0, 20), high = ArgMaxIn(h, 231, 251);
    return h[high] > h[low] ? high : low;
}

// The copy's line as 8-bit triples (a single channel copy repeats it), inverted back for a
// subtractive copy.
void ReadCopyLine(const ImageBufferDescriptor& copy, int32_t line, uint8_t* rgb) {
    // All three samples come from the first channel's data at a step of channels, so a colour copy
    // must hold its channels interleaved, one byte each.
    const int32_t channels = copy.channelCount;
    const uint8_t* in = copy.channel[0].data + int64_t(line) * copy.channel[0].lineStride;
    const uint8_t invert = copy.subtractive != 0 ? 0xff : 0;
    for (int32_t x = 0; x < copy.regionWidth; ++x)
        for (int32_t c = 0; c < 3; ++c)
            rgb[3 * x + c] = uint8_t(in[x * channels + (channels == 3 ? c : 0)] ^ invert);
}

// The texture of one line from its green (or only) samples.
void AddLineTexture(const uint8_t* rgb, int32_t w, WorkHistograms& work) {
    if (w < kNarrowCopy) {
        std::fill(std::begin(work.n), std::end(work.n), 1);
        std::fill(std::begin(work.e), std::end(work.e), kUniformTexture);
        return;
    }
    for (int32_t p = kTextureFar; p <= w - kTextureFar - 1; ++p) {
        const int32_t g = rgb[3 * p + 1];
        int32_t e = 0;
        for (int32_t offset : {kTextureFar, kTextureNear, -kTextureFar, -kTextureNear}) {
            // An edge neighbour adds nothing, yet the later division is still by four: differences
            // 8, 4, 40 and 4 give 16 and then 4.
            const int32_t d = std::abs(g - rgb[3 * (p + offset) + 1]);
            if (d <= kTextureEdge) e += d;
        }
        ++work.n[g];
        work.e[g] += e;
    }
}

// Texture means per sixteenth (B) and per quarter of the darkest sixteenth (C).
void SummarizeTexture(ToneAnalysis& analysis, WorkHistograms& work) {
    // Turns sums over four neighbours into means. It changes the histogram itself, so this may run
    // only once per analysis.
    for (int32_t& e : work.e)
        e /= 4;
    for (int32_t k = 0; k < kSixteenths; ++k) {
        int32_t b = SumBins(work.e, 16 * k, 16 * k + 16);
        const int32_t n = SumBins(work.n, 16 * k, 16 * k + 16);
        // Detail is in tenths of a level per sample: texture 240 over 80 samples gives 30. With
        // fewer than 10 samples the value counts half.
        if (n > 0) b = b * 10 / n;
        if (n < 10) b /= 2;
        analysis.sixteenthDetail[k] = b;
    }
    for (int32_t j = 0; j < 4; ++j) {
        int32_t c = SumBins(work.e, 4 * j, 4 * j + 4);
        const int32_t n = SumBins(work.n, 4 * j, 4 * j + 4);
        if (n > 0) c = c * 10 / n;
        analysis.shadowQuarterDetail[j] = c;
    }
}

// H_c from the resampled channel histograms: entry by entry, or through the stretch's 8-bit
// table when the copy was stretched. Entry 0 is left out for colour copies.
void FillCopyHistograms(AutoToneRecord& record, WorkHistograms& work, int32_t channels) {
    // Stays null for an unstretched copy, which selects the plain index below; otherwise it
    // borrows from the rendered set.
    const uint8_t* lut = nullptr;
    if ((record.options & kAutoToneStretch) != 0) {
        kroobject* set = &record.densityLut.handle;
        RenderLutSet(set, 8, 8, 0);
        lut = TransformDataOf(set)->lut.rendering->bytes.data();
    }
    const int32_t first = channels == 3 ? 1 : 0;
    for (int32_t c = 0; c < channels; ++c)
        for (int32_t i = first; i < 256; ++i) {
            const int32_t entry = record.toneStatistics.channelHistogram[c][i];
            work.h[c][lut != nullptr ? lut[i] : i] += entry;
        }
}

// A and D: per mille of the samples per sixteenth and per quarter of the darkest sixteenth,
// the largest over the channels.
void FillShares(ToneAnalysis& analysis, const WorkHistograms& work, int32_t channels,
                int32_t total) {
    // The product with 1000 needs 64 bits above about 2.1 million samples. As the largest channel
    // is taken each time, the shares can add up to more than 1000.
    for (int32_t k = 0; k < kSixteenths; ++k) {
        int32_t share = 0;
        for (int32_t c = 0; c < channels; ++c)
            share = std::max(
                share, int32_t(int64_t(SumBins(work.h[c], 16 * k, 16 * k + 16)) * 1000 / total));
        analysis.sixteenthShare[k] = share;
    }
    for (int32_t j = 0; j < 4; ++j) {
        int32_t share = 0;
        for (int32_t c = 0; c < channels; ++c)
            share = std::max(share,
                             int32_t(int64_t(SumBins(work.h[c], 4 * j, 4 * j + 4)) * 1000 / total));
        analysis.shadowQuarterShare[j] = share;
    }
}

int32_t ChannelTotal(const ToneStatistics& levels, int32_t c) {
    return std::max(SumBins(levels.channelHistogram[c], 0, 256), 1);
}

// Walks the copy's pixels line by line with their cell and quadrant in the 32 x 32 grid.
template <class Visit>
void WalkCopyCells(const ImageBufferDescriptor& copy, std::vector<uint8_t>& rgb, Visit&& visit) {
    // The last column and row take the remainder: at width 100 the cells are 3 wide and the last
    // holds 7. Below 32 pixels cellW is 0, so each pixel moves on to the next column.
    const int32_t w = copy.regionWidth, h = copy.regionHeight;
    const int32_t cellW = w / kToneGridSide, cellH = std::max(h / kToneGridSide, 1);
    int32_t row = 0, linesInRow = 0;
    for (int32_t y = 0; y < h; ++y) {
        ReadCopyLine(copy, y, rgb.data());
        int32_t column = 0, pixelsInColumn = 0;
        for (int32_t x = 0; x < w; ++x) {
            const Hls252 hls = RgbToHls252(rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2]);
            // Bit 0 is the right half and bit 1 the lower half. The extra pixels of the last
            // column and row all fall in the right or lower half.
            const int32_t quadrant =
                (pixelsInColumn >= cellW / 2 ? 1 : 0) + (linesInRow >= cellH / 2 ? 2 : 0);
            visit(row * kToneGridSide + column, quadrant,
                  Hcl{hls.hue, hls.saturation, hls.lightness});
            if (++pixelsInColumn >= cellW && column < kToneGridSide - 1) {
                ++column;
                pixelsInColumn = 0;
            }
        }
        visit.line(rgb.data(), w);
        if (++linesInRow >= cellH && row < kToneGridSide - 1) {
            ++row;
            linesInRow = 0;
        }
    }
}

struct FirstPass {
    AutoToneRecord& record;
    WorkHistograms& work;
    void operator()(int32_t cell, int32_t quadrant, const Hcl& p) {
        AddPixelToCell(record.cells[cell], p.hue, p.chroma, p.lightness, quadrant);
        ++work.chroma[p.chroma];
        ++work.lightness[p.lightness];
        if (p.chroma < kNeutralChroma && p.lightness > kNeutralLightness) ++work.greyHue[p.hue];
    }
    void line(const uint8_t* rgb, int32_t w) { AddLineTexture(rgb, w, work); }
};

struct HueNodeSums {
    int32_t chroma = 0;
    int32_t lightness = 0;
    int32_t count = 0;
};

// Needs the first pass finished: the two lightness levels, the node hues and the cells' mean skin
// hues all come from it.
struct SecondPass {
    AutoToneRecord& record;
    WorkHistograms& work;
    HueNodeSums* sums;
    int32_t lightLow;
    int32_t lightHigh;
    void operator()(int32_t cell, int32_t, const Hcl& p) {
        if (p.lightness > lightHigh - kBrightMargin) {
            ++work.brightChroma[p.chroma];
            ++work.brightHue[p.hue];
        }
        if (p.lightness < lightLow + kDarkMargin) {
            ++work.darkChroma[p.chroma];
            ++work.darkHue[p.hue];
        }
        // Only pixels exactly at a node's hue count. An unused node has hue -1 and matches
        // nothing, and as nodes lie in separate sectors one match ends the search.
        if (p.chroma < kNeutralChroma && p.lightness > kNeutralLightness)
            for (int32_t i = 0; i < kHueSectors; ++i)
                if (record.analysis.hueNodes[i].hue == p.hue) {
                    sums[i].chroma += p.chroma;
                    sums[i].lightness += p.lightness;
                    ++sums[i].count;
                    break;
                }
        AddPixelHueVariance(record.cells[cell], p.hue, p.chroma, p.lightness);
    }
    void line(const uint8_t*, int32_t) {}
};

// The hue nodes: the peak hue of each sector holding at least a quarter of the largest
// sector's share of bright near-neutral pixels. None when there are no such pixels.
void ChooseHueNodes(ToneAnalysis& analysis, WorkHistograms& work) {
    // Hue -1 marks an unused node, and the reset comes before the early return so that no nodes of
    // an earlier copy remain.
    for (HueNode& node : analysis.hueNodes)
        node = {-1, 0, 0};
    SmoothHistogram121(work.greyHue, 256);
    int32_t shares[7] = {};
    if (!HueSectorShares(work.greyHue, shares)) return;
    // The maximum includes the no-hue share, so many hueless pixels raise the bar: with a largest
    // share of 60 a sector needs 15.
    const int32_t maxShare = *std::max_element(shares, shares + 7);
    for (int32_t i = 0; i < kHueSectors; ++i)
        if (shares[i] >= maxShare / 4) analysis.hueNodes[i].hue = PeakHueOfSector(work.greyHue, i);
}

// Reads the colour cast from the bright and the dark pixels' mean chroma and dominant hues.
void MeasureColourCast(ToneAnalysis& analysis, const WorkHistograms& work, int32_t lightHigh) {
    const int32_t bcm = HistogramMean(work.brightChroma, 256);
    const int32_t hb = DominantHue(work.brightHue);
    const int32_t dcm = HistogramMean(work.darkChroma, 256);
    const int32_t hd = DominantHue(work.darkHue);
    // With nearly neutral highlights only the strength is set; castHue and castRatios keep their
    // former values, so castStrength must be tested before they are read.
    if (bcm <= 10) {
        analysis.castStrength = 0;
        return;
    }
    // Hue distance on the circle of 252 steps: hues 10 and 240 are 230 apart directly but 22
    // around.
    int32_t d = std::abs(hb - hd);
    if (d > 126) d = 252 - d;
    analysis.castHue = hb;
    // Agreement of the bright and dark hues: 100 for the same hue, 50 at distance 63, 0 for
    // opposite ones. Almost neutral shadows then weaken it in proportion, dark chroma 5 halving
    // it.
    int32_t s = (126 - d) * 100 / 126;
    if (dcm < 10) s = dcm * s / 10;
    // Beyond chroma 35 the strength fades, at 49 to 60 percent of its value; up to 35 it is at
    // least 50 before the hue test below.
    if (bcm > 35)
        s = (70 - bcm) * s / 35;
    else if (s < 50)
        s = 50;
    if (hb >= 5 && hb <= 30) {
        // At hue 17 the strength drops to 0 and it rises with the distance from there, half of it
        // remaining at hue 11 or 23.
        const int32_t f = hb <= 17 ? 17 - hb : hb - 17;
        s = s * (f * 100 / 12) / 100;
    }
    const double a = bcm * 1.5;
    // The conversion takes bytes.
    const int32_t x = std::clamp(int32_t((100 - s) * a / 100), 0, 255);
    const int32_t y = std::min(int32_t(a), 255);
    const int32_t light = std::clamp(lightHigh, 0, 255);
    const Rgb8 reference = Hls252ToRgb(hb, y, light);
    const Rgb8 reduced = Hls252ToRgb(hb, x, light);
    const int32_t r0[3] = {std::max(reference.r, 1), std::max(reference.g, 1),
                           std::max(reference.b, 1)};
    const int32_t r1[3] = {reduced.r, reduced.g, reduced.b};
    int32_t q[3], qmax = 1;
    for (int32_t c = 0; c < 3; ++c) {
        // Channel ratios of the reduced to the full colour, then scaled so that the largest is
        // 100: (190, 180, 170) over (200, 180, 160) gives 95, 100, 106 and then 89, 94, 100.
        q[c] = r1[c] * 100 / r0[c];
        qmax = std::max(qmax, q[c]);
    }
    for (int32_t c = 0; c < 3; ++c)
        analysis.castRatios[c] = q[c] * 100 / qmax;
    analysis.castStrength = s;
}

} // namespace

void ColourStatistics(AutoToneRecord& record, const ImageBufferDescriptor& copy) {
    ToneAnalysis& analysis = record.analysis;
    const int32_t w = copy.regionWidth, h = copy.regionHeight;
    const int32_t npix = std::max(w * h, 1);
    // Half a percent of the pixels, 300 of 60000. Under 200 pixels it is 0 and the two lightness
    // levels become 0 and 255.
    const auto t05 = int32_t(npix * 0.5 / 100);
    for (CellRecord& cell : record.cells)
        ClearCellStatistics(cell);
    auto work = std::make_unique<WorkHistograms>();
    std::memset(work.get(), 0, sizeof *work);
    // The total of channel 1 serves all three channels and still includes entry 0, which the
    // shares leave out.
    const int32_t total1 = ChannelTotal(record.toneStatistics, 1);
    FillCopyHistograms(record, *work, 3);
    FillShares(analysis, *work, 3, total1);

    std::vector<uint8_t> rgb(size_t(w) * 3);
    WalkCopyCells(copy, rgb, FirstPass{record, *work});
    analysis.medianChroma = HistogramMedian(work->chroma, 256);
    const int32_t lightLow = FirstLevelFromBottom(work->lightness, 256, t05);
    const int32_t lightHigh = FirstLevelFromTop(work->lightness, 256, t05);
    // Must come between the passes, since the second one gathers chroma and lightness only at the
    // hues chosen here.
    ChooseHueNodes(analysis, *work);
    SummarizeTexture(analysis, *work);
    // Turns the hue sums into means, which the second pass measures distances from.
    for (CellRecord& cell : record.cells)
        FinishCellStatistics(cell);

    HueNodeSums sums[kHueSectors];
    WalkCopyCells(copy, rgb, SecondPass{record, *work, sums, lightLow, lightHigh});
    for (int32_t i = 0; i < kHueSectors; ++i)
        if (sums[i].count > 0) {
            analysis.hueNodes[i].chroma = sums[i].chroma / sums[i].count;
            analysis.hueNodes[i].lightness = sums[i].lightness / sums[i].count;
        }
    FinishCellHueVariance(record.cells, kToneCells);
    MeasureColourCast(analysis, *work, lightHigh);
    // Comes last because judging the skin regions reads the finished cell scores and hue
    // variances.
    if ((record.options & kAutoToneSkin) != 0) AnalyzeToneClusters(record);
}

// A single walk over the lines is enough for one channel; the cells, hue nodes and cast stay
// untouched.
void GreyStatistics(AutoToneRecord& record, const ImageBufferDescriptor& copy) {
    ToneAnalysis& analysis = record.analysis;
    auto work = std::make_unique<WorkHistograms>();
    std::memset(work.get(), 0, sizeof *work);
    FillCopyHistograms(record, *work, 1);
    FillShares(analysis, *work, 1, ChannelTotal(record.toneStatistics, 0));
    std::vector<uint8_t> rgb(size_t(copy.regionWidth) * 3);
    for (int32_t y = 0; y < copy.regionHeight; ++y) {
        ReadCopyLine(copy, y, rgb.data());
        AddLineTexture(rgb.data(), copy.regionWidth, *work);
    }
    SummarizeTexture(analysis, *work);
    // Weights the darkest sixteenth by half as much again, cut to a whole number: 15 becomes 22.
    analysis.sixteenthDetail[0] = int32_t(1.5 * analysis.sixteenthDetail[0]);
}

} // namespace kro

// Clusters of grid cells: the element operations, bounds and fill, the judgement of a skin
// region, the splitting of a selection into connected regions, and the skin summary the tone
// curve reads. The limit messages go to standard output, as the host's logs expect.
#include "kro311/analysis/autotone/tone_clusters.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kro311/analysis/autotone/auto_tone.h"

namespace kro {

namespace {

constexpr int32_t kSkinSelectPercent = 50;
constexpr int32_t kThresholdSkinPercent = 65;
constexpr int32_t kThresholdSkinScore = 30;
constexpr int32_t kThresholdThird = 40;
constexpr int32_t kBadGradient = 4;     // skin percent per half cell across a border
constexpr int32_t kLargeCluster = 51;   // from here a region needs the higher score
constexpr int32_t kMaxHueVariance = 51; // a region's mean squared hue distance below this
constexpr int32_t kRefineRange = 31;    // refining drops cells of this quadrant range
constexpr int32_t kNoMinLightness = 65536;

void PrintClusterMessage(const char* text) {
    std::fputs(text, stdout);
}

// Bounds hold the first column, first row, width and height, in that order.
int32_t LastRow(const Cluster& c) {
    return c.bounds[1] + c.bounds[3] - 1;
}

const CellRecord& CellOf(const Cluster& cluster, int32_t index) {
    return cluster.cellBase[index];
}

// The neighbour in the grid, or -1 outside it: a cell at a side has no neighbour beyond it.
int32_t GridNeighbour(const Cluster& cluster, const CellPlace& at, int32_t dc, int32_t dr) {
    // The grid is square, so the width limits the rows as well.
    const int32_t column = at.column + dc, row = at.row + dr;
    if (column < 0 || column >= cluster.width || row < 0 || row >= cluster.width) return -1;
    return CalcXY(cluster, column, row);
}

bool InCluster(const Cluster& cluster, int32_t index) {
    return index >= 0 && ClusterContains(cluster, index);
}

struct BorderCount {
    int32_t borders = 0;
    int32_t bad = 0;
};

// A border cell whose skin share rises towards the outside is a bad border.
void CountBorder(const Cluster& cluster, int32_t index, BorderCount& count) {
    CellPlace at{};
    CellPosition(cluster, index, &at);
    const bool up = InCluster(cluster, GridNeighbour(cluster, at, 0, -1));
    const bool down = InCluster(cluster, GridNeighbour(cluster, at, 0, 1));
    const bool left = InCluster(cluster, GridNeighbour(cluster, at, -1, 0));
    const bool right = InCluster(cluster, GridNeighbour(cluster, at, 1, 0));
    const CellRecord& cell = CellOf(cluster, index);
    int32_t gradient = 0;
    bool rising = true;
    // The vertical direction is tested first, so a corner cell is judged by it alone. Cells with
    // both or neither neighbour in one direction fall through to the other, and inner or isolated
    // cells are not counted.
    if (up && !down) {
        gradient = VerticalSkinGradient(cell);
    } else if (!up && down) {
        gradient = VerticalSkinGradient(cell);
        rising = false;
    } else if (left && !right) {
        gradient = HorizontalSkinGradient(cell);
    } else if (!left && right) {
        gradient = HorizontalSkinGradient(cell);
        rising = false;
    } else {
        return;
    }
    ++count.borders;
    // Outwards means down or right when rising is set, else up or left, hence the changed sign.
    // Lower quadrants of 60 and 50 under upper ones of 40 and 40 give 15, which is bad at a lower
    // border.
    if (rising ? gradient > kBadGradient : gradient < -kBadGradient) ++count.bad;
}

struct ClusterSums {
    int64_t skinPercent = 0, skinScore = 0, lightness = 0, chroma = 0, range = 0, variance = 0;
    int64_t weightedHue = 0;
    int32_t maxPercent = 0, maxScore = 0, minLight = kNoMinLightness, maxLight = 0;
    int32_t maxMeanLight = 0, edgeCells = 0;
    BorderCount border;
};

ClusterSums SumClusterCells(const Cluster& cluster) {
    ClusterSums s;
    const int32_t last = cluster.width - 1;
    for (int32_t i = 0; i < cluster.count; ++i) {
        const int32_t index = cluster.elements[i];
        const CellRecord& cell = CellOf(cluster, index);
        CellPlace at{};
        CellPosition(cluster, index, &at);
        if (at.column == 0 || at.row == 0 || at.column == last || at.row == last) ++s.edgeCells;
        CountBorder(cluster, index, s.border);
        s.skinPercent += cell.skinPercent;
        s.skinScore += cell.skinScore;
        s.lightness += cell.skinLightness;
        s.chroma += cell.skinChroma;
        s.range += cell.skinPercentRange;
        s.variance += cell.hueVariance;
        s.maxPercent = std::max(s.maxPercent, cell.skinPercent);
        s.maxScore = std::max(s.maxScore, cell.skinScore);
        s.minLight = std::min(s.minLight, cell.skinMinLightness);
        s.maxLight = std::max(s.maxLight, cell.skinMaxLightness);
        s.maxMeanLight = std::max(s.maxMeanLight, cell.skinLightness);
        // Hues above 209 count as negative offsets, weighted by skin share: hue 250 at 60 percent
        // and hue 10 at 20 percent give (-120 + 200) / 80 = 1.
        s.weightedHue +=
            int64_t(cell.skinHue > 209 ? cell.skinHue - 252 : cell.skinHue) * cell.skinPercent;
    }
    return s;
}

void FillClusterMeans(ClusterStatistics& st, const ClusterSums& s, int32_t n) {
    st.meanSkinPercent = int32_t(s.skinPercent / n);
    st.meanSkinScore = st.meanSkinScoreAgain = int32_t(s.skinScore / n);
    st.maxSkinPercent = s.maxPercent;
    st.maxSkinScore = s.maxScore;
    st.minSkinMinLightness = s.minLight;
    st.maxSkinMaxLightness = s.maxLight;
    st.meanSkinLightness = int32_t(s.lightness / n);
    st.meanSkinChroma = int32_t(s.chroma / n);
    st.meanSkinPercentRange = int32_t(s.range / n);
    st.meanHueVariance = int32_t(s.variance / n);
    st.maxSkinLightness = s.maxMeanLight;
    st.meanSkinPct = int32_t(s.skinPercent / n);
    st.weightedHue = s.skinPercent > 0 ? int32_t(s.weightedHue / s.skinPercent) : 0;
    if (st.weightedHue < 0) st.weightedHue += 252;
    // The share of borders that are not bad: 3 bad of 8 give 100 - 37 = 63, and no borders at all
    // count as 100.
    st.edgeScore = s.border.borders > 0 ? 100 - s.border.bad * 100 / s.border.borders : 100;
}

// The clusters of a cluster's elements connected 4- or 8-wise, in the order of their first
// element.
void GroupConnected(const Cluster& cluster, bool diagonal, ClusterList& list) {
    for (int32_t i = 0; i < cluster.count; ++i) {
        // Each element joins the first group it touches; a second group it touches is merged into
        // that one and removed. Stopping there is enough when elements come in ascending order,
        // because the left and upper neighbours seen so far can belong to two groups at most.
        const int32_t e = cluster.elements[i];
        Cluster* first = nullptr;
        for (int32_t k = 1; k <= list.Count(); ++k) {
            Cluster* entry = list.Entry(k);
            if (!IsNeighbourOfCluster(*entry, e, diagonal)) continue;
            if (first == nullptr) {
                first = entry;
                InsertClusterElementSorted(*first, e);
                continue;
            }
            MergeClusterInto(*first, *entry);
            list.Remove(k, 1);
            break;
        }
        if (first != nullptr) continue;
        auto single = CreateCluster(cluster.cellBase, cluster.width);
        AppendClusterElement(*single, e);
        list.Append(std::move(single));
    }
}

} // namespace

void InitCluster(Cluster& cluster, const CellRecord* cellBase, int32_t width) {
    // Clearing the bytes also sets count and boundsDone to 0. cellBase is kept as a pointer
    // without ownership, so the cells must outlive the cluster.
    std::memset(static_cast<void*>(&cluster), 0, sizeof cluster);
    cluster.cellBase = cellBase;
    cluster.width = width;
    cluster.thresholds[0] = kThresholdSkinPercent;
    cluster.thresholds[1] = kThresholdSkinScore;
    cluster.thresholds[2] = kThresholdThird;
}

std::unique_ptr<Cluster> CreateCluster(const CellRecord* cellBase, int32_t width) {
    auto cluster = std::make_unique<Cluster>();
    InitCluster(*cluster, cellBase, width);
    return cluster;
}

int32_t AppendClusterElement(Cluster& cluster, int32_t index) {
    if (cluster.count >= kClusterMaxElements) {
        PrintClusterMessage("\n!!!!! add cluster : nr elements = MAX !!!!\n");
        return -1;
    }
    // Adds at the end without sorting, so indices must be given in ascending order if sorted
    // insertion or the row walk of ClusterRowHasGap is to work later.
    cluster.elements[cluster.count++] = uint16_t(index);
    // Marks the bounds as stale, so that ClusterRowHasGap computes them anew.
    cluster.boundsDone = 0;
    return 0;
}

int32_t InsertClusterElementSorted(Cluster& cluster, int32_t index) {
    if (cluster.count >= kClusterMaxElements) {
        PrintClusterMessage("\n!!!!! add cluster : nr elements = MAX !!!!\n");
        return -1;
    }
    uint16_t* end = cluster.elements + cluster.count;
    // The binary search needs sorted elements. Equal indices are not filtered out; a duplicate is
    // placed after the one already there.
    uint16_t* at = std::upper_bound(cluster.elements, end, uint16_t(index));
    std::copy_backward(at, end, end + 1);
    *at = uint16_t(index);
    ++cluster.count;
    cluster.boundsDone = 0;
    return 0;
}

int32_t RemoveClusterElementAt(Cluster& cluster, int32_t position) {
    if (position < 0 || position >= cluster.count) {
        PrintClusterMessage("\n!!!!! remove cluster element : el nr >= nr_elements !!!!\n");
        return -1;
    }
    std::copy(cluster.elements + position + 1, cluster.elements + cluster.count,
              cluster.elements + position);
    --cluster.count;
    cluster.boundsDone = 0;
    return 0;
}

int32_t RemoveClusterElementValue(Cluster& cluster, int32_t index) {
    const auto* found = std::find(cluster.elements, cluster.elements + cluster.count, index);
    // A value that is not found yields position count, which the removal rejects with its message
    // and -1.
    return RemoveClusterElementAt(cluster, int32_t(found - cluster.elements));
}

void MergeClusterInto(Cluster& target, const Cluster& source) {
    // The source stays as it is. The clusters should share no element, since duplicates would be
    // kept.
    for (int32_t i = 0; i < source.count; ++i)
        InsertClusterElementSorted(target, source.elements[i]);
}

int32_t GetClusterElement(const Cluster& cluster, int32_t position) {
    if (position < 0 || position >= cluster.count) {
        PrintClusterMessage("\n!!!! cluster index out of bounds !!!!\n");
        return 0;
    }
    return cluster.elements[position];
}

bool ClusterContains(const Cluster& cluster, int32_t index) {
    return std::find(cluster.elements, cluster.elements + cluster.count, index) !=
           cluster.elements + cluster.count;
}

bool CellPosition(const Cluster& cluster, int32_t index, CellPlace* place) {
    // Without a width nothing is written to place. In a grid 32 wide, index 70 is column 6, row 2.
    if (cluster.width <= 0) return false;
    place->column = index % cluster.width;
    place->row = index / cluster.width;
    return true;
}

int32_t CalcXY(const Cluster& cluster, int32_t column, int32_t row) {
    if (cluster.width <= 0) {
        PrintClusterMessage("\nCalcXY : mMax_hor_elements not defined !!!\n");
        return 0;
    }
    return row * cluster.width + column;
}

bool IsNeighbourOfCluster(const Cluster& cluster, int32_t index, bool diagonal) {
    CellPlace at{};
    if (!CellPosition(cluster, index, &at)) return false;
    for (int32_t i = 0; i < cluster.count; ++i) {
        CellPlace other{};
        CellPosition(cluster, cluster.elements[i], &other);
        // Cells 31 and 32 of a 32-wide grid are 31 columns apart here, so the end of a row does
        // not touch the start of the next. A cell is not its own neighbour.
        const int32_t dc = std::abs(other.column - at.column), dr = std::abs(other.row - at.row);
        if ((dc == 0 && dr == 1) || (dr == 0 && dc == 1) || (diagonal && dc == 1 && dr == 1))
            return true;
    }
    return false;
}

void ComputeClusterBounds(Cluster& cluster) {
    // These start values lie outside the grid, so the first element sets all four. With no
    // elements, width and height come out as -32.
    int32_t minColumn = kToneGridSide, minRow = kToneGridSide, maxColumn = -1, maxRow = -1;
    for (int32_t i = 0; i < cluster.count; ++i) {
        CellPlace at{};
        CellPosition(cluster, cluster.elements[i], &at);
        minColumn = std::min(minColumn, at.column);
        maxColumn = std::max(maxColumn, at.column);
        minRow = std::min(minRow, at.row);
        maxRow = std::max(maxRow, at.row);
    }
    cluster.bounds[0] = minColumn;
    cluster.bounds[1] = minRow;
    cluster.bounds[2] = maxColumn - minColumn + 1;
    cluster.bounds[3] = maxRow - minRow + 1;
    ComputeClusterFill(cluster);
    cluster.boundsDone = 1;
}

void ComputeClusterFill(Cluster& cluster) {
    const int32_t w = cluster.bounds[2], h = cluster.bounds[3];
    const int32_t cells = std::max(cluster.count, 1);
    // Squareness is the square of the longer side in percent of the cell count: 100 for a full
    // square, 400 for a full strip of 2 by 8. The shorter side is replaced by the mean number of
    // cells across it, so holes make it smaller.
    if (w < h) {
        cluster.fillAlong = h;
        cluster.squareness = h * h * 100 / cells;
        cluster.fillAcross = cluster.count / h;
    } else {
        cluster.fillAcross = w;
        cluster.squareness = w * w * 100 / cells;
        // An empty cluster has a negative width here, which this test keeps out of the division.
        cluster.fillAlong = w > 0 ? cluster.count / w : 0;
    }
}

// Mean percentage of the lower two quadrants minus that of the upper two; positive when skin
// increases downwards.
int32_t VerticalSkinGradient(const CellRecord& cell) {
    return ((cell.quadrantSkin[2] + cell.quadrantSkin[3]) -
            (cell.quadrantSkin[0] + cell.quadrantSkin[1])) /
           2;
}

int32_t HorizontalSkinGradient(const CellRecord& cell) {
    return ((cell.quadrantSkin[1] + cell.quadrantSkin[3]) -
            (cell.quadrantSkin[0] + cell.quadrantSkin[2])) /
           2;
}

std::unique_ptr<Cluster> SelectSkinCells(const Cluster& cluster, int32_t percent) {
    if (cluster.count == 0) return nullptr;
    auto selected = CreateCluster(cluster.cellBase, cluster.width);
    for (int32_t i = 0; i < cluster.count; ++i) {
        const CellRecord& cell = CellOf(cluster, cluster.elements[i]);
        // The limit is cut to a whole number and must be exceeded: at 50 percent a cell of 9
        // pixels needs 5. A cell without pixels does not pass.
        if (cell.skinCount > cell.total * percent / 100)
            AppendClusterElement(*selected, cluster.elements[i]);
    }
    return selected;
}

bool ClusterRowHasGap(Cluster& cluster) {
    if (cluster.boundsDone == 0) ComputeClusterBounds(cluster);
    int32_t i = 0;
    CellPlace at{};
    // Only rows between the first and the last are tested, so a region of one or two rows has no
    // gap. The walk relies on ascending elements.
    while (i < cluster.count && CellPosition(cluster, cluster.elements[i], &at) &&
           at.row == cluster.bounds[1])
        ++i;
    CellPlace previous{-2, -1};
    for (; i < cluster.count; ++i) {
        CellPosition(cluster, cluster.elements[i], &at);
        if (at.row != previous.row) {
            if (at.row == LastRow(cluster)) return false;
        } else if (at.column - previous.column > 1) {
            return true;
        }
        previous = at;
    }
    return false;
}

bool EvaluateCluster(Cluster& cluster) {
    const int32_t n = cluster.count;
    if (n == 0) return false;
    ClusterStatistics& st = cluster.statistics;
    const ClusterSums sums = SumClusterCells(cluster);
    FillClusterMeans(st, sums, n);
    ComputeClusterBounds(cluster);

    int32_t score = 100;
    // A score of 20 is below both limits of the final test, so more than three cells on the sides
    // of the grid reject a region.
    if (sums.edgeCells > 3 || (sums.edgeCells > 0 && n < 4)) score = 20;
    // Long or ragged regions lose score: squareness 400 leaves 100 * 100 / 300 = 33.
    if (cluster.squareness > 200) score = score * 100 / (cluster.squareness - 100);
    if (n == 1) score = score * 65 / 100;
    // Lightness range, then taken in percent of the mean lightness: 80 to 140 with mean 120 gives
    // 50.
    int32_t spread = st.maxSkinMaxLightness - st.minSkinMinLightness;
    if (st.meanSkinLightness > 0) spread = spread * 100 / st.meanSkinLightness;
    const bool gap = ClusterRowHasGap(cluster);
    // Flat regions are cut to a fifth, which fails the final test. From 9 cells on this takes both
    // a spread below 35 and no gap.
    if (spread < 50 && (n < 9 || (!gap && spread < 35))) score /= 5;
    int32_t fill = 100;
    if (spread < 65) {
        if (n > 8 && gap) spread = 90;
        // Size and spread both count up to 18 cells, beyond that the spread alone: 5 cells with
        // spread 60 give 30000 / 900 = 33, 30 cells with spread 45 give 90.
        fill = std::min((n < 19 ? n * spread * 100 : spread * 1800) / 900, 100);
    }
    // Three percentages are multiplied and two divided out, so the result is again a percentage.
    int32_t final = fill * score * st.meanSkinPct / 10000;
    if (st.meanHueVariance > 9)
        final = final * std::max(10, (10 - st.meanHueVariance) * 100 / 60 + 100) / 100;
    // Full up to a mean quadrant range of 20, 50 at 40 and 0 from 60 on.
    st.rangeScore = std::clamp((20 - st.meanSkinPercentRange) * 100 / 40 + 100, 0, 100);
    st.score = score;
    st.fillScore = fill;
    st.finalScore = final;
    // Regions of 51 cells or more need a score of 50 instead of 25. The statistics are stored
    // whether or not the region passes.
    return st.meanSkinPct >= cluster.thresholds[0] && st.meanSkinScore >= cluster.thresholds[1] &&
           score >= (n < kLargeCluster ? 25 : 50) && st.meanHueVariance < kMaxHueVariance;
}

Cluster* ClusterList::Entry(int32_t position) const {
    if (position < 1 || position > Count()) return nullptr;
    return entries_[size_t(position - 1)].get();
}

bool ClusterList::Append(std::unique_ptr<Cluster> cluster) {
    // A full list refuses the cluster, which is then destroyed with the parameter.
    if (Count() >= kClusterListCapacity) return false;
    entries_.push_back(std::move(cluster));
    return true;
}

bool ClusterList::Remove(int32_t position, int32_t n) {
    if (position < 1 || n < 0 || position > Count() - n + 1) return false;
    entries_.erase(entries_.begin() + (position - 1), entries_.begin() + (position - 1 + n));
    return true;
}

std::unique_ptr<Cluster> ClusterList::Take(int32_t position) {
    if (position < 1 || position > Count()) return nullptr;
    auto taken = std::move(entries_[size_t(position - 1)]);
    entries_.erase(entries_.begin() + (position - 1));
    return taken;
}

std::unique_ptr<ClusterList> ConnectedClusters(const Cluster& cluster, bool diagonal) {
    auto list = std::make_unique<ClusterList>();
    GroupConnected(cluster, diagonal, *list);
    return list;
}

// Drops the weaker cells of an evaluated cluster and answers the 4-connected rest.
std::unique_ptr<ClusterList> RefineCluster(const Cluster& cluster) {
    const ClusterStatistics& st = cluster.statistics;
    // Needs the statistics of EvaluateCluster. A maximum of 90 and a mean of 60 give the limit 75;
    // when the best cell is less than 10 above the mean, t is 0 and only the quadrant range drops
    // cells.
    const int32_t t =
        st.maxSkinScore - st.meanSkinScore >= 10 ? (st.maxSkinScore + st.meanSkinScore) / 2 : 0;
    auto rest = CreateCluster(cluster.cellBase, cluster.width);
    for (int32_t i = 0; i < cluster.count; ++i) {
        const CellRecord& cell = CellOf(cluster, cluster.elements[i]);
        if (cell.skinScore >= t && cell.skinPercentRange < kRefineRange)
            AppendClusterElement(*rest, cluster.elements[i]);
    }
    auto list = std::make_unique<ClusterList>();
    if (rest->count > 0) GroupConnected(*rest, false, *list);
    return list;
}

std::unique_ptr<ClusterList> SplitCluster(const Cluster& cluster, bool keep) {
    if (cluster.count == 0) return nullptr;
    auto list = ConnectedClusters(cluster, true);
    // Only the regions found at first are visited; refined parts go to the end of the list and are
    // not refined again.
    int32_t visit = list->Count();
    for (int32_t k = 1; k <= visit;) {
        Cluster* entry = list->Entry(k);
        if (EvaluateCluster(*entry)) {
            ++k;
            continue;
        }
        auto parts = RefineCluster(*entry);
        for (int32_t p = 1; p <= parts->Count(); ++p) {
            Cluster* part = parts->Entry(p);
            // Evaluation comes first so that the part's statistics are filled even when keep is
            // set. Take shortens the list, and p-- makes the loop return to the same position.
            if (EvaluateCluster(*part) || keep) list->Append(parts->Take(p--));
        }
        if (keep) {
            ++k;
            continue;
        }
        // The next entry moves to position k, so k stays and the end of the visit moves down.
        list->Remove(k, 1);
        --visit;
    }
    return list;
}

void AnalyzeToneClusters(AutoToneRecord& record) {
    ToneAnalysis& analysis = record.analysis;
    auto selected = SelectSkinCells(record.cluster, kSkinSelectPercent);
    std::unique_ptr<ClusterList> list;
    if (selected != nullptr) list = SplitCluster(*selected, false);
    analysis.skinLightness = analysis.skinChroma = analysis.skinHue = analysis.skinWeight = 0;
    std::fill(std::begin(analysis.skinCurve), std::end(analysis.skinCurve), 0.0);
    int64_t weight = 0, lightness = 0, chroma = 0, hue = 0;
    for (int32_t k = 1; list != nullptr && k <= list->Count(); ++k) {
        const Cluster& cluster = *list->Entry(k);
        const ClusterStatistics& st = cluster.statistics;
        const int64_t w = int64_t(st.finalScore) * cluster.count / 10;
        weight += w;
        lightness += int64_t(st.meanSkinLightness) * w;
        chroma += int64_t(st.meanSkinChroma) * w;
        hue += w * (st.weightedHue >= 210 ? st.weightedHue - 252 : st.weightedHue);
        if (st.finalScore >= 10) {
            // Runs from 0.05 at final score 10 to 0.075 from 60 on.
            const double a = std::min(1.2, 0.8 + 0.4 * (st.finalScore - 10) / 50.0) / 16.0;
            // Lightness 120 gives entry 7, and entry 8 is raised with it; the maximum keeps a
            // larger value set by another region.
            const int32_t j = std::max((st.meanSkinLightness - 8) / 16, 0);
            analysis.skinCurve[j] = std::max(analysis.skinCurve[j], a);
            if (j < 14) analysis.skinCurve[j + 1] = std::max(analysis.skinCurve[j + 1], a);
        }
        if (st.finalScore >= 35) {
            const int32_t q = std::min(15, (st.maxSkinLightness * 120 / 100) / 16);
            analysis.skinCurve[q] = std::max(analysis.skinCurve[q], 1.0 / 16.0);
        }
    }
    // Avoids dividing by 0 when no region was found.
    weight = std::max<int64_t>(weight, 1);
    analysis.skinLightness = int32_t(lightness / weight);
    analysis.skinChroma = int32_t(chroma / weight);
    analysis.skinHue = int32_t(hue / weight);
    if (analysis.skinHue < 0) analysis.skinHue += 252;
    // At most 1000, for a whole grid at final score 100.
    analysis.skinWeight = int32_t(weight * 100 / kToneCells);
}

void InitAutoToneAnalysis(AutoToneRecord& record) {
    InitCluster(record.cluster, record.cells, kToneGridSide);
    // Ascending order keeps the elements sorted, as grouping and the row walk require. The cluster
    // points into this record's own cells, so it must be set up again if the record is copied.
    for (int32_t i = 0; i < kToneCells; ++i)
        AppendClusterElement(record.cluster, i);
    record.lowPercent = record.highPercent = 0.5;
}

} // namespace kro

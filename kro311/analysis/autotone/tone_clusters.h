// Clusters of grid cells (sorted cell indices of the 32 x 32 grid), their lists, and the
// judgement of a connected group of cells as a skin region, from which the auto tone analysis
// takes its skin summary and the lower limits of the tone curve.
#ifndef KRO311_ANALYSIS_AUTOTONE_TONE_CLUSTERS_H
#define KRO311_ANALYSIS_AUTOTONE_TONE_CLUSTERS_H

#include <cstdint>
#include <memory>
#include <vector>

#include "kro311/analysis/autotone/tone_cells.h"

namespace kro {

constexpr int32_t kClusterMaxElements = kToneCells;
constexpr int32_t kClusterListCapacity = 1024;

struct ClusterStatistics {
    int32_t meanSkinPercent;
    int32_t meanSkinScore;
    int32_t maxSkinPercent;
    int32_t maxSkinScore;
    int32_t minSkinMinLightness;
    int32_t maxSkinMaxLightness;
    int32_t meanSkinLightness;
    int32_t meanSkinChroma;
    int32_t meanSkinPercentRange;
    int32_t meanHueVariance;
    int32_t maxSkinLightness;
    int32_t meanSkinPct;
    int32_t weightedHue;
    int32_t meanSkinScoreAgain;
    int32_t score;
    int32_t fillScore;
    int32_t rangeScore;
    int32_t edgeScore;
    int32_t finalScore;
};

struct Cluster {
    ClusterStatistics statistics;
    const CellRecord* cellBase;
    int32_t count;
    int32_t width; // of the grid
    uint16_t elements[kClusterMaxElements];
    int32_t bounds[4]; // first column, first row, width, height
    int32_t fillAcross;
    int32_t fillAlong;
    int32_t squareness;
    int32_t boundsDone;
    int32_t thresholds[3]; // mean skin percent, mean skin score, a third kept only
};

struct CellPlace {
    int32_t column;
    int32_t row;
};

void InitCluster(Cluster& cluster, const CellRecord* cellBase, int32_t width);
std::unique_ptr<Cluster> CreateCluster(const CellRecord* cellBase, int32_t width);
// 0, or -1 with the limit message when the cluster is full.
int32_t AppendClusterElement(Cluster& cluster, int32_t index);
int32_t InsertClusterElementSorted(Cluster& cluster, int32_t index);
// 0, or -1 with the position message for a position at or beyond the count.
int32_t RemoveClusterElementAt(Cluster& cluster, int32_t position);
int32_t RemoveClusterElementValue(Cluster& cluster, int32_t index);
void MergeClusterInto(Cluster& target, const Cluster& source);
// The element at a position; 0 with the bounds message beyond the count.
int32_t GetClusterElement(const Cluster& cluster, int32_t position);
bool ClusterContains(const Cluster& cluster, int32_t index);
// False (nothing written) for a grid width of 0 or less.
bool CellPosition(const Cluster& cluster, int32_t index, CellPlace* place);
// 0 with its message for a grid width of 0 or less.
int32_t CalcXY(const Cluster& cluster, int32_t column, int32_t row);
bool IsNeighbourOfCluster(const Cluster& cluster, int32_t index, bool diagonal);
void ComputeClusterBounds(Cluster& cluster);
void ComputeClusterFill(Cluster& cluster);
int32_t VerticalSkinGradient(const CellRecord& cell);
int32_t HorizontalSkinGradient(const CellRecord& cell);
// The elements whose cells hold more than `percent` skin pixels; null for an empty cluster.
std::unique_ptr<Cluster> SelectSkinCells(const Cluster& cluster, int32_t percent);
bool ClusterRowHasGap(Cluster& cluster);
// True for a skin region; fills the statistics.
bool EvaluateCluster(Cluster& cluster);

// Entries numbered from 1; at most kClusterListCapacity.
class ClusterList {
  public:
    int32_t Count() const { return int32_t(entries_.size()); }
    // Null for a position outside 1..Count.
    Cluster* Entry(int32_t position) const;
    // False when full.
    bool Append(std::unique_ptr<Cluster> cluster);
    // False unless 1 <= position <= Count - n + 1.
    bool Remove(int32_t position, int32_t n);
    // The entry at a position, taken out of the list.
    std::unique_ptr<Cluster> Take(int32_t position);

  private:
    std::vector<std::unique_ptr<Cluster>> entries_;
};

std::unique_ptr<ClusterList> ConnectedClusters(const Cluster& cluster, bool diagonal);
std::unique_ptr<ClusterList> RefineCluster(const Cluster& cluster);
std::unique_ptr<ClusterList> SplitCluster(const Cluster& cluster, bool keep);

struct AutoToneRecord;
// The skin summary and skinCurve from the accepted skin regions of the grid.
void AnalyzeToneClusters(AutoToneRecord& record);

} // namespace kro

#endif

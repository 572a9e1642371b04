#pragma once

#include <QVector>

#include <algorithm>
#include <cmath>

// Order statistics of a handful of measurements.
namespace Stats {

// The value below which fraction (0..1) of the samples lie, by the nearest-rank rule.
inline double percentile(QVector<double> samples, double fraction) {
    if (samples.isEmpty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const int rank = int(std::ceil(fraction * samples.size()));
    return samples[std::clamp(rank - 1, 0, samples.size() - 1)];
}

inline double median(QVector<double> samples) {
    if (samples.isEmpty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const int n = samples.size();
    return n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
}

inline double maximum(const QVector<double>& samples) {
    return samples.isEmpty() ? 0 : *std::max_element(samples.begin(), samples.end());
}

} // namespace Stats

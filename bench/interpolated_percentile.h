#pragma once
// The percentile the socket and upload benchmarks report: linear between the
// two nearest ranks, so a handful of rounds still gives a p95 between samples.
// Header only: every .cpp in bench/ is a program of its own.
#include <algorithm>
#include <vector>

namespace kv::bench {

// p from 0 to 1; at least one value.
inline double interpolated_percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const double at = p * static_cast<double>(values.size() - 1);
  const auto low = static_cast<std::size_t>(at);
  const auto high = std::min(low + 1, values.size() - 1);
  return values[low] + (values[high] - values[low]) * (at - static_cast<double>(low));
}

}  // namespace kv::bench

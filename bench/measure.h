#pragma once
// What the native benchmarks measure with: the processor time of this process and
// percentiles of a series.
#include <sys/resource.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace fiscal::bench {

// User and system time of this process so far, in seconds.
inline double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The value below which the share `p` (0 to 1) of `v` lies, the nearest rank.
inline double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

}  // namespace fiscal::bench

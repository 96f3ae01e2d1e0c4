#pragma once
// What the C++ benchmarks print beside their figures: the machine's load, numbers the kernel
// keeps, and percentiles.

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace bench_figures {

// The load averages over 1, 5 and 15 minutes, as /proc/loadavg gives them.
inline std::string load() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// The first number in one of the kernel's files under /proc; 0 when it cannot be read.
template <class T> T proc_number(const char* file) {
    std::ifstream in(file);
    T value{};
    in >> value;
    return value;
}

// The load average over the last minute, as a number for a benchmark's counters.
inline double load_1min() {
    return proc_number<double>("/proc/loadavg");
}

// The value below which the share `p` of the samples lies; 0 without samples.
inline double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

} // namespace bench_figures

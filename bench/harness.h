#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

// A small harness: medians and p99 of repeated measurements, and one table line
// per figure.
namespace bench {

using Clock = std::chrono::steady_clock;

inline double micros_since(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

struct Stats {
    double median = 0;
    double p99 = 0;
};

inline Stats stats(std::vector<double> v) {
    if (v.empty())
        return {};
    std::sort(v.begin(), v.end());
    const auto at = [&](double q) {
        return v[std::min(v.size() - 1, std::size_t(q * double(v.size())))];
    };
    return {v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2, at(0.99)};
}

struct Figure {
    std::string name;
    std::string ours;     // median (p99) with unit
    std::string baseline; // "-" when none
    std::string figure;   // the value the goal is about
    std::string goal;
    bool ok;
};

inline void print_header() {
    std::printf("%-24s %-26s %-26s %-22s %-20s %s\n", "figure", "ours median (p99)",
                "baseline median (p99)", "figure", "goal", "result");
}

inline void print(const Figure& f) {
    std::printf("%-24s %-26s %-26s %-22s %-20s %s\n", f.name.c_str(), f.ours.c_str(),
                f.baseline.c_str(), f.figure.c_str(), f.goal.c_str(), f.ok ? "ok" : "over");
    std::fflush(stdout);
}

inline std::string fmt(const char* pattern, double a, double b = 0) {
    char buf[96];
    std::snprintf(buf, sizeof buf, pattern, a, b);
    return buf;
}

} // namespace bench

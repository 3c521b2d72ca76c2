#pragma once
// The figures of the benchmarks: each measured over several runs and printed
// as its median with the range and the number of runs. A figure whose range
// is wider than its median is noise: it is printed as not measured, without
// a median to quote.

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct Spread {
    double median = 0;
    double min = 0;
    double max = 0;
    size_t runs = 0;
    // The range is wider than the median: no figure.
    bool Noise() const { return runs == 0 || max - min > (median < 0 ? -median : median); }
};

Spread SpreadOf(std::vector<double> values);

// One line: "what  median 1.234 unit (1.200-1.300, 9 runs)", or why there is
// no figure.
void PrintFigure(const std::string& what, const std::vector<double>& values, const char* unit = "");

// Figures in the order they were first named.
using Figures = std::vector<std::pair<std::string, std::vector<double>>>;

void Add(Figures& figures, const std::string& name, double value);

// Prints one "figure NAME VALUE" line (the name may hold spaces) for a run
// done in a process of its own.
void Report(const std::string& name, double value);

// Runs command (the program and its arguments) runs times, each in a new
// process, so that what a process's start leaves (its memory's layout, its
// threads) differs between runs as it does between real starts; gathers the
// "figure NAME VALUE" lines each printed. A run that fails is reported and
// left out.
Figures RunFresh(const std::vector<std::string>& command, int runs);

} // namespace bench

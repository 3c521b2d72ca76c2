/*
 * Collects benchmark figures from runs in fresh processes: each run prints tagged lines through
 * Report, RunFresh executes the command once per run and parses those lines from a pipe, Add files
 * each value under its name in first-seen order, and PrintFigure reduces a name's values through
 * SpreadOf to a median and range.
 */
#include "tests/bmworks/bench/Figures.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>

namespace bench {

// Taken by value so the sort leaves the caller's vector alone; with an even count the median is
// the mean of the middle two, e.g. {1, 2, 3, 10} gives 2.5.
Spread SpreadOf(std::vector<double> values)
{
    Spread s;
    s.runs = values.size();
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    s.min = values.front();
    s.max = values.back();
    return s;
}

void PrintFigure(const std::string& what, const std::vector<double>& values, const char* unit)
{
    Spread s = SpreadOf(values);
    // Zero runs is tested first because Noise is also true then.
    if (s.runs == 0)
        std::printf("%-48s no run measured it\n", what.c_str());
    else if (s.Noise())
        std::printf("%-48s not measured: range %.3f to %.3f%s (%zu runs) is wider than the median\n", what.c_str(),
                    s.min, s.max, unit, s.runs);
    else
        std::printf("%-48s median %.3f%s (%.3f-%.3f, %zu runs)\n", what.c_str(), s.median, unit, s.min, s.max, s.runs);
    std::fflush(stdout);
}

void Add(Figures& figures, const std::string& name, double value)
{
    auto it = std::find_if(figures.begin(), figures.end(), [&](const auto& f) { return f.first == name; });
    if (it == figures.end())
        it = figures.insert(figures.end(), {name, {}});
    it->second.push_back(value);
}

namespace {

// Report writes this prefix and RunFresh parses it, so the two always agree.
const std::string kTag = "figure ";

} // namespace

void Report(const std::string& name, double value)
{
    // Flushed at once because MeasureOnce in EngineBench ends with std::_Exit, which flushes no
    // stdio buffer.
    std::printf("%s%s %.9g\n", kTag.c_str(), name.c_str(), value);
    std::fflush(stdout);
}

namespace {

// The child's standard output, and whether it ended well.
bool RunOnce(const std::vector<std::string>& command, std::string& output)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return false;
    pid_t child = fork();
    if (child == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        std::vector<char*> argv;
        for (const std::string& arg : command)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent closes its write end so read sees end of file once the child is gone; if fork
    // failed, child is -1, the pipe reads empty and the run counts as failed.
    close(pipeFds[1]);
    char chunk[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], chunk, sizeof(chunk))) > 0)
        output.append(chunk, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

Figures RunFresh(const std::vector<std::string>& command, int runs)
{
    Figures figures;
    for (int run = 0; run < runs; run++) {
        std::string output;
        if (!RunOnce(command, output)) {
            std::printf("run %d failed: left out\n", run);
            continue;
        }
        std::istringstream lines(output);
        std::string line;
        std::printf("run %d:", run);
        while (std::getline(lines, line)) {
            // The value follows the last space because names hold spaces: "figure peak resident
            // (MB) 812.5" gives the name "peak resident (MB)"; a line whose last space lies inside
            // the tag is skipped.
            size_t last = line.rfind(' ');
            if (line.rfind(kTag, 0) != 0 || last == std::string::npos || last < kTag.size())
                continue;
            Add(figures, line.substr(kTag.size(), last - kTag.size()), std::atof(line.c_str() + last + 1));
            std::printf(" %s", line.c_str() + last + 1);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    return figures;
}

} // namespace bench

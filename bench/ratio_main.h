// A benchmark main that prints, after the usual table, the ratio of this library's time to its peer's
// for every pair of runs named "<operation>/orva/<n>" and "<operation>/peer/<n>", and how the time per
// item grows between the smallest and the largest n of each operation (1.0 is linear). With
// --benchmark_repetitions the median of the repetitions is used.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace orva::bench {

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto &run : runs) {
            // The median comes after the repetitions it sums up, so it replaces the last of them.
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if ((run.run_type != Run::RT_Iteration && !median) || run.error_occurred) continue;
            // "<operation>/<side>/<n>", without the suffixes of options such as "/iterations:5".
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
            size_t last = name.rfind('/');
            size_t mid = last == std::string::npos ? std::string::npos : name.rfind('/', last - 1);
            if (mid == std::string::npos) continue;
            std::string op = name.substr(0, mid);
            std::string side = name.substr(mid + 1, last - mid - 1);
            long n = std::stol(name.substr(last + 1));
            times_[op][n][side] = run.GetAdjustedRealTime();
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-40s %10s %14s %16s\n", "operation", "n", "orva/peer", "growth per item");
        for (const auto &[op, byN] : times_) {
            for (const auto &[n, sides] : byN) {
                auto o = sides.find("orva"), p = sides.find("peer");
                if (o == sides.end() || p == sides.end()) continue;
                std::printf("%-40s %10ld %14.2f", op.c_str(), n, o->second / p->second);
                // Time per item relative to the smallest n of this operation.
                const auto &[n0, sides0] = *byN.begin();
                auto o0 = sides0.find("orva");
                if (n != n0 && o0 != sides0.end())
                    std::printf(" %16.2f", (o->second / n) / (o0->second / n0));
                std::printf("\n");
            }
        }
    }

  private:
    std::map<std::string, std::map<long, std::map<std::string, double>>> times_;
};

} // namespace orva::bench

#define ORVA_BENCHMARK_MAIN()                                                                                \
    int main(int argc, char **argv) {                                                                        \
        ::benchmark::Initialize(&argc, argv);                                                                \
        ::orva::bench::RatioReporter reporter;                                                               \
        ::benchmark::RunSpecifiedBenchmarks(&reporter);                                                      \
        ::benchmark::Shutdown();                                                                             \
        return 0;                                                                                            \
    }

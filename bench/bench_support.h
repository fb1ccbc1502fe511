// What the benchmarks that compare the SDK with a peer share: passive
// OpenMP waiting, the thread counts measured, and a reporter that keeps the
// times for the ratio table.
#pragma once

#include <benchmark/benchmark.h>
#include <omp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace kav_bench {

// OpenMP threads that spin while they wait take the cores from the peer's
// own workers and from each other, badly so on a busy machine. The wait
// policy is read when the OpenMP runtime loads, so the program restarts
// itself with passive waiting unless a policy was chosen.
inline void restartWithPassiveWaiting(char** argv) {
    if (std::getenv("OMP_WAIT_POLICY") == nullptr) {
        setenv("OMP_WAIT_POLICY", "passive", 1);
        execv("/proc/self/exe", argv);
    }
    std::printf("OMP_WAIT_POLICY=%s\n", std::getenv("OMP_WAIT_POLICY"));
}

// 1, 2 and all threads (those the machine has).
inline std::vector<int> threadCounts() {
    const int all = omp_get_num_procs();
    std::vector<int> threads = {1};
    if (all > 2) threads.push_back(2);
    if (all > 1) threads.push_back(all);
    return threads;
}

// Keeps the real time per iteration of every run by name.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !r.error_occurred)
                times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace kav_bench

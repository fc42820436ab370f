#pragma once
// What every benchmark here needs: running one program as its own process and measuring
// its wall time and peak memory, and the median of repeated runs.
#include <string>
#include <vector>

namespace dorvane::bench {

struct Sample {
  double ms = 0;       // wall time from start to exit
  double rss_mib = 0;  // the child's maximum resident set
  double cpu_ms = 0;   // the child's processor time, user and system, all its threads
};

struct RunOptions {
  std::string cwd;             // empty: this process's working folder
  bool stdout_to_null = true;  // the tools' output is not what is measured
  bool c_locale = false;       // LC_ALL=C and no other locale variable
};

// Runs argv[0] (looked up in PATH) with SIGPIPE at its default; ends this program with a
// message when the child cannot start or does not exit with status 0.
Sample run_measured(const std::vector<std::string>& argv, const RunOptions& options = {});

// The median (the upper one for an even count); 0 for no values.
double median(std::vector<double> values);

}  // namespace dorvane::bench

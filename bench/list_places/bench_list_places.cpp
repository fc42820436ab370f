// list_places against lsblk alone. list_places runs on the window's thread, so its whole
// time is time the window cannot answer; most of it is waiting for lsblk, which is measured
// here on its own too (a fresh process with the same arguments, as list_places starts it).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "measure.h"
#include "system/block_devices.h"
#include "system/places.h"

int main(int argc, char** argv) {
  int runs = 20;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);

  std::vector<double> places_ms, lsblk_ms;
  size_t count = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto places = dorvane::system::list_places();
    places_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    count = places.size();
    lsblk_ms.push_back(dorvane::bench::run_measured(dorvane::system::kLsblkArgs).ms);
  }
  auto range = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return fmt::format("min {:.1f} ms, max {:.1f} ms", v.front(), v.back());
  };
  fmt::print("list_places: {} places, median {:.1f} ms of {} runs ({})\n", count, dorvane::bench::median(places_ms),
             runs, range(places_ms));
  fmt::print("lsblk alone: median {:.1f} ms ({})\n", dorvane::bench::median(lsblk_ms), range(lsblk_ms));
  fmt::print("# figure: list_places median {:.1f} ms (goal <= 30 ms)\n", dorvane::bench::median(places_ms));
  return 0;
}

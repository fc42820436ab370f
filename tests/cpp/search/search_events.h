#pragma once
// The events of one search as the page receives them, gathered for the search tests: its
// batches in order, every hit of every batch, and the closing search-done.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/event_sink.h"
#include "core/json.h"

namespace dorvane::search::testing {

struct Outcome {
  std::vector<Json> batches;
  Json done;
  std::vector<std::string> paths;  // every hit of every batch, in order
  std::vector<Json> hits;
};

// The events of search `id` among `events`; a batch after search-done, or a second
// search-done, fails the calling test.
inline Outcome collect(const std::vector<Event>& events, std::uint64_t id) {
  Outcome o;
  for (const Event& e : events) {
    if (e.payload["id"] != id) continue;
    if (e.name == "search-result") {
      EXPECT_TRUE(o.done.is_null()) << "a batch after search-done";
      o.batches.push_back(e.payload);
      for (const Json& h : e.payload["hits"]) {
        o.paths.push_back(h["path"]);
        o.hits.push_back(h);
      }
    } else if (e.name == "search-done") {
      EXPECT_TRUE(o.done.is_null()) << "two search-done events";
      o.done = e.payload;
    }
  }
  return o;
}

}  // namespace dorvane::search::testing

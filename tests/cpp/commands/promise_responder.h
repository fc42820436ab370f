#pragma once
// A responder for command tests that hands the one answer (or refusal) to a promise, so a
// test can dispatch a task command and wait for it on its own thread.
#include <future>
#include <string>

#include "commands/dispatcher.h"

namespace dorvane::commands::test {

struct Outcome {
  bool ok = false;
  std::string text;  // JSON text of the answer, or the error text
};

class PromiseResponder final : public Responder {
 public:
  explicit PromiseResponder(std::promise<Outcome>* p) : m_promise(p) {}
  void resolve(std::string json) override { m_promise->set_value(Outcome{true, std::move(json)}); }
  void reject(std::string text) override { m_promise->set_value(Outcome{false, std::move(text)}); }

 private:
  std::promise<Outcome>* m_promise;
};

}  // namespace dorvane::commands::test

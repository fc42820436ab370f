#pragma once
// One call of a command by the page, as the shell hands it to the dispatcher, and the
// exactly-once reply. A Reply that goes out of scope unanswered rejects the call, so a
// request can never leave the page waiting.
//
// A request arrives on the thread that received the page's message (the user-interface
// thread, in the window) and travels whole with its command, so a Reply is answered or
// dropped on the user-interface thread or on a task thread. A Responder accepts either; the
// window's hands the answer on to the user-interface thread.
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "core/json.h"

namespace dorvane::commands {

// The arguments: normally a JSON object; the page can also send raw bytes, which no
// command accepts as an argument. A payload nested deeper than the reader allows is never
// built: it arrives as `too_deep`, and every command that reads an argument refuses it.
struct Payload {
  std::optional<Json> json;
  bool bytes = false;
  bool too_deep = false;
};

// Delivers the outcome to the page. Implementations must accept the call from any thread.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(std::string json_text) = 0;
  virtual void reject(std::string text) = 0;

  // An answer too large to copy once more is written straight into the text that goes out:
  // the transport says what comes before the answer, and takes the whole back through
  // resolve_written, told whether the answer is known to be all ASCII (so that it need not
  // read it through to find out). By default nothing comes before it and the whole is the
  // answer.
  virtual std::string answer_head() const { return {}; }
  virtual void resolve_written(std::string head_and_answer, bool ascii) {
    (void)ascii;
    resolve(std::move(head_and_answer));
  }
};

class Reply {
 public:
  explicit Reply(std::unique_ptr<Responder> r) : m_responder(std::move(r)) {}
  Reply(Reply&&) = default;
  Reply& operator=(Reply&&) = delete;
  ~Reply();

  void ok(const Json& answer);
  void ok_text(std::string json_text);  // an answer already serialised
  // For an answer too large to copy once more (an image's data URL): the text to append the
  // answer's JSON text to, handed back whole through ok_written. Empty once answered.
  // `ascii`: the caller knows every character of the answer to be ASCII.
  std::string answer_text() const;
  void ok_written(std::string text, bool ascii);
  void err(std::string text);
  bool answered() const { return m_responder == nullptr; }

 private:
  std::unique_ptr<Responder> m_responder;
};

struct Request {
  std::string name;
  Payload payload;
  std::unique_ptr<Responder> responder;
};

}  // namespace dorvane::commands

#pragma once
// The recording fakes of udisksctl and lsblk (tests/fixtures/devices) first on PATH, with a
// private state folder: what the fakes answer is written there, and what they were started
// with is read back from there. The guard puts PATH back when the test ends.
#include <string>
#include <vector>

#include "core/json.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace dorvane::test {

class FakeDevices {
 public:
  FakeDevices() {
    const char* path = std::getenv("PATH");
    m_env.set("PATH", std::string(DORVANE_SOURCE_DIR "/tests/fixtures/devices:") + (path ? path : "/usr/bin:/bin"));
    m_env.set("DORVANE_FAKE_DEVICES", m_state.path());
  }

  // A file of the state folder (see the fakes' own comments for the names).
  void put(const std::string& name, const std::string& text) { write_file(m_state / name, text); }
  std::string get(const std::string& name) const { return read_file(m_state / name); }

  // lsblk's rows from now on.
  void rows(const Json& rows) {
    Json doc = Json::object();
    doc["blockdevices"] = rows;
    put("lsblk.json", doc.dump(3));
  }

  // Each start of the fake, its arguments in order.
  std::vector<std::vector<std::string>> calls(const std::string& program) const {
    std::vector<std::vector<std::string>> out;
    std::vector<std::string> cur;
    const std::string text = read_file(m_state / (program + ".log"));
    size_t i = 0;
    while (i < text.size()) {
      size_t j = text.find('\n', i);
      if (j == std::string::npos) j = text.size();
      const std::string line = text.substr(i, j - i);
      i = j + 1;
      if (line.rfind("arg:", 0) == 0) {
        cur.push_back(line.substr(4));
      } else if (line == "end") {
        out.push_back(std::move(cur));
        cur.clear();
      }
    }
    return out;
  }

  const std::string& state() const { return m_state.path(); }

 private:
  TempDir m_state;
  EnvGuard m_env;
};

// One lsblk row with the columns the program asks for; the fields not given are null/false.
inline Json lsblk_row(const std::string& path, const std::string& type, Json fields = Json::object()) {
  Json r = Json::object();
  for (const char* k : {"path", "label", "size", "mountpoint", "hotplug", "rm", "type", "fstype", "pkname", "parttype",
                        "tran", "vendor", "model"})
    r[k] = nullptr;
  r["path"] = path;
  r["type"] = type;
  r["hotplug"] = false;
  r["rm"] = false;
  for (auto it = fields.begin(); it != fields.end(); ++it) r[it.key()] = it.value();
  return r;
}

}  // namespace dorvane::test

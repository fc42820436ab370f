/*
 * Prepares the archive fixtures when a test first asks for one and hands out paths into the
 * result. fixture() and oracle() both go through fixture_dir(), so even a plain path lookup may
 * run the maker script. The folder and the parsed oracle are function statics: once built they are
 * shared by reference, while a throw leaves them unset and the next call tries again.
 */
#include "archive/fixture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace dorvane::archive::test {

int sh(const std::string& command) {
  int rc = std::system(command.c_str());
  // A shell that did not exit normally, such as one ended by a signal, gives -1 and so never looks
  // like success.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

const std::string& fixture_dir() {
  static const std::string dir = [] {
    std::string base = std::string(DORVANE_BINARY_DIR) + "/fixtures";
    ::mkdir(base.c_str(), 0755);
    std::string out = base + "/archive";
    std::string script = std::string(DORVANE_SOURCE_DIR) + "/tests/fixtures/archive/make_fixtures.sh";
    std::string helper = std::string(DORVANE_SOURCE_DIR) + "/tests/fixtures/archive/fixtures.py";
    int lock = ::open((base + "/archive.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) throw std::runtime_error("cannot lock the fixture folder");
    struct stat done {
    }, s1{}, s2{};
    // Checked under the lock, so a process that had to wait sees what the other one made. Equal
    // times count as fresh.
    bool fresh = ::stat((out + "/oracle.json").c_str(), &done) == 0 && ::stat(script.c_str(), &s1) == 0 &&
                 ::stat(helper.c_str(), &s2) == 0 && done.st_mtime >= s1.st_mtime && done.st_mtime >= s2.st_mtime;
    if (!fresh && sh("bash '" + script + "' '" + out + "' >'" + base + "/archive.log' 2>&1") != 0)
      throw std::runtime_error("making the archive fixtures failed; see " + base + "/archive.log");
    ::close(lock);
    return out;
  }();
  return dir;
}

std::string fixture(const std::string& name) { return fixture_dir() + "/" + name; }

const Json& oracle() {
  static const Json j = [] {
    std::ifstream f(fixture("oracle.json"));
    return Json::parse(f);
  }();
  return j;
}

std::string sevenzip_program() {
  for (const char* p : {"7z", "7zz", "7za"})
    if (sh(std::string("command -v ") + p + " >/dev/null 2>&1") == 0) return p;
  return "";
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : m_name(name) {
  const char* old = std::getenv(name);
  m_had = old != nullptr;
  if (old) m_old = old;
  ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (m_had) ::setenv(m_name.c_str(), m_old.c_str(), 1);
  else ::unsetenv(m_name.c_str());
}

}  // namespace dorvane::archive::test

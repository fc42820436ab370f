// The program as a process: exit statuses and texts, and single-instance forwarding on a
// private session bus (no display needed: a later launch forwards before any window).
#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/config.h"
#include "shell/single_instance.h"
#include "support/temp_dir.h"

extern char** environ;

namespace dorvane::shell {
namespace {

const std::string kProgram = std::string(DORVANE_BINARY_DIR) + "/dorvane";

struct ProcessRun {
  int status = -1;  // exit status, or -1 when killed or not started
  std::string err;
};

// Runs the program with argv (argv[0] included) in cwd and the given environment changes
// (an empty value unsets). With remove_cwd the working folder is deleted after entering it,
// so the program cannot determine it.
ProcessRun run_program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                       const std::string& cwd, bool remove_cwd = false) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string kv(*e);
    if (!env.contains(kv.substr(0, kv.find('=')))) env_text.push_back(kv);
  }
  for (const auto& [k, v] : env)
    if (!v.empty()) env_text.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    ::dup2(fds[1], 2);
    if (::chdir(cwd.c_str()) != 0) ::_exit(120);
    if (remove_cwd && ::rmdir(cwd.c_str()) != 0) ::_exit(121);
    ::execve(kProgram.c_str(), args.data(), envp.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  ProcessRun r;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  char buf[4096];
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    const int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    if (left <= 0 || ::poll(&p, 1, left) <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    r.err.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  return r;
}

// A session bus of our own, like dbus-run-session gives.
class PrivateBus {
 public:
  PrivateBus() {
    FILE* p = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
    if (p == nullptr) return;
    char line[1024];
    if (std::fgets(line, sizeof line, p)) m_address = trim(line);
    if (std::fgets(line, sizeof line, p)) m_pid = std::atoi(line);
    ::pclose(p);
  }
  ~PrivateBus() {
    for (GDBusConnection* c : m_connections) {
      g_dbus_connection_close_sync(c, nullptr, nullptr);
      g_object_unref(c);
    }
    if (m_pid > 0) ::kill(m_pid, SIGTERM);
  }
  const std::string& address() const { return m_address; }
  bool up() const { return !m_address.empty() && m_pid > 0; }

  // A fresh client connection; closed with the bus.
  GDBusConnection* connect() {
    GError* error = nullptr;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        m_address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (c == nullptr) {
      ADD_FAILURE() << error->message;
      g_clear_error(&error);
      return nullptr;
    }
    m_connections.push_back(c);
    return c;
  }

 private:
  static std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  std::string m_address;
  int m_pid = -1;
  std::vector<GDBusConnection*> m_connections;
};

// What a primary instance received through Forward. The handler runs on the bus's thread,
// which may add a call while the test reads: the test only ever reads a copy taken under
// the lock.
class Received {
 public:
  using Calls = std::vector<std::pair<std::vector<std::string>, std::string>>;

  ForwardHandler handler() {
    return [this](std::vector<std::string> argv, std::string cwd) {
      std::lock_guard l(m_lock);
      m_calls.emplace_back(std::move(argv), std::move(cwd));
      m_changed.notify_all();
    };
  }
  // The calls so far, once there are at least n of them or ten seconds have passed.
  Calls wait_for(size_t n) {
    std::unique_lock l(m_lock);
    m_changed.wait_for(l, std::chrono::seconds(10), [&] { return m_calls.size() >= n; });
    return m_calls;
  }
  Calls calls() { return wait_for(0); }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  Calls m_calls;
};

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    struct stat st {};
    ASSERT_EQ(::stat(kProgram.c_str(), &st), 0) << kProgram << " is not built";
    test::make_dirs(home.path() + "/work");
  }

  // A launch without a display, with its own home and folders, on the given bus.
  std::map<std::string, std::string> env_for(const std::string& bus_address) {
    return {{"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""},
            {"DBUS_SESSION_BUS_ADDRESS", bus_address},
            {"HOME", home.path()},
            {"XDG_CONFIG_HOME", home / "config"},
            {"XDG_DATA_HOME", home / "data"},
            {"XDG_CACHE_HOME", home / "cache"},
            {"NO_AT_BRIDGE", "1"}};
  }

  test::TempDir home;
};

TEST_F(Startup, WithoutADisplayTheWindowCannotBeMade) {
  // No bus either: the launch runs as a first instance and fails only at the window.
  const ProcessRun r = run_program({kProgram}, env_for("unix:path=/nonexistent"), home / "work");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(r.err.starts_with("Failed to setup app: cannot open display")) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
}

TEST_F(Startup, ALaterLaunchHandsItsCommandLineToTheRunningInstanceAndEnds) {
  PrivateBus bus;
  ASSERT_TRUE(bus.up()) << "dbus-daemon could not start";
  Received got;
  auto role = claim_instance(bus.connect(), kAppId, {"dorvane"}, "/", got.handler());
  ASSERT_TRUE(role.has_value()) << role.error();
  ASSERT_EQ(*role, InstanceRole::Primary);

  // The later launch also carries legacy folders over before it forwards.
  test::make_dirs(home / "config/brevane");
  const ProcessRun r = run_program({kProgram, "-x", "docs",
                                    "a\xff"
                                    "b",
                                    "--automation"},
                                   env_for(bus.address()), home / "work");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  Received::Calls calls = got.wait_for(1);
  ASSERT_GE(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, (std::vector<std::string>{kProgram, "-x", "docs",
                                                      "a\xEF\xBF\xBD"
                                                      "b",
                                                      "--automation"}));
  EXPECT_EQ(calls[0].second, home / "work");
  struct stat st {};
  EXPECT_EQ(::stat((home / "config/dorvane").c_str(), &st), 0);

  // Each later launch is one call; nothing links it to the one before.
  const ProcessRun again = run_program({kProgram}, env_for(bus.address()), home / "work");
  EXPECT_EQ(again.status, 0) << again.err;
  calls = got.wait_for(2);
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[1].first, (std::vector<std::string>{kProgram}));
}

TEST_F(Startup, AnUnknownWorkingFolderIsSentAsEmptyText) {
  PrivateBus bus;
  ASSERT_TRUE(bus.up());
  Received got;
  ASSERT_EQ(claim_instance(bus.connect(), kAppId, {"dorvane"}, "/", got.handler()), InstanceRole::Primary);
  test::make_dirs(home / "gone");
  const ProcessRun r = run_program({kProgram, "docs"}, env_for(bus.address()), home / "gone", /*remove_cwd=*/true);
  EXPECT_EQ(r.status, 0) << r.err;
  const Received::Calls calls = got.wait_for(1);
  ASSERT_GE(calls.size(), 1u);
  EXPECT_EQ(calls[0].second, "");
}

TEST_F(Startup, AFailedForwardingEndsWith101AndSaysWhy) {
  PrivateBus bus;
  ASSERT_TRUE(bus.up());
  // A "running instance" that owns the name but serves nothing.
  GDBusConnection* squatter = bus.connect();
  ASSERT_NE(squatter, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(squatter, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", std::string(kAppId).c_str(), 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);

  const ProcessRun r = run_program({kProgram, "docs"}, env_for(bus.address()), home / "work");
  EXPECT_EQ(r.status, 101);
  const std::string prefix = "error while running Dorvane: failed to forward arguments to the running instance: ";
  EXPECT_TRUE(r.err.starts_with(prefix)) << r.err;
  EXPECT_GT(r.err.size(), prefix.size() + 1) << "the bus error is named";
}

TEST(SingleInstance, OneProcessClaimsThenForwardsRepairedValues) {
  PrivateBus bus;
  ASSERT_TRUE(bus.up());
  Received got;
  ASSERT_EQ(claim_instance(bus.connect(), kAppId, {"first"}, "/", got.handler()), InstanceRole::Primary);
  Received never;
  auto second = claim_instance(bus.connect(), kAppId, {"second", "\xc3", "/x"}, std::string("/tmp/\xe2\x82"),
                               never.handler());
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(*second, InstanceRole::Forwarded);
  const Received::Calls calls = got.wait_for(1);
  ASSERT_GE(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, (std::vector<std::string>{"second", "\xEF\xBF\xBD", "/x"}));
  EXPECT_EQ(calls[0].second, "/tmp/\xEF\xBF\xBD");
  EXPECT_TRUE(never.calls().empty());
  // Without a bus there is nothing to claim.
  EXPECT_EQ(claim_instance(nullptr, kAppId, {"third"}, "/", nullptr), InstanceRole::Alone);
  EXPECT_EQ(instance_object_path("org.dorvane.Dorvane"), "/org/dorvane/Dorvane");
}

TEST(SingleInstance, ALaunchWhileTheRunningInstanceClosesWaitsAndTakesOver) {
  PrivateBus bus;
  ASSERT_TRUE(bus.up());
  GDBusConnection* first = bus.connect();
  Received got;
  ASSERT_EQ(claim_instance(first, kAppId, {"first"}, "/", got.handler()), InstanceRole::Primary);
  // The window is gone; the instance still holds the name while it writes its state.
  mark_instance_closing();
  std::thread leaving([first] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    g_dbus_connection_close_sync(first, nullptr, nullptr);
  });
  Received later;
  const auto started = std::chrono::steady_clock::now();
  auto role = claim_instance(bus.connect(), kAppId, {"later", "/data"}, "/", later.handler());
  leaving.join();
  ASSERT_TRUE(role.has_value()) << role.error();
  EXPECT_EQ(*role, InstanceRole::Primary) << "the later launch runs itself once the closing one has gone";
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  EXPECT_TRUE(got.calls().empty()) << "nothing was handed to the closing instance";
}

}  // namespace
}  // namespace dorvane::shell

#include "shell/single_instance.h"

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "core/utf8.h"
#include "shell/glib_ref.h"

namespace dorvane::shell {
namespace {

constexpr guint32 kDoNotQueue = 4;    // DBUS_NAME_FLAG_DO_NOT_QUEUE
constexpr guint32 kPrimaryOwner = 1;  // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
constexpr guint32 kExists = 3;        // DBUS_REQUEST_NAME_REPLY_EXISTS

std::string interface_name(std::string_view app_id) { return std::string(app_id) + ".Instance"; }

GDBusNodeInfo* introspection(std::string_view app_id) {
  const std::string xml = fmt::format(
      "<node><interface name='{}'><method name='Forward'>"
      "<arg type='as' name='argv' direction='in'/><arg type='s' name='cwd' direction='in'/>"
      "</method></interface></node>",
      interface_name(app_id));
  return g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
}

// Lives as long as the process: the bus thread keeps serving until the process ends, and
// the bus daemon frees the name when the connection goes.
struct Server {
  GMainContext* context = nullptr;
  ForwardHandler handler;
  std::string closing_error;  // the error name a closing instance answers with
  std::atomic<bool> closing{false};
};

// The server of this process once it has become the running instance; never freed.
std::atomic<Server*> g_primary{nullptr};

std::string closing_error_name(std::string_view app_id) { return std::string(app_id) + ".Error.Closing"; }

// How long a later launch waits for a closing instance to leave the bus.
constexpr auto kClosingWait = std::chrono::seconds(15);

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* server = static_cast<Server*>(data);
  if (g_strcmp0(method, "Forward") != 0 || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ass)"))) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                          method);
    return;
  }
  if (server->closing.load()) {
    g_dbus_method_invocation_return_dbus_error(invocation, server->closing_error.c_str(),
                                               "the running instance is closing");
    return;
  }
  std::vector<std::string> argv;
  GVariantIter* iter = nullptr;
  const gchar* cwd = nullptr;
  g_variant_get(parameters, "(as&s)", &iter, &cwd);
  const gchar* arg = nullptr;
  while (g_variant_iter_next(iter, "&s", &arg)) argv.emplace_back(arg);
  g_variant_iter_free(iter);
  std::string cwd_text = cwd ? cwd : "";
  // Answer first: the later launch must not wait for a busy window.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  try {
    if (server->handler) server->handler(std::move(argv), std::move(cwd_text));
  } catch (...) {
    // Nothing may escape the bus thread; a forwarded call that cannot be handled is dropped.
  }
}

const GDBusInterfaceVTable kVTable = {on_method_call, nullptr, nullptr, {}};

GVariant* forward_parameters(const std::vector<std::string>& argv, const std::string& cwd) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
  for (const auto& a : argv) g_variant_builder_add(&builder, "s", a.c_str());
  return g_variant_new("(ass)", &builder, cwd.c_str());
}

}  // namespace

std::string instance_object_path(std::string_view app_id) {
  std::string path = "/";
  for (char c : app_id) path += (c == '.') ? '/' : (c == '-') ? '_' : c;
  return path;
}

std::vector<std::string> forwarded_argv(const std::vector<std::string>& raw_argv) {
  std::vector<std::string> out;
  out.reserve(raw_argv.size());
  for (const auto& a : raw_argv) {
    // A NUL cannot be in an argument; lossy_utf8 keeps the text a valid D-Bus string.
    out.push_back(lossy_utf8(a));
  }
  return out;
}

std::string forwarded_cwd(const std::optional<std::string>& raw_cwd) { return raw_cwd ? lossy_utf8(*raw_cwd) : ""; }

GDBusConnection* session_bus() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // The program must not end because the bus went away.
  if (bus != nullptr) g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

void mark_instance_closing() {
  if (Server* server = g_primary.load()) server->closing.store(true);
}

namespace {

// Whether the name still has an owner on the bus; false when the bus cannot say.
bool name_has_owner(GDBusConnection* connection, const std::string& name) {
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  return owned;
}

// One attempt; `closing` is set when the running instance answered that it is closing.
Result<InstanceRole> claim_once(GDBusConnection* connection, std::string_view app_id,
                                const std::vector<std::string>& raw_argv, const std::optional<std::string>& raw_cwd,
                                ForwardHandler on_forward, bool& closing) {
  // Ours while the attempt runs; the running instance keeps it for the whole run.
  auto held = ObjectRef<GDBusConnection>::share(connection);

  const std::string name(app_id);
  const std::string path = instance_object_path(app_id);
  const std::string iface = interface_name(app_id);
  g_autoptr(GDBusNodeInfo) node = introspection(app_id);
  if (node == nullptr) return InstanceRole::Alone;

  // Method calls are dispatched to the thread-default context of the registering thread:
  // register with the bus thread's context pushed, before that thread even runs.
  auto* server = new Server;
  server->context = g_main_context_new();
  server->handler = std::move(on_forward);
  server->closing_error = closing_error_name(app_id);
  g_main_context_push_thread_default(server->context);
  const guint registration = g_dbus_connection_register_object(connection, path.c_str(), node->interfaces[0], &kVTable,
                                                               server, nullptr, nullptr);
  g_main_context_pop_thread_default(server->context);

  auto give_up = [&] {
    if (registration != 0) g_dbus_connection_unregister_object(connection, registration);
    g_main_context_unref(server->context);
    delete server;
  };
  if (registration == 0) {
    give_up();
    return InstanceRole::Alone;
  }

  GError* error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      &error);
  if (reply == nullptr) {
    g_clear_error(&error);
    give_up();
    return InstanceRole::Alone;
  }
  guint32 code = 0;
  g_variant_get(reply, "(u)", &code);

  if (code == kPrimaryOwner) {
    try {
      std::thread([context = server->context] {
        g_main_context_push_thread_default(context);
        GMainLoop* loop = g_main_loop_new(context, FALSE);
        g_main_loop_run(loop);
      }).detach();
    } catch (...) {
      // Without a bus thread nobody would answer: give the name back and run alone.
      g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "ReleaseName", g_variant_new("(s)", name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                  -1, nullptr, nullptr);
      give_up();
      return InstanceRole::Alone;
    }
    g_primary.store(server);
    // The connection and the server stay for the whole run: the bus thread answers on them.
    static_cast<void>(held.release());
    return InstanceRole::Primary;
  }

  give_up();
  if (code != kExists) return InstanceRole::Alone;

  g_autoptr(GVariant)
      answer = g_dbus_connection_call_sync(connection, name.c_str(), path.c_str(), iface.c_str(), "Forward",
                                           forward_parameters(forwarded_argv(raw_argv), forwarded_cwd(raw_cwd)),
                                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  held.reset();
  if (answer == nullptr) {
    gchar* remote = error ? g_dbus_error_get_remote_error(error) : nullptr;
    closing = remote != nullptr && closing_error_name(app_id) == remote;
    g_free(remote);
    std::string text = fmt::format("failed to forward arguments to the running instance: {}",
                                   error ? error->message : "unknown bus error");
    g_clear_error(&error);
    return fail(std::move(text));
  }
  return InstanceRole::Forwarded;
}

}  // namespace

Result<InstanceRole> claim_instance(GDBusConnection* connection, std::string_view app_id,
                                    const std::vector<std::string>& raw_argv, const std::optional<std::string>& raw_cwd,
                                    ForwardHandler on_forward) {
  if (connection == nullptr) return InstanceRole::Alone;
  const auto deadline = std::chrono::steady_clock::now() + kClosingWait;
  for (;;) {
    bool closing = false;
    auto role = claim_once(connection, app_id, raw_argv, raw_cwd, on_forward, closing);
    if (role || !closing || std::chrono::steady_clock::now() >= deadline) return role;
    // The running instance is on its way out: wait until it has left the bus, then try to
    // become the running instance ourselves.
    const std::string name(app_id);
    while (name_has_owner(connection, name) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace dorvane::shell

// A stand-in for the desktop's settings portal on the test bus: it answers the colour-scheme
// read with argv[1] (1 dark, 2 light; default 1), and on SIGUSR1 switches between dark and
// light and announces the change as the real portal does. Prints "ready" once it owns the
// portal's name.
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>

namespace {

guint32 g_scheme = 1;
GDBusConnection* g_bus = nullptr;

const char kXml[] =
    "<node><interface name='org.freedesktop.portal.Settings'>"
    "<method name='Read'><arg type='s' name='namespace' direction='in'/><arg type='s' name='key' direction='in'/>"
    "<arg type='v' name='value' direction='out'/></method>"
    "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
    "</interface></node>";

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* inv, gpointer) {
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  g_variant_get(params, "(&s&s)", &ns, &key);
  if (g_strcmp0(method, "Read") != 0 || g_strcmp0(ns, "org.freedesktop.appearance") != 0 ||
      g_strcmp0(key, "color-scheme") != 0) {
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.portal.Error.NotFound", "no such setting");
    return;
  }
  // Older portals wrap the value twice; the shell must cope with that.
  g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(g_scheme))));
}

gboolean on_usr1(gpointer) {
  g_scheme = g_scheme == 1 ? 2 : 1;
  g_dbus_connection_emit_signal(g_bus, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                                "SettingChanged",
                                g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                              g_variant_new_uint32(g_scheme)),
                                nullptr);
  g_dbus_connection_flush_sync(g_bus, nullptr, nullptr);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) g_scheme = static_cast<guint32>(std::atoi(argv[1]));
  g_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (g_bus == nullptr) return 1;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
  const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  g_dbus_connection_register_object(g_bus, "/org/freedesktop/portal/desktop", node->interfaces[0], &vtable, nullptr,
                                    nullptr, nullptr);
  GVariant* r = g_dbus_connection_call_sync(g_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "RequestName",
                                            g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
                                            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  guint32 code = 0;
  if (r != nullptr) {
    g_variant_get(r, "(u)", &code);
    g_variant_unref(r);
  }
  if (code != 1) return 1;
  g_unix_signal_add(SIGUSR1, on_usr1, nullptr);
  std::puts("ready");
  std::fflush(stdout);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}

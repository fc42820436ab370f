/*
 * Keeps GTK's prefer-dark setting in step with the desktop portal over D-Bus.
 * follow_color_scheme() saves GTK's starting value, subscribes to changes and then asks for the
 * current value. The answer reaches on_read(), later changes reach on_changed(), and both hand the
 * value to apply(). The saved value is shared state that has to be read before apply() first runs,
 * since apply() overwrites the property.
 */
#include "shell/color_scheme.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "shell/glib_ref.h"

namespace dorvane::shell {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsIface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";

// GTK's prefer-dark value before we touched it, for "no preference".
gboolean g_initial_prefer_dark = FALSE;

void apply(GVariant* value) {
  // The portal wraps the value in one or two variants depending on its version.
  VariantRef v = VariantRef::share(value);
  // Each turn takes off one wrapper: a variant holding uint32 1 needs one turn, a bare uint32 1
  // none. The inner value comes with its own reference, so it outlives the outer one dropped here.
  while (v && g_variant_is_of_type(v.get(), G_VARIANT_TYPE_VARIANT))
    v = VariantRef::adopt(g_variant_get_variant(v.get()));
  if (!v) return;
  if (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_UINT32)) {
    const int dark = prefer_dark_for(g_variant_get_uint32(v.get()));
    if (GtkSettings* settings = gtk_settings_get_default()) {
      g_object_set(settings, "gtk-application-prefer-dark-theme", dark < 0 ? g_initial_prefer_dark : dark == 1,
                   nullptr);
    }
  }
}

void on_read(GObject* source, GAsyncResult* result, gpointer) {
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (reply == nullptr) return;  // no portal, or no such setting
  g_autoptr(GVariant) value = nullptr;
  g_variant_get(reply, "(v)", &value);
  apply(value);
}

void on_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                gpointer) {
  // Unpacking with a format that does not fit is a programming error in GLib, and a subscription,
  // unlike the call below, names no expected type.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  g_autoptr(GVariant) value = nullptr;
  // "&s" borrows the strings from parameters, so only value has to be released.
  g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
  // The subscription filters on the namespace alone, so its other keys arrive here too.
  if (g_strcmp0(ns, kAppearance) == 0 && g_strcmp0(key, kColorScheme) == 0) apply(value);
}

}  // namespace

int prefer_dark_for(unsigned portal_value) {
  if (portal_value == 1) return 1;
  if (portal_value == 2) return 0;
  return -1;
}

void follow_color_scheme(GDBusConnection* bus) {
  if (bus == nullptr) return;
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_get(settings, "gtk-application-prefer-dark-theme", &g_initial_prefer_dark, nullptr);
  }
  // Subscribed before the read, so that a change between the two is not missed.
  g_dbus_connection_signal_subscribe(bus, kPortalName, kSettingsIface, "SettingChanged", kPortalPath, kAppearance,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_changed, nullptr, nullptr);
  g_dbus_connection_call(bus, kPortalName, kPortalPath, kSettingsIface, "Read",
                         g_variant_new("(ss)", kAppearance, kColorScheme), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_read, nullptr);
}

}  // namespace dorvane::shell

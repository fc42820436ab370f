#pragma once
// Follows the desktop's light or dark preference from the settings portal, so that the
// page's prefers-color-scheme matches the desktop. Without a portal nothing changes and
// nothing is reported.
// User-interface thread: the portal's answer and its change signal are handled there too.
typedef struct _GDBusConnection GDBusConnection;

namespace dorvane::shell {

// UI thread, after GTK is initialised, with the session bus (null: nothing to follow).
// Asks once, without blocking, and then follows the portal's change signal for the rest of
// the run.
void follow_color_scheme(GDBusConnection* bus);

// What the portal's colour-scheme value asks of GTK's prefer-dark setting: 1 (dark) → 1,
// 2 (light) → 0, anything else (no preference) → -1, i.e. GTK's own default.
int prefer_dark_for(unsigned portal_value);

}  // namespace dorvane::shell

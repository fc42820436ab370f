#pragma once
// One running instance per user: the first launch takes a well-known name on the session
// bus (the application identifier) and serves Forward(as argv, s cwd) there; a later launch
// finds the name taken, hands its command line and working folder over and ends.
//
// Only GIO is used here, so this works (and is tested) without a display.
//
// claim_instance runs on the main thread at start-up, before GTK, and blocks it on the bus
// (and, while a closing instance leaves, for up to 15 s); the forwarded calls are served on
// a bus thread of its own, which runs the ForwardHandler. mark_instance_closing may be
// called from any thread (the window calls it on the user-interface thread). No bus, or a
// name that cannot be taken, is no failure: the program then runs alone.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

typedef struct _GDBusConnection GDBusConnection;

namespace dorvane::shell {

enum class InstanceRole {
  Primary,    // this process owns the name and serves forwarded calls from now on
  Forwarded,  // another instance runs and has received our command line: end with 0
  Alone,      // no session bus, or the name could not be taken: run without forwarding
};

// Runs on the bus thread, after the forwarding call has been answered, once per call.
using ForwardHandler = std::function<void(std::vector<std::string> argv, std::string cwd)>;

// "/org/dorvane/Dorvane" for "org.dorvane.Dorvane".
std::string instance_object_path(std::string_view app_id);

// The values a later launch sends: every argument with invalid UTF-8 repaired, and the
// working folder likewise, or "" when it could not be determined.
std::vector<std::string> forwarded_argv(const std::vector<std::string>& raw_argv);
std::string forwarded_cwd(const std::optional<std::string>& raw_cwd);

// The session bus, or null when it cannot be reached. Looked up once per process.
GDBusConnection* session_bus();

// Tells later launches that this instance is closing: its window is gone, and it holds the
// name only until it has finished writing its state. A later launch then waits for the name
// to be free and becomes the running instance itself, instead of handing its command line to
// a program that can no longer show it.
void mark_instance_closing();

// Claims the instance on `connection` (null: no bus, the result is Alone). The object is exported before the name is
// requested, so a launch racing in right after us always finds something to call. A failed forwarding call is the error
// "failed to forward arguments to the running instance: {bus error}".
Result<InstanceRole> claim_instance(GDBusConnection* connection, std::string_view app_id,
                                    const std::vector<std::string>& raw_argv, const std::optional<std::string>& raw_cwd,
                                    ForwardHandler on_forward);

}  // namespace dorvane::shell

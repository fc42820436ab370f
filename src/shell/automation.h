#pragma once
// WebDriver control of the view, for the end-to-end tests. Compiled only into executables
// built with DORVANE_AUTOMATION (the test build); the released program has none of it.
// User-interface thread, before the loop runs; nothing here fails.
namespace dorvane::shell {

class Shell;

// Lets a WebDriver session (WebKitWebDriver starts the program with "--automation") drive
// the shell's view. UI thread, before Shell::run.
void enable_automation(Shell& shell);

// Adds a script to the page that notes, as window.__firstRowsPainted (milliseconds since
// the epoch), when the frame that first shows rows in both panels has been painted. For
// the journeys' start-up figure (WebDriver reaches the page only after it has loaded).
// UI thread, before Shell::run.
void probe_first_rows(Shell& shell);

}  // namespace dorvane::shell

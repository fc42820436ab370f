#pragma once
// WebDriver control of the view, for the end-to-end tests. Compiled only into executables
// built with DORVANE_AUTOMATION (the test build); the released program has none of it.
namespace dorvane::shell {

class Shell;

// Lets a WebDriver session (WebKitWebDriver starts the program with "--automation") drive
// the shell's view. UI thread, before Shell::run.
void enable_automation(Shell& shell);

}  // namespace dorvane::shell

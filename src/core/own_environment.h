#pragma once
// Settings of this program's own processes that travel in the environment. WebKit's helper
// processes start with the program's environment, and some of WebKit's and GTK's knobs
// exist only as variables. Each is set once, at the start of the program before any other
// thread runs, and only where the variable is absent: a variable the user set wins, even
// when it is empty. The programs started for the user (terminals, editors, tools) get the
// environment without the variables set here, so the knobs never reach them or what they
// start in turn.
//
// set_own_environment is not thread-safe (it calls setenv); child_environment may be
// called from any thread once it has run.
#include <string>
#include <vector>

namespace dorvane {

struct EnvSetting {
  std::string name;
  std::string value;
};

// Sets each variable that is not in the environment yet, and remembers which it set.
// Gives the names it set. Call before any other thread starts.
std::vector<std::string> set_own_environment(const std::vector<EnvSetting>& settings);

// The environment for a program this program starts: ours without the variables that
// set_own_environment set. The texts point into the process's environment; the list ends
// with a null pointer, as execve and posix_spawn want it.
std::vector<char*> child_environment();

}  // namespace dorvane

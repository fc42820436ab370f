// Temporary: replaced by the real implementation.
#include "files/file_commands.h"
#include "files/listing.h"
#include "files/startup.h"
#include "files/watch.h"
namespace dorvane::files {
// Defined ahead of the destructor below, because deleting a Watcher through a unique_ptr needs the
// complete type.
class Watcher {};
Watchers::Watchers() = default;
Watchers::~Watchers() = default;
Status Watchers::watch_dir(const AppHandle&, std::string, std::string_view) { return fail("unimplemented"); }
}

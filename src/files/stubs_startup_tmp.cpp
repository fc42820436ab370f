// Temporary: replaced by the real implementation.
#include "files/file_commands.h"
#include "files/listing.h"
#include "files/startup.h"
#include "files/watch.h"
namespace dorvane::files {
// None for each command line, so handle_second_instance emits no "open-path" event.
std::optional<StartupLocation> location_from_args(const std::vector<std::string>&, std::string_view) { return std::nullopt; }
// Without a focus the key is still written, as an explicit null.
Json to_json(const StartupLocation& l) { Json j = Json::object(); j["dir"] = l.dir; j["focus"] = l.focus ? Json(*l.focus) : Json(nullptr); return j; }
}

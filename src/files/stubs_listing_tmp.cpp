// Temporary: replaced by the real implementation.
#include "files/file_commands.h"
#include "files/listing.h"
#include "files/startup.h"
#include "files/watch.h"
namespace dorvane::files {
// Neither argument is read, so each path, even an empty one, gets the same error text.
Result<DirListing> list_dir(std::string_view, bool) { return fail("unimplemented"); }
// The bare JSON literal null, which still parses as valid JSON.
std::string to_json_text(const DirListing&) { return "null"; }
// A value-initialised DirSize whatever the path; the disk is not read.
DirSize dir_size(std::string_view) { return {}; }
Status delete_paths(const std::vector<std::string>&, bool) { return fail("unimplemented"); }
Status rename_path(std::string_view, std::string_view) { return fail("unimplemented"); }
Status create_file(std::string_view) { return fail("unimplemented"); }
Status make_dir(std::string_view) { return fail("unimplemented"); }
std::vector<std::string> existing_dirs(const std::vector<std::string>&) { return {}; }
}

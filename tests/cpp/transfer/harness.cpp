/*
 * Deletes a ShmDir's folder with its contents, unless none was made.
 */
#include "harness.h"

#include "transfer/fs_util.h"

namespace dorvane::test {

ShmDir::~ShmDir() {
  if (!path.empty()) transfer::remove_tree(path);
}

}  // namespace dorvane::test

#pragma once
// The generated table of embedded page files (written at build time by tools/embed_assets).
// Constant data, read from any thread.
#include "assets/assets.h"

namespace dorvane::assets::table {

extern const Asset kAssets[];
extern const size_t kAssetCount;

}  // namespace dorvane::assets::table

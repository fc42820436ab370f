/*
 * Works out a copy's permission bits, dropping set-user-ID or set-group-ID where its owner or
 * group differs from the source's.
 */
#include "transfer/carried_mode.h"

namespace dorvane::transfer {

mode_t carried_mode(const struct stat& source_st, const struct stat& copy_st) {
  mode_t m = source_st.st_mode & 07777;
  if (copy_st.st_uid != source_st.st_uid) m &= ~static_cast<mode_t>(S_ISUID);
  if (copy_st.st_gid != source_st.st_gid) m &= ~static_cast<mode_t>(S_ISGID);
  return m;
}

}  // namespace dorvane::transfer

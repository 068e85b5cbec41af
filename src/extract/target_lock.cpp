/*
 * Keeps the lock file's name identical for the POSIX and Windows locks.
 */
#include "extract/target_lock.h"

namespace vidrane {

std::string target_lock_file_name(const std::string& base_name) { return base_name + ".vidrane-lock"; }

}  // namespace vidrane

#include "common/thread_local_cleanup.h"

namespace vidrane {

// Native TLS: the C library destroys thread_local objects before it frees their storage.
void order_thread_local_cleanup() {}

}  // namespace vidrane

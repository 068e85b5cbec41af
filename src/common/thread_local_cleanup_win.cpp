#include "common/thread_local_cleanup.h"

#include <cxxabi.h>

extern "C" void* __dso_handle;

namespace vidrane {

namespace {

void nothing_to_destroy(void*) {}
int registration_object;

}  // namespace

void order_thread_local_cleanup() {
    // Registered for the main thread, whose list the runtime runs at exit. What matters is the
    // key that the first registration makes: one for all threads, and for all modules that share
    // the runtime's DLLs, as the programs and the Qt and OpenCV DLLs do.
    __cxxabiv1::__cxa_thread_atexit(nothing_to_destroy, &registration_object, &__dso_handle);
}

}  // namespace vidrane

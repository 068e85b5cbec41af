#pragma once

namespace vidrane {

// Makes every thread's thread_local objects be destroyed while their storage still exists.
// Call it first thing in main, before any thread_local object of any library is touched.
//
// MinGW-w64's GCC keeps thread_local objects in libgcc's emulated TLS, which frees a thread's
// storage from a winpthreads key destructor, and the C++ runtime destroys the objects from
// another one. winpthreads runs key destructors in the order the keys were made, and each of
// the two is made on first use: emulated TLS always comes first, since a thread_local is
// touched before its destructor is registered. Every thread that ends would then destroy
// freed objects (Qt's per-thread regular expression stack among them) and corrupt the heap.
// Registering a destructor before anything touches a thread_local makes the runtime's key the
// first. Elsewhere this does nothing.
void order_thread_local_cleanup();

}  // namespace vidrane

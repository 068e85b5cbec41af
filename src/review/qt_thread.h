#pragma once

#include <functional>

namespace vidrane {

// Runs `work` on a QThread of its own, waits for it and rethrows what it threw.
//
// Every thread that draws keeps per-thread Qt data (FreeType's among it). A QThread frees that
// data on itself before wait() returns; a plain thread that Qt adopts has it freed later, on
// Windows from Qt's own watcher thread, which can run into the application's teardown at exit.
void run_on_qt_thread(const std::function<void()>& work);

}  // namespace vidrane

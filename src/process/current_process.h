#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "process/child_process.h"

namespace vidrane {

// The FFmpeg extraction process started last. Every access is under one lock, so Cancel
// never sees a handle that is half stored or being cleared. Extractions that run side by side
// (an interval run that seeks) each store their process; the earlier ones that still run are
// kept too, so that Cancel ends all of them.
class CurrentProcess {
public:
    void store(std::shared_ptr<ChildProcess> process);
    void terminate_if_running();  // failures ignored
    void clear();
    std::shared_ptr<ChildProcess> get() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<ChildProcess> process_;
    std::vector<std::shared_ptr<ChildProcess>> earlier_running_;
};

}  // namespace vidrane

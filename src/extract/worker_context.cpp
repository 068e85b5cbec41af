#include "extract/worker_context.h"

#include <utility>

namespace vidrane {

void CurrentProcess::store(std::shared_ptr<ChildProcess> process) {
    std::lock_guard lock(mutex_);
    process_ = std::move(process);
}

void CurrentProcess::terminate_if_running() {
    std::lock_guard lock(mutex_);
    if (!process_) return;
    try {
        if (process_->running()) process_->terminate();
    } catch (...) {
        // Cancel goes on whether or not the process could be ended.
    }
}

void CurrentProcess::clear() {
    std::lock_guard lock(mutex_);
    process_.reset();
}

std::shared_ptr<ChildProcess> CurrentProcess::get() const {
    std::lock_guard lock(mutex_);
    return process_;
}

}  // namespace vidrane

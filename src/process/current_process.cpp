/*
 * Keeps hold of started processes so that a cancel can end them. Storing a new process moves a
 * predecessor that still runs to a side list, and termination goes through the current process and
 * that list.
 */
#include "process/current_process.h"

#include <utility>

namespace vidrane {

namespace {

bool still_running(const std::shared_ptr<ChildProcess>& process) {
    try {
        // A null pointer or a failing query counts as not running, so store lets go of such a
        // process.
        return process && process->running();
    } catch (...) {
        return false;
    }
}

void terminate_quietly(const std::shared_ptr<ChildProcess>& process) {
    try {
        if (process && process->running()) process->terminate();
    } catch (...) {
        // Cancel goes on whether or not the process could be ended.
    }
}

}  // namespace

void CurrentProcess::store(std::shared_ptr<ChildProcess> process) {
    std::lock_guard lock(mutex_);
    std::erase_if(earlier_running_, [](const auto& earlier) { return !still_running(earlier); });
    // Has to come before the assignment below, which would otherwise drop this object's reference
    // to a running process.
    if (still_running(process_)) earlier_running_.push_back(std::move(process_));
    process_ = std::move(process);
}

void CurrentProcess::terminate_if_running() {
    std::lock_guard lock(mutex_);
    terminate_quietly(process_);
    for (const auto& earlier : earlier_running_) terminate_quietly(earlier);
}

void CurrentProcess::clear() {
    std::lock_guard lock(mutex_);
    process_.reset();
    earlier_running_.clear();
}

std::shared_ptr<ChildProcess> CurrentProcess::get() const {
    std::lock_guard lock(mutex_);
    return process_;
}

}  // namespace vidrane

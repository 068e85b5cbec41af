/*
 * Hands an exception from the new thread back to the caller through a local variable.
 */
#include "review/qt_thread.h"

#include <QThread>

#include <exception>
#include <memory>

namespace vidrane {

void run_on_qt_thread(const std::function<void()>& work) {
    std::exception_ptr error;
    const std::unique_ptr<QThread> thread(QThread::create([&work, &error] {
        try {
            work();
        } catch (...) {
            // An exception must not leave the thread's function; wait() returns before the caller
            // reads this.
            error = std::current_exception();
        }
    }));
    thread->start();
    thread->wait();
    if (error) std::rethrow_exception(error);
}

}  // namespace vidrane

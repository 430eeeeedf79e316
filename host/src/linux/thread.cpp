/*
 * Runs a function on a new thread with a stack of the requested size while the caller waits for it
 * to end. The job record lives in the caller's frame, so the thread must be joined before that
 * frame goes away.
 */
#include "host/thread.hpp"

#include <pthread.h>

#include <exception>

#include "host/os_error.hpp"

namespace host::thread {
namespace {

struct Job {
    const std::function<void()>* fn;
    std::exception_ptr failure;
};

void* run_job(void* data) {
    auto* job = static_cast<Job*>(data);
    try {
        (*job->fn)();
    } catch (...) {
        // An exception leaving a pthread start routine would end the process, so it is kept here
        // and rethrown after the join.
        job->failure = std::current_exception();
    }
    return nullptr;
}

}  // namespace

void run_with_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
    pthread_attr_t attributes;
    if (int rc = pthread_attr_init(&attributes))
        throw OsError(rc);
    // The stack is reserved address space; pages are committed as they are touched.
    int rc = pthread_attr_setstacksize(&attributes, stack_bytes);
    Job job{&fn, nullptr};
    pthread_t thread{};
    if (rc == 0)
        rc = pthread_create(&thread, &attributes, run_job, &job);
    pthread_attr_destroy(&attributes);
    if (rc)
        throw OsError(rc);
    if (int joined = pthread_join(thread, nullptr))
        throw OsError(joined);
    if (job.failure)
        std::rethrow_exception(job.failure);
}

}  // namespace host::thread

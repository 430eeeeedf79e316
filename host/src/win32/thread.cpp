#include "host/thread.hpp"

#include <process.h>
#include <windows.h>

#include <cerrno>
#include <exception>

#include "host/os_error.hpp"
#include "host/wide.hpp"

namespace host::thread {
namespace {

struct Job {
    const std::function<void()>* fn;
    std::exception_ptr failure;
};

unsigned __stdcall run_job(void* data) {
    auto* job = static_cast<Job*>(data);
    try {
        (*job->fn)();
    } catch (...) {
        job->failure = std::current_exception();
    }
    return 0;
}

}  // namespace

void run_with_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
    Job job{&fn, nullptr};
    // The stack is reserved address space; pages are committed as they are
    // touched. _beginthreadex sets up the C runtime for the thread.
    const auto raw = ::_beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), run_job, &job,
                                      STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (raw == 0)
        throw OsError(static_cast<int>(::GetLastError() ? ::GetLastError() : ERROR_NOT_ENOUGH_MEMORY));
    win32::Handle thread(reinterpret_cast<HANDLE>(raw));
    if (::WaitForSingleObject(thread.get(), INFINITE) != WAIT_OBJECT_0)
        win32::throw_last_error();
    if (job.failure)
        std::rethrow_exception(job.failure);
}

}  // namespace host::thread

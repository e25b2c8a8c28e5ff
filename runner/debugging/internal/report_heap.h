#ifndef RUNNER_DEBUGGING_INTERNAL_REPORT_HEAP_H_
#define RUNNER_DEBUGGING_INTERNAL_REPORT_HEAP_H_

// The crash reporter's heap of its own. A report symbolises, and libdw,
// the demangler and the report's own strings allocate; with the C
// library's heap, those allocations can wait for good on an arena lock
// that the crashed thread holds (it faulted inside malloc), or free and
// grow blocks that live in such an arena. While the reporter writes a
// report, every allocation it makes (and that of a thread it starts for
// the report) comes from memory mapped for the report alone, which no
// other thread allocates from, and a block of the C library's heap that it
// frees or grows is left where it is: the process ends with the report.
//
// The process's malloc, calloc, realloc, free, memalign, aligned_alloc and
// posix_memalign are defined here for that, each one branch in front of
// the C library's own; sanitizer builds keep the sanitizer's allocator
// (which replaces them), and their reporter allocates from it.
// malloc_usable_size, valloc and pvalloc stay the C library's: nothing the
// reporter runs calls them.

namespace runner::platform::stack_internal {

// Marks the calling thread as working for a crash report: the reporter
// once a crash is handed to it, or a thread it starts for the report (the
// loader of libdw). Its allocations come from the report heap from now on,
// and the symboliser gives it a view of the process of its own. There is
// no way back; the report ends the process.
void beginCrashReportOnThisThread();

// Whether the calling thread works for a crash report
// (beginCrashReportOnThisThread).
bool writesCrashReport();

}  // namespace runner::platform::stack_internal

#endif  // RUNNER_DEBUGGING_INTERNAL_REPORT_HEAP_H_

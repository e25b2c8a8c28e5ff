// A replacement operator new/delete shaped like runner/recorders/alloc_hooks.cc but
// without the counting, for alloc_hooks_bench_uncounted. Replacing the
// functions at all changes the cost of an allocation (a call inside the
// executable instead of one through the PLT into libstdc++), so the price
// of counting alone is the difference between this build and the counting
// one, not between the counting one and the plain one.

#include <cstddef>
#include <cstdlib>
#include <new>

void* operator new(std::size_t size) {
  for (;;) {
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

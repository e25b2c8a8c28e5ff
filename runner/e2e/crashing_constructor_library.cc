// A library whose constructor crashes, for a fixture that opens it: the
// crash comes while the dynamic loader runs the constructor, holding the
// loader's lock, which the crashed thread then never gives back.

namespace {

// Not null, which the undefined-behaviour sanitizer would catch first, but
// just as unmapped.
volatile unsigned long nowhere = 16;

__attribute__((constructor)) void crashWhileLoaded() { *reinterpret_cast<int*>(nowhere) = 1; }

}  // namespace

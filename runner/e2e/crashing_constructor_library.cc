// A library whose constructor crashes, for a fixture that opens it: the
// crash comes while the dynamic loader runs the constructor, holding the
// loader's lock, which the crashed thread then never gives back.

namespace {

int* volatile nowhere = nullptr;

__attribute__((constructor)) void crashWhileLoaded() { *nowhere = 1; }

}  // namespace

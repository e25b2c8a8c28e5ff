#ifndef RUNNER_RECORDERS_MAPPED_BUFFER_H_
#define RUNNER_RECORDERS_MAPPED_BUFFER_H_

// Memory for the recorders' tables straight from the kernel: the recorders
// run inside operator new, so their memory can't come from it.

#include <cstddef>

#include "runner/platform/config.h"

namespace runner::platform {

// Anonymous memory from mmap, zero-filled, that grows by mremap. Pages are
// committed as they are touched. Trivially destructible on purpose: the
// recorders' tables are globals that threads still use while the process
// runs its exit-time destructors, so only release() gives memory back.
class MappedBuffer {
 public:
  constexpr MappedBuffer() = default;
  MappedBuffer(const MappedBuffer&) = delete;
  MappedBuffer& operator=(const MappedBuffer&) = delete;

  // Makes at least `bytes` bytes available, keeping the contents (the
  // address may change). False when the kernel refuses.
  bool reserve(std::size_t bytes) noexcept;
  // Gives the memory back; the buffer is empty again.
  void release() noexcept;
  void swap(MappedBuffer& other) noexcept;

  void* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace runner::platform

#endif  // RUNNER_RECORDERS_MAPPED_BUFFER_H_

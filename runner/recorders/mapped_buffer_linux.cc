/*
 * Grows a private mapping by doubling from 64 KiB and changes its fields only once the kernel has
 * agreed.
 */
#include "runner/recorders/mapped_buffer.h"

#include <sys/mman.h>

#include <utility>

namespace runner::platform {

bool MappedBuffer::reserve(std::size_t bytes) noexcept {
  if (bytes <= size_) return true;
  // A first request for 70000 bytes maps 131072.
  std::size_t wanted = size_ == 0 ? 65536 : size_;
  while (wanted < bytes) wanted *= 2;
  void* memory = data_ == nullptr ? ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE,
                                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)
                                  : ::mremap(data_, size_, wanted, MREMAP_MAYMOVE);
  // A failed mremap leaves the old mapping in place, and data_ and size_ still describe it.
  if (memory == MAP_FAILED) return false;
  data_ = memory;
  size_ = wanted;
  return true;
}

void MappedBuffer::release() noexcept {
  if (data_ != nullptr) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

void MappedBuffer::swap(MappedBuffer& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
}

}  // namespace runner::platform

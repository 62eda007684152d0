// The filter's memory: whole mappings on huge pages where the system gives
// them, cut into parts that AddressSanitizer keeps apart.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>

#include <sys/mman.h>

#if defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(at, size) ((void)(at), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(at, size) ((void)(at), (void)(size))
#endif

namespace vellumo::cli {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

inline std::size_t RoundUp(std::size_t size, std::size_t unit) {
  if (size > SIZE_MAX - unit) throw std::bad_alloc();
  return (size + unit - 1) / unit * unit;
}

// Asks for huge pages over the whole ones inside [data, data + size). A fresh
// 4 KiB page costs a fault when first touched, on a virtual machine about as
// much time as converting its bytes; a 2 MiB page is one fault. Only advice:
// where it is refused, the pages come 4 KiB at a time.
inline void AdviseHugePages(void *data, std::size_t size) {
#if defined(MADV_HUGEPAGE)
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t from = (at + kHugePage - 1) / kHugePage * kHugePage;
  const std::uintptr_t to = (at + size) / kHugePage * kHugePage;
  if (to > from) (void)madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

// Memory of its own, from a huge page boundary, on huge pages where the
// system gives them. Room never touched costs nothing.
class THugeRoom {
 public:
  explicit THugeRoom(std::size_t size) : m_size(RoundUp(std::max<std::size_t>(size, 1), kHugePage)) {
    const std::size_t mapped = m_size + kHugePage;
    if (mapped < m_size) throw std::bad_alloc();
    void *p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    // Only the part from a huge page boundary is kept.
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t aligned = (at + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > at) munmap(p, aligned - at);
    const std::size_t after = kHugePage - (aligned - at);
    if (after > 0) munmap(reinterpret_cast<void *>(aligned + m_size), after);
    m_data = reinterpret_cast<char *>(aligned);
    AdviseHugePages(m_data, m_size);
  }
  THugeRoom(const THugeRoom &) = delete;
  THugeRoom &operator=(const THugeRoom &) = delete;
  ~THugeRoom() {
    ASAN_UNPOISON_MEMORY_REGION(m_data, m_size);
    munmap(m_data, m_size);
  }
  char *Data() const { return m_data; }

 private:
  std::size_t m_size;
  char *m_data = nullptr;
};

// Cuts a room into parts, each from a 64-byte boundary and followed by at
// least 64 bytes that nothing may touch: poisoned for AddressSanitizer, so
// that a part written past its own room is caught even though the parts
// share one mapping.
class TCarver {
 public:
  static constexpr std::size_t kGuard = 64;
  // What a part of `size` bytes takes of a room, its guard included: at most
  // kSlack more than its size.
  static std::size_t Takes(std::size_t size) { return RoundUp(size, 64) + kGuard; }
  static constexpr std::size_t kSlack = 63 + kGuard;

  // `room` from a 64-byte boundary.
  TCarver(char *room, std::size_t size) : m_at(room), m_end(room + size) {
    ASAN_POISON_MEMORY_REGION(room, size);
  }
  char *Take(std::size_t size) {
    char *part = m_at;
    ASAN_UNPOISON_MEMORY_REGION(part, size);
    m_at += Takes(size);
    return part;
  }
  // The most that Take may take now.
  std::size_t Left() const {
    const auto rest = static_cast<std::size_t>(m_end - m_at);
    return rest > kGuard ? (rest - kGuard) / 64 * 64 : 0;
  }
  // The rest of the room, for a part whose size is known only once it is
  // written: Keep then ends the part there.
  char *Open() {
    ASAN_UNPOISON_MEMORY_REGION(m_at, Left());
    return m_at;
  }
  void Keep(std::size_t size) {
    ASAN_POISON_MEMORY_REGION(m_at + size, Left() - size);
    m_at += Takes(size);
  }
  // What is left, handed over whole: this carver takes nothing more.
  TCarver Rest() {
    TCarver rest = *this;
    m_at = m_end;
    return rest;
  }

 private:
  char *m_at;
  char *m_end;
};

}  // namespace vellumo::cli

#include "kestrune/base/FileSource.h"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#endif

namespace kestrune {

std::optional<std::uint64_t> RegularFileSize(const std::filesystem::path& path,
                                             std::string& reason) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    reason = "not a regular file";
    return std::nullopt;
  }
  const std::uint64_t size = std::filesystem::file_size(path, error);
  if (error) {
    reason = "cannot take the file's length";
    return std::nullopt;
  }
  return size;
}

std::optional<ByteView> ReadBuffer::Read(const std::filesystem::path& path, std::string& reason) {
  const std::optional<std::uint64_t> size = RegularFileSize(path, reason);
  if (!size) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    reason = "cannot open the file";
    return std::nullopt;
  }
  if (*size > capacity_) {
    if (*size > static_cast<std::uint64_t>(SIZE_MAX / 2)) throw std::bad_alloc();
    bytes_.reset(new std::uint8_t[static_cast<std::size_t>(*size)]);
    capacity_ = static_cast<std::size_t>(*size);
  }
  const auto length = static_cast<std::streamsize>(*size);
  if (length > 0 && !in.read(reinterpret_cast<char*>(bytes_.get()), length)) {
    reason = in.gcount() < length ? "the file shrank while it was read" : "cannot read the file";
    return std::nullopt;
  }
  return ByteView(bytes_.get(), static_cast<std::size_t>(*size));
}

#ifdef _WIN32

std::optional<MappedFile> MappedFile::Open(const std::filesystem::path& path, std::string& reason) {
  const std::optional<std::uint64_t> size = RegularFileSize(path, reason);
  if (!size) return std::nullopt;
  MappedFile mapped;
  if (*size == 0) return mapped;
  // Sharing every access: the analysis must not lock others out of the file.
  const HANDLE file = CreateFileW(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    reason = "cannot open the file";
    return std::nullopt;
  }
  const HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  CloseHandle(file);  // the mapping keeps the file open
  if (mapping == nullptr) {
    reason = "cannot map the file";
    return std::nullopt;
  }
  void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  if (view == nullptr) {
    CloseHandle(mapping);
    reason = "cannot map the file";
    return std::nullopt;
  }
  mapped.data_ = static_cast<const std::uint8_t*>(view);
  // The size taken before mapping: Windows refuses to shorten a mapped file.
  mapped.size_ = static_cast<std::size_t>(*size);
  mapped.mappingHandle_ = mapping;
  return mapped;
}

MappedFile::~MappedFile() {
  if (data_) UnmapViewOfFile(data_);
  if (mappingHandle_) CloseHandle(static_cast<HANDLE>(mappingHandle_));
}

bool MappedFile::Shrank() const {
  return false;
}
void MappedFile::Prefetch(std::uint64_t, std::uint64_t) {}
void MappedFile::Release(std::uint64_t, std::uint64_t) {}
// Holes are not asked for: a Windows file is sparse only when marked so.
std::uint64_t MappedFile::DataFrom(std::uint64_t offset) {
  return offset;
}

#else

namespace {

// The mappings the bus error handler repairs: a fixed array of slots,
// published with atomics only, so the handler needs no lock and no
// allocation, and works for every thread of the process alike.
enum SlotState : int { kFree = 0, kClaimed = 1, kActive = 2 };
struct Slot {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<int> state{kFree};
  std::atomic<bool> shrank{false};
};
constexpr std::size_t kSlotCount = 64;
std::array<Slot, kSlotCount> slots;
std::uintptr_t pageSize = 4096;
struct sigaction previousBusAction {};
std::once_flag handlerInstalled;

void OnBusError(int signal, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  // Only a fault names an address; a bus error sent by a process does not.
  for (Slot& slot : slots) {
    if (info->si_code <= 0) break;
    if (slot.state.load(std::memory_order_acquire) != kActive) continue;
    if (address < slot.begin.load(std::memory_order_relaxed) ||
        address >= slot.end.load(std::memory_order_relaxed)) {
      continue;
    }
    // The page lies past the file's new end: zeros take its place.
    void* page = reinterpret_cast<void*>(address & ~(pageSize - 1));
    if (mmap(page, pageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
        MAP_FAILED) {
      break;
    }
    slot.shrank.store(true, std::memory_order_relaxed);
    return;
  }
  // Not one of ours: whoever handled bus errors before us does.
  if (previousBusAction.sa_flags & SA_SIGINFO) {
    if (previousBusAction.sa_sigaction != nullptr) {
      previousBusAction.sa_sigaction(signal, info, context);
      return;
    }
  } else if (previousBusAction.sa_handler != SIG_DFL && previousBusAction.sa_handler != SIG_IGN) {
    previousBusAction.sa_handler(signal);
    return;
  }
  // Nobody did: the default action ends the process, as without us.
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  sigaction(signal, &standard, nullptr);
  raise(signal);
}

void InstallHandler() {
  pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &previousBusAction);
}

// A free slot claimed for the range, or -1 when all are taken.
int ClaimSlot(const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i < kSlotCount; ++i) {
    int expected = kFree;
    if (!slots[i].state.compare_exchange_strong(expected, kClaimed)) continue;
    slots[i].begin.store(reinterpret_cast<std::uintptr_t>(data), std::memory_order_relaxed);
    slots[i].end.store(reinterpret_cast<std::uintptr_t>(data) + size, std::memory_order_relaxed);
    slots[i].shrank.store(false, std::memory_order_relaxed);
    slots[i].state.store(kActive, std::memory_order_release);
    return static_cast<int>(i);
  }
  return -1;
}

// The pages wholly inside [offset, offset + size) of the mapping.
bool WholePages(std::uint64_t& offset, std::uint64_t& size, std::size_t mapped) {
  if (offset >= mapped) return false;
  size = std::min<std::uint64_t>(size, mapped - offset);
  const std::uint64_t first = (offset + pageSize - 1) & ~(std::uint64_t{pageSize} - 1);
  const std::uint64_t end = (offset + size) & ~(std::uint64_t{pageSize} - 1);
  if (end <= first) return false;
  offset = first;
  size = end - first;
  return true;
}

}  // namespace

std::optional<MappedFile> MappedFile::Open(const std::filesystem::path& path, std::string& reason) {
  std::call_once(handlerInstalled, InstallHandler);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    reason = "cannot open the file";
    return std::nullopt;
  }
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    reason = "not a regular file";
    return std::nullopt;
  }
  MappedFile mapped;
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (size == 0) {
    close(fd);
    return mapped;
  }
  if (size > SIZE_MAX) {
    close(fd);
    reason = "the file is too large to map";
    return std::nullopt;
  }
  void* data = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
  if (data == MAP_FAILED) {
    close(fd);
    reason = "cannot map the file";
    return std::nullopt;
  }
  mapped.data_ = static_cast<const std::uint8_t*>(data);
  mapped.size_ = static_cast<std::size_t>(size);
  mapped.fd_ = fd;
  mapped.slot_ = ClaimSlot(mapped.data_, mapped.size_);
  if (mapped.slot_ < 0) {
    // Without a slot a shrinking file could not be survived: the caller reads instead.
    reason = "too many files mapped at once";
    return std::nullopt;
  }
  madvise(data, mapped.size_, MADV_SEQUENTIAL);
  return mapped;
}

MappedFile::~MappedFile() {
  // The handler forgets the range before it is unmapped, so it never repairs
  // a page that by then belongs to another mapping.
  if (slot_ >= 0)
    slots[static_cast<std::size_t>(slot_)].state.store(kClaimed, std::memory_order_release);
  if (data_) munmap(const_cast<std::uint8_t*>(data_), size_);
  if (slot_ >= 0)
    slots[static_cast<std::size_t>(slot_)].state.store(kFree, std::memory_order_release);
  if (fd_ >= 0) close(fd_);
}

std::uint64_t MappedFile::DataFrom(std::uint64_t offset) {
#ifdef SEEK_DATA
  if (fd_ >= 0 && offset < size_) {
    const off_t data = lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
    if (data < 0 && errno == ENXIO) {
      // No data after the offset: a hole up to the end, or a file now shorter.
      struct stat status {};
      if (slot_ >= 0 && fstat(fd_, &status) == 0 &&
          static_cast<std::uint64_t>(status.st_size) < size_) {
        slots[static_cast<std::size_t>(slot_)].shrank.store(true, std::memory_order_relaxed);
      }
      return size_;
    }
    if (data < 0) return offset;
    return std::min<std::uint64_t>(static_cast<std::uint64_t>(data), size_);
  }
#endif
  return offset;
}

bool MappedFile::Shrank() const {
  return slot_ >= 0 &&
         slots[static_cast<std::size_t>(slot_)].shrank.load(std::memory_order_relaxed);
}

void MappedFile::Prefetch(std::uint64_t offset, std::uint64_t size) {
#ifdef MADV_POPULATE_READ
  if (WholePages(offset, size, size_)) {
    madvise(const_cast<std::uint8_t*>(data_) + offset, static_cast<std::size_t>(size),
            MADV_POPULATE_READ);
  }
#else
  (void)offset;
  (void)size;
#endif
}

void MappedFile::Release(std::uint64_t offset, std::uint64_t size) {
  if (WholePages(offset, size, size_)) {
    madvise(const_cast<std::uint8_t*>(data_) + offset, static_cast<std::size_t>(size),
            MADV_DONTNEED);
  }
}

#endif

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      fd_(std::exchange(other.fd_, -1)),
      slot_(std::exchange(other.slot_, -1)),
      mappingHandle_(std::exchange(other.mappingHandle_, nullptr)) {}

}  // namespace kestrune

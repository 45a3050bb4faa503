// The baseline of bench/compare.sh: one memchr pass over a file mapped into
// memory, looking for a byte that random data holds as often as any other.
// Usage: kestrune-memchr-pass FILE
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const int fd = open(argv[1], O_RDONLY);
  struct stat status {};
  if (fd < 0 || fstat(fd, &status) != 0) return 1;
  const auto size = static_cast<std::size_t>(status.st_size);
  if (size == 0) return 0;
  void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (data == MAP_FAILED) return 1;
  std::size_t count = 0;
  const char* at = static_cast<const char*>(data);
  const char* end = at + size;
  while (
      (at = static_cast<const char*>(std::memchr(at, 0xA5, static_cast<std::size_t>(end - at))))) {
    ++count;
    ++at;
  }
  std::printf("%zu\n", count);
  return 0;
}

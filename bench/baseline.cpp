// The physical limit of reading a history file: read() in 1 MiB blocks and
// one byte of every record touched (summed, and the sum printed), so that no
// record is skipped and the compiler cannot drop the loop.
//
//   velt-bench-baseline FILE RECORD_SIZE HEADER_SIZE
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: velt-bench-baseline FILE RECORD_SIZE HEADER_SIZE\n");
    return 2;
  }
  const long recordSize = std::strtol(argv[2], nullptr, 10);
  const long headerSize = std::strtol(argv[3], nullptr, 10);
  if (recordSize <= 0 || headerSize < 0) return 2;
  const int fd = ::open(argv[1], O_RDONLY);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  constexpr std::size_t kBlock = 1 << 20;
  std::unique_ptr<unsigned char[]> buf(new unsigned char[kBlock]);
  unsigned long long sum = 0, records = 0;
  long long next = headerSize;  // file offset of the next record's first byte
  long long offset = 0;         // file offset of the block
  for (;;) {
    ssize_t n = ::read(fd, buf.get(), kBlock);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (; next < offset + n; next += recordSize, ++records) sum += buf[next - offset];
    offset += n;
  }
  ::close(fd);
  std::printf("%llu records, byte sum %llu\n", records, sum);
  return 0;
}

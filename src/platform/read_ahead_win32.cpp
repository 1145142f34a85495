#include "platform/read_ahead.h"

namespace velt::platform {

// On Windows a block is read when it is asked for: the system's own
// read-ahead keeps the file's next bytes in its cache.
struct ReadAhead::State {
  File& file;
  std::size_t blockSize;
  std::unique_ptr<std::uint8_t[]> block;
  bool ended = false;
  bool failed = false;
  State(File& f, std::size_t size) : file(f), blockSize(size), block(new std::uint8_t[size]) {}
};

ReadAhead::ReadAhead(File& file, std::size_t blockSize) : s_(std::make_unique<State>(file, blockSize)) {}

ReadAhead::~ReadAhead() = default;

ReadAhead::Block ReadAhead::Next() {
  State& s = *s_;
  if (s.ended) return {};
  const std::size_t size = s.file.Read(s.block.get(), s.blockSize);
  s.failed = s.file.ReadFailed();
  s.ended = size == 0 || s.failed;
  if (size == 0) return {};
  return {s.block.get(), size};
}

bool ReadAhead::ReadFailed() const { return s_->failed; }

}  // namespace velt::platform

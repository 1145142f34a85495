// A file read ahead of its user, block after block in file order, so that
// the copy of the next block from the file and the work on the one before
// overlap. On POSIX a thread of its own fills a ring of blocks while the
// user works on the block it was given; where no thread can be started, and
// on Windows, a block is read when it is asked for. Either way every block
// is one File::Read made after the one before, and the reading stops after
// the first read that gives nothing or fails: a file that grows or shrinks
// while it is read is read as it stands at each read, and a read that fails
// ends the reading as it would without the read-ahead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/platform.h"

namespace velt::platform {

class ReadAhead {
 public:
  // Starts reading `file` in blocks of `blockSize` bytes. The file must stay
  // where it is, and untouched by others, until the ReadAhead is destroyed.
  ReadAhead(File& file, std::size_t blockSize);
  // Stops the reading and waits for a read under way.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  struct Block {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;  // 0: the end of the reading
  };
  // The next block, valid until the next call; size 0 at the end of the
  // file and after a read that failed (ReadFailed then tells).
  Block Next();
  bool ReadFailed() const;

  struct State;

 private:
  std::unique_ptr<State> s_;
};

}  // namespace velt::platform

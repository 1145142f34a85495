#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/read_ahead.h"

namespace velt::platform {

// A ring of kSlots blocks: block n goes to slot n % kSlots. The reader fills
// block n once the user has released block n - kSlots (it releases a block
// by asking for the next one), so the block the user works on is never
// written. Without a thread, one slot is read at each Next.
struct ReadAhead::State {
  static constexpr std::size_t kSlots = 3;

  File& file;
  std::size_t blockSize;
  std::unique_ptr<std::uint8_t[]> slots[kSlots];
  std::size_t sizes[kSlots] = {};

  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t filled = 0;    // blocks read
  std::uint64_t given = 0;     // blocks handed to the user
  std::uint64_t released = 0;  // blocks the user is done with
  bool ended = false;          // the reader read its last block
  bool failed = false;         // ... because a read failed
  bool stop = false;           // the user stops the reading
  bool threaded = false;
  std::thread reader;

  State(File& f, std::size_t size) : file(f), blockSize(size) {}

  // One read into the slot of block n: its size, and whether it ends the reading.
  bool ReadBlock(std::uint64_t n, bool& readFailed) {
    const std::size_t slot = n % kSlots;
    if (!slots[slot]) slots[slot].reset(new std::uint8_t[blockSize]);
    sizes[slot] = file.Read(slots[slot].get(), blockSize);
    readFailed = file.ReadFailed();
    return sizes[slot] == 0 || readFailed;
  }

  void Run() {
    for (;;) {
      std::uint64_t n;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stop || filled - released < kSlots; });
        if (stop) return;
        n = filled;
      }
      bool readFailed = false;
      const bool last = ReadBlock(n, readFailed);
      std::lock_guard lock(mutex);
      if (sizes[n % kSlots] > 0) ++filled;
      if (last) {
        ended = true;
        failed = readFailed;
      }
      changed.notify_all();
      if (last) return;
    }
  }
};

ReadAhead::ReadAhead(File& file, std::size_t blockSize) : s_(std::make_unique<State>(file, blockSize)) {
  try {
    s_->reader = std::thread([s = s_.get()] { s->Run(); });
    s_->threaded = true;
  } catch (const std::system_error&) {
    s_->threaded = false;  // read in this thread, block by block
  }
}

ReadAhead::~ReadAhead() {
  if (!s_->threaded) return;
  {
    std::lock_guard lock(s_->mutex);
    s_->stop = true;
  }
  s_->changed.notify_all();
  s_->reader.join();
}

ReadAhead::Block ReadAhead::Next() {
  State& s = *s_;
  if (!s.threaded) {
    if (s.ended) return {};
    bool readFailed = false;
    s.ended = s.ReadBlock(0, readFailed);  // one slot is enough
    s.failed = readFailed;
    if (s.sizes[0] == 0) return {};
    return {s.slots[0].get(), s.sizes[0]};
  }
  std::unique_lock lock(s.mutex);
  const bool wasFull = s.filled - s.released >= State::kSlots;
  s.released = s.given;
  if (wasFull) s.changed.notify_all();
  s.changed.wait(lock, [&] { return s.filled > s.given || s.ended; });
  if (s.filled == s.given) return {};
  const std::size_t slot = s.given++ % State::kSlots;
  return {s.slots[slot].get(), s.sizes[slot]};
}

bool ReadAhead::ReadFailed() const {
  if (!s_->threaded) return s_->failed;
  std::lock_guard lock(s_->mutex);
  return s_->failed;
}

}  // namespace velt::platform

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "platform/platform.h"

namespace velt {
namespace {

// Work shared out over threads from one queue: every item is done once,
// and what a thread throws comes out of the call, after every thread has
// ended (nothing is still running on the caller's data).
struct Queue {
  std::atomic<int> next{0};
  std::vector<std::atomic<int>> done = std::vector<std::atomic<int>>(1000);
  int throwAt = -1;

  static void Work(void* context) {
    Queue& q = *static_cast<Queue*>(context);
    for (int i; (i = q.next.fetch_add(1)) < static_cast<int>(q.done.size());) {
      ++q.done[static_cast<std::size_t>(i)];
      if (i == q.throwAt) throw std::runtime_error("item " + std::to_string(i));
    }
  }
};

TEST(PlatformThreads, EveryItemOnceAndWhatAThreadThrowsComesOut) {
  EXPECT_GE(platform::ProcessorCount(), 1u);
  for (unsigned threads : {1u, 2u, 8u}) {
    SCOPED_TRACE(threads);
    Queue q;
    platform::RunInThreads(threads, Queue::Work, &q);
    for (const std::atomic<int>& d : q.done) ASSERT_EQ(d.load(), 1);

    Queue failing;
    failing.throwAt = 500;
    EXPECT_THROW(platform::RunInThreads(threads, Queue::Work, &failing), std::runtime_error);
    // The items after the one that threw were done by the others, or, with
    // one thread, not at all; none twice.
    int doneCount = 0;
    for (const std::atomic<int>& d : failing.done) {
      ASSERT_LE(d.load(), 1);
      doneCount += d.load();
    }
    EXPECT_EQ(doneCount, threads == 1 ? 501 : 1000);
  }
}

}  // namespace
}  // namespace velt

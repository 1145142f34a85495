#include "fido/bso.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>

#include "support/test_support.h"

namespace velt {
namespace {

TEST(Bso, ValueOfTheBsoLine) {
  struct Case {
    const char* value;
    std::optional<FlowFlavour> flavour;  // nothing: the line fails its check
    const char* directory;
  };
  // A value without a flavour word means normal, and the word is matched without regard to ASCII
  // case. An empty directory, a second word or an unknown word rejects the whole line. The
  // trailing backslash of a directory is kept at this stage; FlowPlaceOf drops it later.
  const Case cases[] = {
      {"/var/spool/ftn/outb", FlowFlavour::kNormal, "/var/spool/ftn/outb"},
      {"C:\\FIDO\\OUTBOUND\\ normal", FlowFlavour::kNormal, "C:\\FIDO\\OUTBOUND\\"},
      {"out Crash", FlowFlavour::kCrash, "out"},
      {"out   HOLD", FlowFlavour::kHold, "out"},
      {"out direct", FlowFlavour::kDirect, "out"},
      {"", std::nullopt, ""},
      {"out CRASH HOLD", std::nullopt, ""},
      {"out IMMEDIATE", std::nullopt, ""},
      {"out \xE1RASH", std::nullopt, ""},  // no case folding beyond ASCII
  };
  for (const Case& c : cases) {
    const std::optional<BsoSetting> s = ParseBsoValue(c.value);
    // This has to stop the test on a mismatch, because the lines below dereference both optionals.
    ASSERT_EQ(s.has_value(), c.flavour.has_value()) << c.value;
    if (!s) continue;
    EXPECT_EQ(s->flavour, *c.flavour) << c.value;
    EXPECT_EQ(s->directory, c.directory) << c.value;
  }
}

TEST(Bso, FlowFilesOfNodesPointsAndOtherZones) {
  struct Case {
    const char* directory;
    FlowFlavour flavour;
    NodeAddress destination;
    std::vector<std::string> directories;
    const char* flowFile;
    const char* busyFlag;
  };
  // Net and node form eight hexadecimal digits: 5020 is 139c and 1234 is 04d2, hence 139c04d2. A
  // zone other than the own zone 2 adds three hexadecimal digits to the directory, so zone 1 gives
  // out.001 and 4095 gives out.fff. A point gets its own .pnt directory, with the point number as
  // the file name. The flavour changes the flow file's extension but not the busy flag, so all
  // flavours of one address share a lock.
  const Case cases[] = {
      {"/o/outb", FlowFlavour::kNormal, {2, 5020, 1234, 0}, {"/o/outb"}, "/o/outb\\139c04d2.flo",
       "/o/outb\\139c04d2.bsy"},
      {"/o/outb/", FlowFlavour::kCrash, {2, 5020, 1234, 0}, {"/o/outb"}, "/o/outb\\139c04d2.clo",
       "/o/outb\\139c04d2.bsy"},
      {"C:\\OUT\\", FlowFlavour::kHold, {2, 5020, 1234, 7}, {"C:\\OUT", "C:\\OUT\\139c04d2.pnt"},
       "C:\\OUT\\139c04d2.pnt\\00000007.hlo", "C:\\OUT\\139c04d2.pnt\\00000007.bsy"},
      {"out", FlowFlavour::kDirect, {1, 261, 38, 0}, {"out.001"}, "out.001\\01050026.dlo",
       "out.001\\01050026.bsy"},
      {"out", FlowFlavour::kNormal, {4095, 65535, 0, 65535}, {"out.fff", "out.fff\\ffff0000.pnt"},
       "out.fff\\ffff0000.pnt\\0000ffff.flo", "out.fff\\ffff0000.pnt\\0000ffff.bsy"},
  };
  for (const Case& c : cases) {
    const FlowPlace p = FlowPlaceOf(BsoSetting{c.directory, c.flavour}, 2, c.destination);
    // The order counts: the parent comes before the .pnt directory, so creating them in turn
    // works.
    EXPECT_EQ(p.directories, c.directories) << c.flowFile;
    EXPECT_EQ(p.flowFile, c.flowFile);
    EXPECT_EQ(p.busyFlag, c.busyFlag);
  }
}

// An outbound in memory: directories, files with their bytes, and a busy
// flag that another program holds for a number of seconds.
struct MemoryOutbound {
  std::set<std::string> directories = {"outb"};
  std::set<std::string> unmakeable;  // directories that cannot be created
  std::map<std::string, std::string> files;
  std::map<std::string, int> heldFor;  // busy flag -> seconds until its holder removes it
  std::set<std::string> deadRuns;      // busy flags that a killed velt left
  bool appendFails = false;
  int secondsWaited = 0;
  std::int64_t steady = 5000;  // the steady clock's milliseconds
  std::vector<std::string> calls;

  BsoFiles Files() {
    BsoFiles f;
    f.directoryExists = [this](const std::string& name) { return directories.count(name) > 0; };
    f.makeDirectory = [this](const std::string& name) {
      if (unmakeable.count(name)) return false;
      directories.insert(name);
      return true;
    };
    f.createFlag = [this](const std::string& name) {
      calls.push_back("flag " + name);
      if (auto it = heldFor.find(name); it != heldFor.end() && it->second > 0) return BsoFiles::Flag::kTaken;
      if (files.count(name)) return BsoFiles::Flag::kTaken;
      files[name] = "";
      return BsoFiles::Flag::kCreated;
    };
    f.leftByDeadRun = [this](const std::string& name) { return deadRuns.count(name) > 0; };
    f.removeFlag = [this](const std::string& name) {
      calls.push_back("unflag " + name);
      files.erase(name);
      deadRuns.erase(name);
    };
    f.appendLine = [this](const std::string& name, std::string_view bytes) {
      calls.push_back("append " + name);
      if (appendFails) return false;
      files[name] += bytes;
      return true;
    };
    f.fileExists = [this](const std::string& name) { return files.count(name) > 0; };
    f.readFile = [this](const std::string& name) -> std::optional<std::string> {
      if (auto it = files.find(name); it != files.end()) return it->second;
      return std::nullopt;
    };
    f.mailerName = [](const std::string& name) { return "/node/" + name; };
    f.steadyMilliseconds = [this] { return steady; };
    f.waitUntil = [this](std::int64_t until) {
      EXPECT_EQ(until, 5000 + (secondsWaited + 1) * 1000);  // a second after the try before, from the first try
      ++secondsWaited;
      steady = until;
      for (auto& [flag, seconds] : heldFor) --seconds;
    };
    return f;
  }
};

// The queue starts with no memory of busy nodes. Its functions refer to the given outbound, which
// the caller keeps alive.
BsoQueue Queue(MemoryOutbound& out, FlowFlavour flavour = FlowFlavour::kNormal) {
  return BsoQueue{BsoSetting{"outb", flavour}, 2, out.Files(), {}};
}

TEST(Bso, QueuesEachPacketUnderTheBusyFlag) {
  MemoryOutbound out;
  BsoQueue queue = Queue(out);
  EXPECT_TRUE(QueuePacket(queue, {2, 5020, 1, 0}, "outb\\0000000a.pkt"));
  EXPECT_TRUE(QueuePacket(queue, {2, 5020, 1, 0}, "outb\\0000000b.pkt"));
  EXPECT_TRUE(QueuePacket(queue, {2, 5020, 1, 3}, "outb\\0000000c.pkt"));
  EXPECT_TRUE(QueuePacket(queue, {1, 261, 38, 0}, "outb\\0000000d.pkt"));
  // Both packets for the same node end up in one flow file in call order, while the point and the
  // other zone get files of their own. Lines end in CR LF.
  const std::map<std::string, std::string> files = {
      {"outb\\139c0001.flo", "^/node/outb\\0000000a.pkt\r\n^/node/outb\\0000000b.pkt\r\n"},
      {"outb\\139c0001.pnt\\00000003.flo", "^/node/outb\\0000000c.pkt\r\n"},
      {"outb.001\\01050026.flo", "^/node/outb\\0000000d.pkt\r\n"},
  };
  EXPECT_EQ(out.files, files);  // every busy flag removed again
  EXPECT_EQ(out.directories,
            (std::set<std::string>{"outb", "outb\\139c0001.pnt", "outb.001"}));
  EXPECT_EQ(out.secondsWaited, 0);
  // The flag first, the line under it, then the flag goes.
  const std::vector<std::string> first(out.calls.begin(), out.calls.begin() + 3);
  EXPECT_EQ(first, (std::vector<std::string>{"flag outb\\139c0001.bsy", "append outb\\139c0001.flo",
                                             "unflag outb\\139c0001.bsy"}));
}

TEST(Bso, WaitsForTheMailersBusyFlagUpToAMinute) {
  struct Case {
    int heldSeconds;
    bool queued;
    int waited;
  };
  // Sixty more tries one second apart on the steady clock: the wall clock
  // is never read, so setting it neither shortens nor lengthens the wait.
  const Case cases[] = {{1, true, 1}, {59, true, 59}, {60, true, 60}, {61, false, 60}, {100000, false, 60}};
  for (const Case& c : cases) {
    MemoryOutbound out;
    out.heldFor["outb\\139c0001.bsy"] = c.heldSeconds;
    BsoQueue queue = Queue(out, FlowFlavour::kCrash);
    EXPECT_EQ(QueuePacket(queue, {2, 5020, 1, 0}, "outb\\0000000a.pkt"), c.queued) << c.heldSeconds;
    EXPECT_EQ(out.secondsWaited, c.waited) << c.heldSeconds;
    EXPECT_EQ(out.files.count("outb\\139c0001.clo"), c.queued ? 1u : 0u) << c.heldSeconds;
  }
}

TEST(Bso, AFlagThatAKilledVeltLeftIsTakenOverAtOnce) {
  MemoryOutbound out;
  out.files["outb\\139c0001.bsy"] = BusyFlagText(4242);
  out.deadRuns.insert("outb\\139c0001.bsy");
  BsoQueue queue = Queue(out);
  EXPECT_TRUE(QueuePacket(queue, {2, 5020, 1, 0}, "outb\\0000000a.pkt"));
  EXPECT_EQ(out.secondsWaited, 0);
  EXPECT_EQ(out.files, (std::map<std::string, std::string>{{"outb\\139c0001.flo", "^/node/outb\\0000000a.pkt\r\n"}}));
}

TEST(Bso, TheFlagNamesVeltsProcess) {
  EXPECT_EQ(BusyFlagText(4242), "4242 velt\r\n");
  EXPECT_EQ(VeltProcessOfFlag("4242 velt\r\n"), 4242u);
  EXPECT_EQ(VeltProcessOfFlag("4242 velt"), 4242u);
  for (const char* other : {"", "4242", "4242\n", "binkd 4242", " 4242 velt", "99999999999 velt", "4242 veltx"}) {
    EXPECT_EQ(VeltProcessOfFlag(other), std::nullopt) << other;
  }
}

TEST(Bso, AMissingOutboundQueuesNothingAndMakesNothing) {
  MemoryOutbound out;
  out.directories.clear();
  BsoQueue queue = Queue(out);
  EXPECT_FALSE(QueuePacket(queue, {2, 5020, 1, 0}, "outb\\0000000a.pkt"));
  EXPECT_FALSE(QueuePacket(queue, {1, 261, 38, 0}, "outb\\0000000b.pkt"));
  EXPECT_TRUE(out.directories.empty());
  EXPECT_TRUE(out.calls.empty());
}

TEST(Bso, APacketOfAKilledRunIsQueuedOnlyWhenNoFlowFileNamesIt) {
  MemoryOutbound out;
  out.files["outb\\0000000a.pkt"] = "packet";
  out.files["outb\\0000000b.pkt"] = "packet";
  out.files["outb\\139c0001.hlo"] = "~/node/outb\\0000000b.pkt\r\n";  // queued on hold, and sent
  BsoQueue queue = Queue(out);
  EXPECT_TRUE(QueuePacket(queue, {2, 5020, 1, 0}, "outb\\0000000a.pkt", true));
  EXPECT_TRUE(QueuePacket(queue, {2, 5020, 1, 0}, "outb\\0000000a.pkt", true));  // once only
  EXPECT_TRUE(QueuePacket(queue, {2, 5020, 1, 0}, "outb\\0000000b.pkt", true));
  EXPECT_TRUE(QueuePacket(queue, {2, 5020, 1, 0}, "outb\\0000000c.pkt", true));  // sent and gone meanwhile
  EXPECT_EQ(out.files["outb\\139c0001.flo"], "^/node/outb\\0000000a.pkt\r\n");
  EXPECT_EQ(out.files.count("outb\\139c0001.bsy"), 0u);
}

TEST(Bso, ANodeWhoseFlagStayedTakenIsNotWaitedForAgain) {
  MemoryOutbound out;
  out.heldFor["outb\\139c0001.bsy"] = 1000;
  BsoQueue queue = Queue(out);
  EXPECT_FALSE(QueuePacket(queue, {2, 5020, 1, 0}, "outb\\0000000a.pkt"));
  // The full minute is spent once here; the later checks of the same total prove that no further
  // wait was added.
  EXPECT_EQ(out.secondsWaited, 60);
  // Another node is not held up by it.
  EXPECT_TRUE(QueuePacket(queue, {2, 5020, 2, 0}, "outb\\0000000b.pkt"));
  // The same node: tried once, no wait.
  EXPECT_FALSE(QueuePacket(queue, {2, 5020, 1, 0}, "outb\\0000000c.pkt"));
  EXPECT_EQ(out.secondsWaited, 60);
  // Once the mailer lets go, a later packet is queued at once.
  out.heldFor["outb\\139c0001.bsy"] = 0;
  EXPECT_TRUE(QueuePacket(queue, {2, 5020, 1, 0}, "outb\\0000000d.pkt"));
  // The packets refused earlier are absent: a failed call is not retried by the queue, so its
  // caller has to deal with the packet.
  EXPECT_EQ(out.files["outb\\139c0001.flo"], "^/node/outb\\0000000d.pkt\r\n");
  EXPECT_EQ(out.secondsWaited, 60);
}

TEST(Bso, APacketThatCannotBeQueuedLeavesNoFlagBehind) {
  {
    MemoryOutbound out;
    // The busy flag of a point lies inside this directory, so without it neither the flag nor the
    // flow file has a place.
    out.unmakeable.insert("outb\\139c0001.pnt");
    BsoQueue queue = Queue(out);
    EXPECT_FALSE(QueuePacket(queue, {2, 5020, 1, 5}, "outb\\0000000a.pkt"));
    EXPECT_TRUE(out.files.empty());
  }
  {
    MemoryOutbound out;
    out.appendFails = true;
    BsoQueue queue = Queue(out);
    EXPECT_FALSE(QueuePacket(queue, {2, 5020, 1, 0}, "outb\\0000000a.pkt"));
    EXPECT_TRUE(out.files.empty());  // the flag removed all the same
  }
}

TEST(Bso, OnDiskTheLineNamesThePacketByItsAbsolutePath) {
  test::ScratchDir dir;
  const std::string root = dir.path().string();
  dir.Write("outb/0000000a.pkt", "packet");
  dir.Write("outb.001/01050026.bsy", "");  // a mailer's flag, left alone
  BsoQueue queue{BsoSetting{root + "\\outb\\", FlowFlavour::kNormal}, 2, DiskBsoFiles(), {}};
  queue.files.waitUntil = [](std::int64_t) {};
  EXPECT_TRUE(QueuePacket(queue, {2, 5020, 1, 3}, root + "\\outb\\0000000a.pkt"));
  EXPECT_FALSE(QueuePacket(queue, {1, 261, 38, 0}, root + "\\outb\\0000000a.pkt"));
  const std::map<std::string, std::string> files = {
      {"outb/0000000a.pkt", "packet"},
      {"outb/139c0001.pnt/00000003.flo", "^" + root + "/outb/0000000a.pkt\r\n"},
      {"outb.001/01050026.bsy", ""},
  };
  EXPECT_EQ(dir.Files(), files);
}

}  // namespace
}  // namespace velt

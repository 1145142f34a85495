// velt-pktlist: lists FidoNet packet files as text, field by field.
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "listing/packet_listing.h"
#include "platform/platform.h"
#include "platform/tool_platform.h"

namespace {
// Turns each packet file named on the command line into a text listing on standard output. main
// sorts the arguments into options and names first, then takes the files in order: each is read
// whole into memory, decoded, and only then listed, so a file DecodePacket rejects leaves no
// partial listing. Such a file is reported on standard error and the loop goes on with the next,
// while the exit status keeps the failure.
constexpr const char* kHelp = R"(Usage: velt-pktlist [--raw] PACKET...
Lists FidoNet Type 2+ packet files, such as the warning and report netmails
that velt writes into an outbound directory, as text: the packet header
(origin and destination address, creation date, password, capability word),
then for every message its date, from- and to-name, subject, the packed
message header, the area (echomail) or the netmail addresses with the INTL,
FMPT and TOPT lines, MSGID, PID and other kludge lines, the body, the
tearline and the origin line.

  --raw    show the message text bytes as they are; by default code page
           866 (the text of velt's templates) is shown as UTF-8
  --help   this text

Control bytes are shown as ^A, ^B, ... (a kludge line begins with ^A).
A to-name or from-name over 35 bytes, or a subject over 71, is marked,
because tossers reject the whole packet then.

Exit status: 0 every packet listed, 1 a file cannot be read or is no
complete Type 2 packet (the reason goes to standard error), 2 bad arguments.
)";

// The whole of a file named on the command line; nothing when it cannot be
// read (missing, a directory, a device).
std::optional<std::string> ReadWhole(const std::string& name) {
  velt::platform::File file = velt::platform::OpenArgumentForReading(name);
  if (!file.IsOpen()) return std::nullopt;
  std::string bytes;
  char chunk[65536];
  while (std::size_t got = file.Read(chunk, sizeof chunk)) bytes.append(chunk, got);
  return bytes;
}
}  // namespace

int main(int argc, char** argv) {
  bool raw = false;
  std::vector<std::string> files;
  for (const std::string& a : velt::platform::CommandLineArguments(argc, argv)) {
    if (a == "--help" || a == "-h") {
      std::cout << kHelp;
      return 0;
    } else if (a == "--raw") {
      // Applies to files named before it too, since no file is opened until the arguments have all
      // been read.
      raw = true;
    } else if (a.size() > 1 && a[0] == '-') {
      std::cerr << "velt-pktlist: unknown option " << a << " (see --help)\n";
      return 2;
    } else {
      // A lone "-" also ends up here as a file name, because the option test wants at least two
      // characters.
      files.push_back(a);
    }
  }
  // Names and message text show as letters in a Windows console too; --raw
  // keeps the console's own code page for the bytes as they are.
  if (!raw) velt::platform::UseUtf8Console();
  if (files.empty()) {
    std::cerr << "velt-pktlist: expected one or more packet files (see --help)\n";
    return 2;
  }
  int status = 0;
  bool first = true;
  for (const std::string& name : files) {
    const std::optional<std::string> bytes = ReadWhole(name);
    if (!bytes) {
      std::error_code ec;
      // The error_code form does not throw: for a missing file it gives false, and the message
      // simply lacks its suffix.
      const bool directory = std::filesystem::is_directory(name, ec);
      // Flushed so that the message follows the listings before it when both streams go to one
      // terminal.
      std::cout.flush();
      std::cerr << "velt-pktlist: cannot read " << name << (directory ? ": a directory" : "") << "\n";
      status = 1;
      continue;
    }
    try {
      velt::pktlist::Packet packet = velt::pktlist::DecodePacket(*bytes);
      // The blank line stands between two listings only; a file that failed to decode adds none.
      if (!first) std::cout << "\n";
      first = false;
      velt::pktlist::ListPacket(packet, name, raw, std::cout);
    } catch (const velt::pktlist::PacketError& e) {
      std::cout.flush();
      std::cerr << "velt-pktlist: " << name << ": not a complete packet: " << e.what() << "\n";
      status = 1;
    }
  }
  std::cout.flush();
  // A failed write, such as to a full disk, gives 1 even when every packet decoded; the flush
  // above brings it out.
  return std::cout ? status : 1;
}

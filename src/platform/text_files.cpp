// What is the same on every platform: the ownership of an open file, and
// line-by-line text files on top of File.
#include "platform/platform.h"
#include "platform/native_file.h"

#include <utility>

namespace velt::platform {

namespace {
Failure g_failure;  // the last failed file call, for the line beside a lost file
}  // namespace

void NoteFailure(std::string_view name, std::string reason) { g_failure = {std::string(name), std::move(reason)}; }
Failure LastFailure() { return g_failure; }
void ClearFailure() { g_failure = {}; }

std::string RefusalReason(const EntryInfo& e) {
  switch (e.own) {
    case EntryInfo::Own::kSymbolicLink: return "Is a symbolic link, not written through";
    case EntryInfo::Own::kFifo: return "Is a FIFO, not written";
    case EntryInfo::Own::kDevice: return "Is a device, not written";
    case EntryInfo::Own::kDirectory: return "Is a directory";
    case EntryInfo::Own::kRegularFile: return "Has another hard link, not cut";
    default: return "Is not a regular file, not written";
  }
}


File::File(File&& other) noexcept
    : handle_(other.handle_),
      flushOnClose_(other.flushOnClose_),
      unflushed_(other.unflushed_),
      readFailed_(other.readFailed_) {
  other.handle_ = kNone;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    flushOnClose_ = other.flushOnClose_;
    unflushed_ = other.unflushed_;
    readFailed_ = other.readFailed_;
    other.handle_ = kNone;
  }
  return *this;
}

File::~File() { Close(); }

namespace {
constexpr std::size_t kMaxLine = 255;
constexpr int kEnd = -1;
}  // namespace

TextReader::TextReader(std::string_view name) : file_(OpenForReading(name)) {}

TextReader::TextReader(File file) : file_(std::move(file)) {}

TextReader TextReader::FromMemory(std::string_view bytes) {
  TextReader r;
  r.memory_ = true;
  r.mem_ = bytes;
  return r;
}

bool TextReader::Fill() {
  if (ended_) return false;
  if (memory_) {
    data_ = reinterpret_cast<const unsigned char*>(mem_.data());
    len_ = mem_.size();
    mem_ = {};
  } else {
    data_ = buf_;
    len_ = file_.Read(buf_, sizeof buf_);
  }
  pos_ = 0;
  if (len_ == 0) ended_ = true;
  return len_ > 0;
}

int TextReader::Peek() {
  if (pos_ >= len_ && !Fill()) return kEnd;
  unsigned char c = data_[pos_];
  if (c == 0x1A) {  // Ctrl-Z ends the readable text
    ended_ = true;
    len_ = pos_;
    return kEnd;
  }
  return c;
}

bool TextReader::AtEnd() { return Peek() == kEnd; }

std::string TextReader::ReadLine() {
  std::string line;
  for (;;) {
    int c = Peek();
    if (c == kEnd) break;
    Advance();
    if (c == '\n') break;
    if (c == '\r') {
      if (Peek() == '\n') Advance();
      break;
    }
    if (line.size() < kMaxLine) line.push_back(static_cast<char>(c));
  }
  return line;
}

namespace {

// Whether a file may be written under the name: nothing is there, or a
// regular file with no other hard link (a symbolic link is not followed).
bool OwnFileOrFree(std::string_view name) {
  const EntryInfo e = InspectEntry(name);
  if (e.own == EntryInfo::Own::kMissing || (e.own == EntryInfo::Own::kRegularFile && e.links <= 1)) return true;
  NoteFailure(name, RefusalReason(e));
  return false;
}

// The temporary names of a text, in the order they are tried: the name and
// ".tmp", then ".t01" to ".t99" while another file holds the one before.
constexpr int kTemporaryNames = 100;
std::string TemporaryName(std::string_view name, int i) {
  std::string temp(name);
  if (i == 0) return temp + ".tmp";
  temp += ".t";
  temp += static_cast<char>('0' + i / 10);
  temp += static_cast<char>('0' + i % 10);
  return temp;
}

}  // namespace

TextWriter::TextWriter(std::string_view name) : name_(name) {
  if (!OwnFileOrFree(name)) return;
  for (int i = 0; i < kTemporaryNames; ++i) {
    bool taken = false;
    temp_ = TemporaryName(name, i);
    file_ = CreateExclusive(temp_, &taken);
    if (file_.IsOpen() || !taken) return;  // made, or no file can be made there
  }
}

TextWriter::~TextWriter() { Drop(); }

void TextWriter::Drop() {
  if (!file_.IsOpen()) return;
  file_.Close();
  RemoveFile(temp_);
}

void TextWriter::WriteLine(std::string_view line) {
  pending_.append(line);
  pending_ += "\r\n";
  if (pending_.size() >= 64 * 1024) Flush();
}

void TextWriter::Flush() {
  if (!pending_.empty() && !file_.Write(pending_.data(), pending_.size())) failed_ = true;
  pending_.clear();
}

bool TextWriter::Close() {
  if (!file_.IsOpen()) return false;
  Flush();
  if (failed_ || !file_.Sync()) {
    Drop();
    return false;
  }
  LetGoBeforeRename(file_);
  // Asked again: the name may have been taken meanwhile. A rename replaces
  // a link that came in between, never the file it leads to.
  // The new file keeps who may read the old one (a 0600 report stays 0600).
  if (const std::optional<std::uint32_t> mode = PermissionBits(name_)) SetPermissionBits(temp_, *mode);
  if (!OwnFileOrFree(name_) || !RenameReplacing(temp_, name_)) {
    RemoveFile(temp_);
    file_.Close();
    return false;
  }
  file_.Close();
  return true;
}

}  // namespace velt::platform

// velt-check as a sysop runs it: every mistake of a hostile node directory
// gives its finding (file, line, text) and exit status 1; the example node
// gives 0; nothing in the tree changes; and its dry run agrees with the velt
// run that follows.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>

#include "check/node_check.h"
#include "support/test_support.h"

namespace velt::test {
namespace {

namespace fs = std::filesystem;

// The one form velt takes as a separator: '<', 76 dashes and '>', 78 bytes. The rows that need a
// near miss either add to this string (a blank after it) or build their own line (77 dashes, or no
// '>' at the end), so a change here also shifts what those rows differ from.
const std::string kSeparator =
    "<---------------------------------------------------------------------------->";
const std::string kNetmailTemplate =
    "Warning\r\n" + kSeparator + "\r\n@DDDDDDDDDDDD @EEEEEEE-@FFFFFFF @GGGGGGG-@HHHHHHH @IIIII\r\n" + kSeparator +
    "\r\nBye\r\n";

// velt.cfg of the scenarios with another history file and first rule.
std::string ConfigWith(const std::string& path, const std::string& rule, const std::string& extra = "") {
  ConfigItems items;
  items.path = path;
  items.rules = "ASSHOLE: " + rule + "\r\n";
  items.extra = extra;
  return ConfigText(items);
}

// Builds the command line for a velt-check run; RunIn then starts it in a scratch directory, which
// is the node's directory unless `args` names another. The flavour stored here stays kW32 even for
// the OS/2 runs, which ask for theirs with "--os2" among the arguments.
Program Check(const std::vector<std::string>& args = {}) {
  Program p{"velt-check", Flavour::kW32, {VELT_CHECK_PATH}};
  p.command.insert(p.command.end(), args.begin(), args.end());
  return p;
}

// Every entry below the directory: files with their bytes and mode,
// directories with their mode.
std::map<std::string, std::string> Tree(const fs::path& root) {
  // A snapshot to be compared before and after a run. An entry that appears, vanishes, changes its
  // type, mode, bytes or time of last change (in whole seconds) makes two snapshots differ. The
  // root directory itself is not among the entries.
  std::map<std::string, std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // lstat describes a symbolic link itself and not what it leads to, so a link that loops or
    // leads nowhere still gets a mode and a time.
    struct stat st;
    ::lstat(e.path().c_str(), &st);
    // Relative keys keep the random part of the scratch path out of the map, so a failed
    // comparison shows names as the node's owner would see them.
    std::string key = e.path().lexically_relative(root).string();
    // st_mode holds the type bits beside the permissions, so a plain file replaced by a FIFO or a
    // link of the same name shows up as well.
    std::string value = std::to_string(st.st_mode) + ":" + std::to_string(st.st_mtime) + ":";
    std::error_code ec;  // a symbolic link in a loop is not followed
    // Bytes are read from regular files only: opening a FIFO for reading would block until a
    // writer came. is_regular_file follows links, so a link to a plain file adds the bytes of its
    // target while the mode before them is the link's own.
    if (e.is_regular_file(ec)) value += ReadFileBytes(e.path());
    tree[key] = value;
  }
  return tree;
}

// ---- hostile node directories ---------------------------------------------------

// The group of the directories the test makes, as velt-check's fixes name it.
std::string Group() {
  // The fixes print "install -d -m 2775 -g GROUP", with the group of directories this process
  // makes. getgrgid gives null for a group id without an entry, as can happen in a container, and
  // the number then stands in for the name.
  const struct group* g = ::getgrgid(::getegid());
  return g ? g->gr_name : std::to_string(::getegid());
}

// One row of the table of mistakes: a node directory and the line velt-check must print for it.
// The members with a default come last, so a row can stop after its finding; a row that needs
// `env` or `absent` but no `make` writes {} in the places between.
struct Hostile {
  const char* mistake;
  // An empty text means that the row has no velt.cfg written for it, which the rows about a
  // missing or looping velt.cfg use.
  std::string config;                           // the whole velt.cfg
  // These are written after the default hist.dat, so a row may name hist.dat here to put its own
  // history in its place, as the rows about binkd's formats do.
  std::map<std::string, std::string> files;     // besides velt.cfg and hist.dat
  // Compared as a whole line, from its first byte to its newline. "{DIR}" in it is replaced by the
  // scratch directory's path, which is not known when the table is built.
  std::string finding;                          // one whole line of the output
  // Runs once velt.cfg, hist.dat and the row's files are in place, and before the snapshot of the
  // tree. A hard link therefore finds its existing file, and what is made here counts as part of
  // the node that must stay unchanged.
  std::function<void(const fs::path&)> make = {};  // links, FIFOs and the like, made in the directory
  std::map<std::string, std::string> env = {};     // besides the fixed clock
  std::string absent = {};  // a text no line of the output holds ({DIR}: the node's directory)
};

// Declared ahead of its definition because the function that Written returns calls it, and the
// table of hostile nodes comes before the definition.
void SetWritten(const fs::path& file, std::int64_t utc);

// 2026-12-22 10:00:00 UTC, the fixed clock of the tests under TZ=UTC.
constexpr std::int64_t kUtcNow = 1797933600;

// A file's time of last change, set after it was written.
std::function<void(const fs::path&)> Written(const std::string& name, std::int64_t utc) {
  // Captures by value: the returned function is kept in a row of the table and called long after
  // the arguments of this call are gone. The rows that use it also set NO_FAKE_STAT, so that the
  // program sees the time set here and not one moved by the fixed clock.
  return [=](const fs::path& dir) { SetWritten(dir / name, utc); };
}

// Entries that are not plain files, for the rows that need them.
std::function<void(const fs::path&)> Symlink(const std::string& name, const std::string& target) {
  // create_symlink takes the target first and the new name second. The target is stored as text
  // and resolved from the link's own directory, so giving the same word for both makes a link that
  // leads round to itself.
  return [=](const fs::path& dir) { fs::create_symlink(target, dir / name); };
}
// ASSERT_EQ may stand in the function returned here because that returns void. When mkfifo fails,
// it marks the test as failed and leaves this function, while the loop over the rows goes on.
std::function<void(const fs::path&)> Fifo(const std::string& name) {
  return [=](const fs::path& dir) { ASSERT_EQ(::mkfifo((dir / name).c_str(), 0644), 0); };
}
// `existing` must be there already, so it belongs among the row's files. Afterwards both names
// have a link count of 2, the number the findings print as "2 hard links".
std::function<void(const fs::path&)> HardLink(const std::string& name, const std::string& existing) {
  return [=](const fs::path& dir) { fs::create_hard_link(dir / existing, dir / name); };
}
// Makes one level only: for "outb/139c0007.bsy" the row has to bring outb into being first, which
// its file "outb/.keep" does.
std::function<void(const fs::path&)> Directory(const std::string& name) {
  return [=](const fs::path& dir) { fs::create_directory(dir / name); };
}

std::string Rules(int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += "ASSHOLE: 2:5020/" + std::to_string(i + 1) + ".* 60\r\n";
  return r;
}

std::string Akas(int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += "ADDRESS: 2:5020/1 2:" + std::to_string(i + 1) + "/*.*\r\n";
  return r;
}

// Six sessions of three nodes on the scenarios' day.
constexpr const char* kSixSessions =
    "2:5020/7 T+08:00:00 60\n2:5020/7 T+08:01:10 60\n2:5020/8 T+08:03:00 60\n2:5020/9 T+08:04:00 60\n"
    "2:5020/7 T+08:05:00 60\n2:5020/7 T+08:07:00 60\n";

// Goes through a table of nodes with one mistake each. Every row must give its finding as a whole
// line and exit status 1, and must leave the directory as it was. A row looks for its own line
// only, so other findings and notes may stand beside it.
TEST(VeltCheck, EveryMistakeOfAHostileNodeGivesItsFinding) {
  // The files a node needs before its warnings work: the template, and an outbound "out" that
  // exists because a file is written into it. Rows that share this map have their mistake
  // elsewhere.
  const std::map<std::string, std::string> warnings = {{"netmail.tpl", kNetmailTemplate}, {"out/.keep", ""}};
  // The counts in the rows about formats follow from the record sizes. Six fdinhist records are 6
  // * 116 = 696 bytes; read as 28-byte binlog records that is 24 whole ones and a rest, hence "the
  // first 24 records". Six binlog records are 6 * 28 = 168 bytes, just one whole record of 116.
  // The fixed clock and the zone decide the ages and the dates, so rows that depend on them set TZ
  // to UTC.
  const std::vector<Hostile> cases = {
      {"a misspelt optional keyword", MinimalConfig("REPORTS: rep.tpl file report.txt\r\n"), {},
       "velt.cfg:10: unknown keyword 'REPORTS:' (the nearest known one is REPORT:); velt ignores the line"},
      {"another", MinimalConfig("CREATE_FLAG: YES\r\n"), {},
       "velt.cfg:10: unknown keyword 'CREATE_FLAG:' (the nearest known one is CREATE_FLAGS:); velt ignores the line"},
      {"no space after the keyword", MinimalConfig("DAY:1\r\n"), {},
       "velt.cfg:10: a space is missing after DAY: in 'DAY:1': velt reads it as one unknown keyword and ignores the "
       "line"},
      {"a rule's keyword glued to its address", MinimalConfig("ASSHOLE:*:*/*.* 60\r\n"), {},
       "velt.cfg:10: a space is missing after ASSHOLE: in 'ASSHOLE:*:*/*.*': velt reads it as one unknown keyword "
       "and ignores the line",
       {}, {}, "unknown keyword 'ASSHOLE"},
      {"a tab after the keyword", MinimalConfig("DAY:\t1\r\n"), {},
       "velt.cfg:10: a tab, not a space, after DAY:: velt separates a keyword from its value by a space only, "
       "reads 'DAY:<TAB>1' as one unknown keyword and ignores the line"},
      {"a tab before a comment", MinimalConfig("DAY: 1\t; yesterday\r\n"), {},
       "velt.cfg:10: DAY: '1<TAB>': '1<TAB>' is not a valid integer value; velt stops here with the failure "
       "report (Exception EConvertError), exit code 2 and reads no further line"},
      {"a tab at the end of a file name", ConfigWith("hist.dat\t", "2:*/*.* 300"), {},
       "velt.cfg:1: a tab in the value of PATH: 'hist.dat<TAB>': velt keeps it as part of the value (only "
       "spaces separate words)"},
      {"a number that does not convert", MinimalConfig("REPORT_TIME: 12x\r\n"), {},
       "velt.cfg:10: REPORT_TIME: '12x': '12x' is not a valid integer value; velt stops here with the failure "
       "report (Exception EConvertError), exit code 2 and reads no further line"},
      {"an address without its point", MinimalConfig("ASSHOLE: 2:5020/1234 600\r\n"), {},
       "velt.cfg:10: ASSHOLE: '2:5020/1234 600': '1234 600' is not a valid integer value; velt stops here with "
       "the failure report (Exception EConvertError), exit code 2 and reads no further line"},
      {"the 21st rule", MinimalConfig(Rules(20)), {},
       "velt.cfg:29: ASSHOLE: past the 20th rule: velt ignores the line without reading it"},
      {"the 11th address", MinimalConfig(Akas(11)), {},
       "velt.cfg:20: ADDRESS: past the 10th line: velt ignores the line without reading it"},
      {"a later line replaces an earlier one", MinimalConfig("DAY: 1\r\nDAY: 0\r\n"), {},
       "velt.cfg:11: DAY: again: this line replaces line 10"},
      {"flag files cannot be switched off", MinimalConfig("CREATE_FLAGS: YES\r\nCREATE_FLAGS: NO\r\n"), {},
       "velt.cfg:11: CREATE_FLAGS: 'NO' cannot switch flag files off: line 10 said YES, and velt keeps "
       "creating them"},
      {"yes in small letters", MinimalConfig("EMPTY_REPORT: yes\r\n"), {},
       "velt.cfg:10: EMPTY_REPORT: 'yes' is not exactly YES: velt takes it as off"},
      {"flags with yes in small letters", MinimalConfig("CREATE_FLAGS: Yes\r\n"), {},
       "velt.cfg:10: CREATE_FLAGS: 'Yes' is not exactly YES: velt creates no flag files"},
      {"report mode in capitals", MinimalConfig("REPORT: rep.tpl FILE report.txt\r\n"), {{"rep.tpl", "x\r\n"}},
       "velt.cfg:10: REPORT: mode 'FILE': velt compares the mode byte for byte with 'file' and 'pkt' and writes "
       "no report at all; write file"},
      {"a missing outbound", ConfigWith("hist.dat", "2:*/*.* 300 YES nowhere"), {{"netmail.tpl", kNetmailTemplate}},
       "velt.cfg:9: the outbound of the warnings 'nowhere' does not exist: velt creates no directory and loses "
       "what it would write there (\"Not written: \" and each name, exit code 3); fix: install -d -m 2775 -g " +
           Group() + " nowhere"},
      {"an outbound that is a file", ConfigWith("hist.dat", "2:*/*.* 300 YES out"),
       {{"netmail.tpl", kNetmailTemplate}, {"out", "x"}},
       "velt.cfg:9: the outbound of the warnings 'out' is a file, not a directory: velt loses what it would write "
       "there (\"Not written: \" and each name, exit code 3); fix: remove out, then install -d -m 2775 -g " +
           Group() + " out"},
      {"an outbound that is a FIFO", ConfigWith("hist.dat", "2:*/*.* 300 YES out"), {{"netmail.tpl", kNetmailTemplate}},
       "velt.cfg:9: the outbound of the warnings 'out' is a FIFO, not a directory: velt loses what it would write "
       "there (\"Not written: \" and each name, exit code 3); fix: remove out, then install -d -m 2775 -g " +
           Group() + " out",
       Fifo("out")},
      {"a report into a missing directory", MinimalConfig("REPORT: rep.tpl file reports\\day.txt\r\n"),
       {{"rep.tpl", "x\r\n"}},
       "velt.cfg:10: the directory of the report file 'reports' does not exist: velt creates no directory and "
       "loses what it would write there (\"Not written: \" and each name, exit code 3); fix: install -d -m 2775 -g " +
           Group() + " reports"},
      {"a separator line with a trailing blank", ConfigWith("hist.dat", "2:*/*.* 300 YES out"),
       {{"out/.keep", ""}, {"netmail.tpl", "Warning\r\n" + kSeparator + " \r\n@DDDDDDDDDDD\r\n" + kSeparator + "\r\n"}},
       "netmail.tpl:2: a separator line with 1 blank after it: velt does not take it as a separator, so the "
       "header runs on to the separator at line 4 and every event field before it stays blank"},
      {"a template in UTF-8", ConfigWith("hist.dat", "2:*/*.* 300 YES out"),
       {{"out/.keep", ""}, {"netmail.tpl", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\r\n" + kSeparator +
                                               "\r\n@DDDDDDDDDDD\r\n" + kSeparator + "\r\n"}},
       "netmail.tpl: holds text in UTF-8; velt writes the bytes as code page 866, so they arrive as other "
       "letters: convert the file with iconv -f UTF-8 -t CP866 netmail.tpl >netmail.tpl.866 && mv "
       "netmail.tpl.866 netmail.tpl"},
      {"a name in UTF-8", MinimalConfig("FROM_NAME: \xD0\xA0\xD0\xBE\xD0\xB1\xD0\xBE\xD1\x82\r\n"), {},
       "velt.cfg:10: FROM_NAME: '\xD0\xA0\xD0\xBE\xD0\xB1\xD0\xBE\xD1\x82' is written in UTF-8; velt takes the "
       "bytes as code page 866 (they come out as other letters): convert the file with iconv -f UTF-8 -t CP866 "
       "velt.cfg >velt.cfg.866 && mv velt.cfg.866 velt.cfg"},
      {"a missing warning template", ConfigWith("hist.dat", "2:*/*.* 300 YES out"), {{"out/.keep", ""}},
       "netmail.tpl: missing: the template of every warning netmail gives no line, so velt writes a warning "
       "netmail with no body"},
      {"a report template without separator", MinimalConfig("REPORT: rep.tpl file report.txt\r\n"),
       {{"rep.tpl", "Report @AAAAAAAAA\r\n"}},
       "rep.tpl: no separator line (exactly '<', 76 '-', '>'): velt writes the whole file as header for the "
       "report, with no event line"},
      {"a first separator of 77 dashes", ConfigWith("hist.dat", "2:*/*.* 300 YES out"),
       {{"out/.keep", ""},
        {"netmail.tpl", "Warning\r\n<" + std::string(77, '-') + ">\r\n@DDDDDDDDDDD\r\n" + kSeparator + "\r\nBye\r\n"}},
       "netmail.tpl:2: a separator line with 77 dashes instead of 76: velt does not take it as a separator, so the "
       "header runs on to the separator at line 4 and every event field before it stays blank",
       {}, {}, "field @D"},
      {"a second separator without its bracket", ConfigWith("hist.dat", "2:*/*.* 300 YES out"),
       {{"out/.keep", ""}, {"netmail.tpl", "Warning\r\n" + kSeparator + "\r\n@DDDDDDDDDDD\r\n<" + std::string(76, '-') +
                                               "\r\nBye\r\n"}},
       "netmail.tpl:4: a separator line with no '>' at the end: velt drops the line after the event line all the "
       "same, whatever it holds"},
      {"a field letter velt does not know", ConfigWith("hist.dat", "2:*/*.* 300 YES out"),
       {{"out/.keep", ""}, {"netmail.tpl", "Warning @ZZZ\r\n" + kSeparator + "\r\n@DDDDDDDDDDD\r\n" + kSeparator + "\r\n"}},
       "netmail.tpl:1: field @Z: velt knows no field Z (the fields are A to I, in capitals) and leaves it blank"},
      {"a field letter in small letters", ConfigWith("hist.dat", "2:*/*.* 300 YES out"),
       {{"out/.keep", ""}, {"netmail.tpl", "Warning\r\n" + kSeparator + "\r\n@ddddddddddd\r\n" + kSeparator + "\r\n"}},
       "netmail.tpl:3: field @d: velt knows no field d (the fields are A to I, in capitals) and leaves it blank"},
      {"a report template that names another node's address",
       MinimalConfig("REPORT: rep.tpl file report.txt\r\nADDRESS: 2:5020/2 1:*/*.*\r\n"),
       {{"rep.tpl", "The robot of 2:5020/1, 2:5020/2 and 2:5020/999\r\n" + kSeparator + "\r\n@D\r\n" + kSeparator + "\r\n"}},
       "rep.tpl:1: names the address 2:5020/999, which is neither FROM_ADDRESS: nor an ADDRESS: line's: the report "
       "says it as this node's; write the node's own address, or 'this node'",
       {}, {}, "names the address 2:5020/1,"},
      {"a warning word NO", ConfigWith("hist.dat", "2:*/*.* 300 NO out"), warnings,
       "velt.cfg:9: ASSHOLE: warning word 'NO': any third word asks for warnings, so velt warns these nodes; "
       "leave the word out for none"},
      {"an outbound on a later rule", MinimalConfig("ASSHOLE: 2:5020/7.* 60 YES out\r\n"), warnings,
       "velt.cfg:10: ASSHOLE: rule 2 names the outbound 'out', but velt puts every warning into the first "
       "rule's outbound"},
      {"a missing history file", ConfigWith("none.dat", "2:*/*.* 300"), {},
       "velt.cfg:1: PATH: 'none.dat': no such file; velt stops with 'Result: FAIL - bad history file', exit "
       "code 4"},
      {"a history file that is a directory", ConfigWith("histdir", "2:*/*.* 300"), {{"histdir/.keep", ""}},
       "velt.cfg:1: PATH: 'histdir': not a regular file; velt stops with 'Result: FAIL - bad history file', "
       "exit code 4"},
      {"an unknown history format", ConfigWith("junk.dat", "2:*/*.* 300"), {{"junk.dat", std::string("\x34\x12\x00\x00", 4)}},
       "junk.dat: not a history file velt recognises: its leading bytes 34 12 00 00 are neither F1 00 (100-byte "
       "records) nor 04 FF 1A D5 (64-byte records) (binkd's fdinhist and binlog have no leading words: name "
       "them with HISTORY_FORMAT:); velt stops with 'Result: FAIL - bad history file', exit code 4"},
      {"a history format velt does not know", MinimalConfig("HISTORY_FORMAT: fdinhist gmt\r\n"), {},
       "velt.cfg:10: HISTORY_FORMAT: 'fdinhist gmt' is not AUTO, FDINHIST or BINLOG (each optionally followed by "
       "UTC or LOCAL): velt stops with 'Fail: HISTORY_FORMAT:', exit code 11"},
      {"a misspelt history format keyword", MinimalConfig("HISTORY_FROMAT: binlog\r\n"), {},
       "velt.cfg:10: unknown keyword 'HISTORY_FROMAT:' (the nearest known one is HISTORY_FORMAT:); velt ignores "
       "the line"},
      {"a second history format", MinimalConfig("HISTORY_FORMAT: binlog\r\nHISTORY_FORMAT: auto\r\n"), {},
       "velt.cfg:11: HISTORY_FORMAT: again: this line replaces line 10"},
      {"an empty history file", ConfigWith("empty.dat", "2:*/*.* 300"), {{"empty.dat", ""}},
       "empty.dat: not a history file velt recognises: empty; velt stops with 'Result: FAIL - bad history "
       "file', exit code 4"},
      {"a missing required keyword", "PATH: hist.dat\r\nASSHOLE: 2:*/*.* 300\r\n", {},
       "velt.cfg: a required keyword is missing: velt stops with 'Fail: No FROM_ADDRESS:', exit code 11"},
      {"a first rule of zone 0", ConfigWith("hist.dat", "0:*/*.* 300"), {},
       "velt.cfg: the first ASSHOLE: rule has zone 0: velt stops with 'Fail: No ASSHOLE:', exit code 11"},
      {"a malformed report address", MinimalConfig("MSG_FROM_ADDRESS: 2:50x0/1\r\n"), {},
       "velt.cfg:10: MSG_FROM_ADDRESS: '2:50x0/1.0': '50x0' is not a valid integer value; velt stops with the "
       "failure report (exit code 2) when it prepares the report netmail, in every run that gets past the "
       "history file"},
      {"a digits-only address", MinimalConfig("FROM_ADDRESS: 5020\r\n"), {},
       "velt.cfg:10: FROM_ADDRESS: '5020' holds digits only: velt does not store it"},
      {"no velt.cfg", "", {{"other.cfg", "x"}},
       "velt.cfg: missing: velt-check looked for {DIR}/velt.cfg, in the working directory; run it in the node's "
       "directory or name that directory (velt-check DIR); velt stops with 'FAIL: Erorr open \"velt.cfg\"', exit "
       "code 20"},
      {"velt.cfg a symbolic link in a loop", "", {},
       "velt.cfg: a symbolic link that leads round in a loop; velt stops with 'FAIL: Erorr open \"velt.cfg\"', exit "
       "code 20",
       Symlink("velt.cfg", "velt.cfg")},
      {"a byte-order mark at the start of velt.cfg", "\xEF\xBB\xBF" + MinimalConfig(), {},
       "velt.cfg:1: begins with a UTF-8 byte-order mark (EF BB BF): velt takes its three bytes as part of the first "
       "keyword and so does not know it; save the file without the mark"},
      {"a byte-order mark at the start of a template", MinimalConfig("REPORT: rep.tpl file report.txt\r\n"),
       {{"rep.tpl", "\xEF\xBB\xBFReport\r\n"}},
       "rep.tpl:1: begins with a UTF-8 byte-order mark (EF BB BF): velt writes its three bytes as the first letters "
       "of the first line; save the file without the mark"},
      {"a history file that is a symbolic link in a loop", ConfigWith("loop.dat", "2:*/*.* 300"), {},
       "velt.cfg:1: PATH: 'loop.dat': a symbolic link that leads round in a loop; velt stops with 'Result: FAIL - bad "
       "history file', exit code 4",
       Symlink("loop.dat", "loop.dat")},
      {"a warning template that is a symbolic link in a loop", ConfigWith("hist.dat", "2:*/*.* 300 YES out"),
       {{"out/.keep", ""}},
       "netmail.tpl: a symbolic link that leads round in a loop: the template of every warning netmail gives no "
       "line, so velt writes a warning netmail with no body",
       Symlink("netmail.tpl", "netmail.tpl")},
      {"an outbound that is a symbolic link in a loop", ConfigWith("hist.dat", "2:*/*.* 300 YES out"),
       {{"netmail.tpl", kNetmailTemplate}},
       "velt.cfg:9: the outbound of the warnings 'out' is a symbolic link that leads round in a loop: velt loses "
       "what it would write there (\"Not written: \" and each name, exit code 3); fix: remove out, then install -d "
       "-m 2775 -g " + Group() + " out",
       Symlink("out", "out")},
      {"a symbolic link at a flag file's name", MinimalConfig("CREATE_FLAGS: YES\r\n"), {{"other/kept", "keep"}},
       "024SS007.00: the name of a flag file the run would make now is taken by a symbolic link: velt leaves it as "
       "it is and makes no flag file there (\"Not written: 024SS007.00\", exit code 3); remove it",
       Symlink("024SS007.00", "other/kept")},
      {"a FIFO at a flag file's name", MinimalConfig("CREATE_FLAGS: YES\r\n"), {},
       "024SS007.00: the name of a flag file the run would make now is taken by a FIFO: velt leaves it as it is and "
       "makes no flag file there (\"Not written: 024SS007.00\", exit code 3); remove it",
       Fifo("024SS007.00")},
      {"a file of two hard links at a flag file's name", MinimalConfig("CREATE_FLAGS: YES\r\n"), {{"kept", "x"}},
       "024SS007.00: the name of a flag file the run would make now is taken by a file with 2 hard links: velt "
       "leaves it as it is and makes no flag file there (\"Not written: 024SS007.00\", exit code 3); remove it",
       HardLink("024SS007.00", "kept")},
      {"a FIFO at the report file's name", MinimalConfig("REPORT: rep.tpl file report.txt\r\n"),
       {{"rep.tpl", "x\r\n"}},
       "report.txt: the name of the report file is taken by a FIFO: velt leaves it as it is and writes no report "
       "(\"Not written: report.txt\", exit code 3); remove it",
       Fifo("report.txt")},
      {"a directory at the report file's name", MinimalConfig("REPORT: rep.tpl file report.txt\r\n"),
       {{"rep.tpl", "x\r\n"}},
       "report.txt: the name of the report file is taken by a directory: velt leaves it as it is and writes no "
       "report (\"Not written: report.txt\", exit code 3); remove it",
       Directory("report.txt")},
      {"a symbolic link at the report file's name", MinimalConfig("REPORT: rep.tpl file report.txt\r\n"),
       {{"rep.tpl", "x\r\n"}, {"other/kept", "keep"}},
       "report.txt: the name of the report file is taken by a symbolic link: velt leaves it as it is and writes no "
       "report (\"Not written: report.txt\", exit code 3); remove it",
       Symlink("report.txt", "other/kept")},
      {"a file of two hard links at the report file's name", MinimalConfig("REPORT: rep.tpl file report.txt\r\n"),
       {{"rep.tpl", "x\r\n"}, {"kept", "x"}},
       "report.txt: the name of the report file is taken by a file with 2 hard links: velt leaves it as it is and "
       "writes no report (\"Not written: report.txt\", exit code 3); remove it",
       HardLink("report.txt", "kept")},
      {"a BSO outbound that does not exist", ConfigWith("hist.dat", "2:*/*.* 300 YES out", "BSO: outb\r\n"),
       warnings,
       "velt.cfg:10: the BSO outbound 'outb' does not exist: velt never makes it (a mailer sends only from the "
       "outbound it is set up with) and queues no packet (\"Not queued: \" and each name, exit code 3); check the "
       "name"},
      {"a BSO outbound below a missing directory",
       ConfigWith("hist.dat", "2:*/*.* 300 YES out", "BSO: none\\outb\r\n"), warnings,
       "velt.cfg:10: the BSO outbound 'none\\outb' does not exist: velt never makes it (a mailer sends only from the "
       "outbound it is set up with) and queues no packet (\"Not queued: \" and each name, exit code 3); check the "
       "name"},
      {"a symbolic link at a link's flow file", ConfigWith("hist.dat", "2:*/*.* 300 YES out", "BSO: outb\r\n"),
       {{"netmail.tpl", kNetmailTemplate}, {"out/.keep", ""}, {"outb/.keep", ""}, {"other/kept", "x"}},
       "outb\\139c0007.flo: the flow file is a symbolic link: velt never writes through it and queues nothing for "
       "that node (\"Not queued: \" and each name, exit code 3); make it a plain file of the mailer's",
       Symlink("outb/139c0007.flo", "other/kept")},
      {"a hard link at a link's flow file", ConfigWith("hist.dat", "2:*/*.* 300 YES out", "BSO: outb CRASH\r\n"),
       {{"netmail.tpl", kNetmailTemplate}, {"out/.keep", ""}, {"outb/.keep", ""}, {"kept", "x"}},
       "outb\\139c0007.clo: the flow file is a file with 2 hard links: velt never writes through it and queues "
       "nothing for that node (\"Not queued: \" and each name, exit code 3); make it a plain file of the mailer's",
       HardLink("outb/139c0007.clo", "kept")},
      {"a FIFO at a link's flow file", ConfigWith("hist.dat", "2:*/*.* 300 YES out", "BSO: outb\r\n"),
       {{"netmail.tpl", kNetmailTemplate}, {"out/.keep", ""}, {"outb/.keep", ""}},
       "outb\\139c0007.flo: the flow file is a FIFO: velt never writes through it and queues nothing for that node "
       "(\"Not queued: \" and each name, exit code 3); make it a plain file of the mailer's",
       Fifo("outb/139c0007.flo")},
      {"a directory at a link's busy flag", ConfigWith("hist.dat", "2:*/*.* 300 YES out", "BSO: outb\r\n"),
       {{"netmail.tpl", kNetmailTemplate}, {"out/.keep", ""}, {"outb/.keep", ""}},
       "outb\\139c0007.bsy: the name of a busy flag is taken by a directory: velt waits 60 s for it and queues "
       "nothing for that node (\"Not queued: \" and each name, exit code 3); remove it",
       Directory("outb/139c0007.bsy")},
      {"a BSO outbound that is a file", ConfigWith("hist.dat", "2:*/*.* 300 YES out", "BSO: outb CRASH\r\n"),
       {{"netmail.tpl", kNetmailTemplate}, {"out/.keep", ""}, {"outb", "x"}},
       "velt.cfg:10: the BSO outbound 'outb' is a file, not a directory: velt queues no packet (\"Not queued: \" and each "
       "name, exit code 3); fix: remove outb, then install -d -m 2775 -g " + Group() + " outb"},
      {"a busy flag left for a link with no event today", ConfigWith("hist.dat", "2:*/*.* 5 YES out", "BSO: outb\r\n"),
       {{"netmail.tpl", kNetmailTemplate}, {"out/.keep", ""}, {"outb/139c0007.bsy", ""}},
       "outb\\139c0007.bsy: a busy flag 26 hours old: a mailer that died left it; velt waits 60 s for it and queues "
       "nothing for that node (\"Not queued: \" and each name, exit code 3); remove it once no mailer runs a session "
       "with that node",
       Written("outb/139c0007.bsy", kUtcNow - 26 * 3600), {{"TZ", "UTC"}, {"NO_FAKE_STAT", "1"}}},
      {"a LINK_PWD: line without its password", MinimalConfig("LINK_PWD: 2:5020/7\r\n"), {},
       "velt.cfg:10: LINK_PWD: '2:5020/7' is not an address and a password (two words): velt stops with "
       "'Fail: LINK_PWD:', exit code 11"},
      {"a LINK_PWD: address that does not convert", MinimalConfig("LINK_PWD: 2:5020/x s3cret\r\n"), {},
       "velt.cfg:10: LINK_PWD: '2:5020/x' (the rest not shown): 'x' is not a valid integer value; velt stops here "
       "with the failure report (Exception EConvertError), exit code 2 and reads no further line"},
      {"binkd's fdinhist named BINLOG", MinimalConfig("HISTORY_FORMAT: BINLOG\r\n"),
       {{"hist.dat", HistoryFromDescription(std::string("format fdinhist\n") + kSixSessions)}},
       "hist.dat: the records do not fit HISTORY_FORMAT: BINLOG: the file's size is no whole number of records, 24 of "
       "the first 24 records hold 23 impossible addresses (11836:27434/0.0), 24 statuses binkd does not write, 22 "
       "impossible dates or durations; velt reads garbage from them; they fit binkd's fdinhist (116-byte records), 6 "
       "of the first 6 records possible: write HISTORY_FORMAT: FDINHIST",
       {}, {{"TZ", "UTC"}}},
      {"binkd's binlog named FDINHIST", MinimalConfig("HISTORY_FORMAT: FDINHIST\r\n"),
       {{"hist.dat", HistoryFromDescription(std::string("format binlog\n") + kSixSessions)}},
       "hist.dat: the records do not fit HISTORY_FORMAT: FDINHIST: the file's size is no whole number of records, 1 of "
       "the first 1 records hold 1 impossible dates or durations; velt reads garbage from them; they fit binkd's "
       "binlog (28-byte records), 6 of the first 6 records possible: write HISTORY_FORMAT: BINLOG",
       {}, {{"TZ", "UTC"}}, "binkd's fdinhist also holds"},
      {"binkd's fdinhist left to the leading words", MinimalConfig(),
       {{"hist.dat", HistoryFromDescription(std::string("format fdinhist\n") + kSixSessions)}},
       "hist.dat: not a history file velt recognises: its leading bytes 02 00 9C 13 are neither F1 00 (100-byte "
       "records) nor 04 FF 1A D5 (64-byte records) (binkd's fdinhist and binlog have no leading words: name them with "
       "HISTORY_FORMAT:); read as binkd's histories, they fit binkd's fdinhist (116-byte records), 6 of the first 6 "
       "records possible: write HISTORY_FORMAT: FDINHIST; velt stops with 'Result: FAIL - bad history file', exit "
       "code 4",
       {}, {{"TZ", "UTC"}}},
      {"100-byte records named BINLOG", MinimalConfig("HISTORY_FORMAT: BINLOG UTC\r\n"),
       {{"hist.dat", HistoryFromDescription(kSixSessions)}},
       "hist.dat: the records do not fit HISTORY_FORMAT: BINLOG: the file's size is no whole number of records, 21 of "
       "the first 21 records hold 19 impossible addresses (0:0/0.0), 20 statuses binkd does not write, 21 impossible "
       "dates or durations; velt reads garbage from them; they fit the 100-byte records its leading words open, 6 of "
       "the first 6 records possible: write HISTORY_FORMAT: AUTO",
       {}, {{"TZ", "UTC"}}},
      {"a point's directory in the BSO outbound that is a file",
       ConfigWith("hist.dat", "2:*/*.* 300 YES out", "BSO: outb\r\n"),
       {{"netmail.tpl", kNetmailTemplate}, {"out/.keep", ""}, {"outb/139c0001.pnt", "x"},
        {"hist.dat", HistoryFromDescription("2:5020/1.1 T+08:00:00 60\n2:5020/1.1 T+08:01:10 60\n")}},
       "outb\\139c0001.pnt: a directory of the BSO outbound for a packet the dry run queues is a file, not a "
       "directory: velt queues no packet there (\"Not queued: \" and each name, exit code 3); fix: remove "
       "outb/139c0001.pnt, then install -d -m 2775 -g " + Group() + " outb/139c0001.pnt"},
      {"a digest asked for in lower case", MinimalConfig("WARN_DIGEST: yes\r\n"), {},
       "velt.cfg:10: WARN_DIGEST: 'yes' is not exactly YES: velt sends one warning per event"},
      {"a BSO: line with an unknown flavour", MinimalConfig("BSO: outb URGENT\r\n"), {{"outb/.keep", ""}},
       "velt.cfg:10: BSO: 'outb URGENT' is not a directory optionally followed by NORMAL, CRASH, HOLD or DIRECT: "
       "velt stops with 'Fail: BSO:', exit code 11"},
      {"a busy flag a mailer that died left", ConfigWith("hist.dat", "2:*/*.* 300 YES out", "BSO: outb\r\n"),
       {{"netmail.tpl", kNetmailTemplate}, {"out/.keep", ""}, {"outb/139c0007.bsy", ""}},
       "outb\\139c0007.bsy: a busy flag 50 hours old: a mailer that died left it; velt waits 60 s for it and queues "
       "nothing for that node (\"Not queued: \" and each name, exit code 3); remove it once no mailer runs a session "
       "with that node",
       Written("outb/139c0007.bsy", kUtcNow - 50 * 3600), {{"TZ", "UTC"}, {"NO_FAKE_STAT", "1"}}},
  };
  int predictedThree = 0;  // nodes on which the dry run ends with exit code 3 (each exits 1)
  // Each row gets a scratch directory of its own, so nothing made for one mistake can reach the
  // next. The trace names the row in a failure message.
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.mistake);
    ScratchDir dir;
    if (!c.config.empty()) dir.Write("velt.cfg", c.config);
    // The default history gives one event under a 300 s rule: the first session ends at 08:01:00
    // and the next starts at 08:01:10, a pause of 10 s. Flag file, report and packet are therefore
    // due, and findings that depend on a due output have something to refer to.
    dir.Write("hist.dat", HistoryFromDescription("2:5020/7 T+08:00:00 60\n2:5020/7 T+08:01:10 60\n"));
    for (const auto& [name, bytes] : c.files) {
      // The parent is made first, since names such as "out/.keep" lie in a directory that nothing
      // else makes. For a plain name the parent is the scratch directory itself, and the call does
      // nothing.
      fs::create_directories((dir.path() / name).parent_path());
      dir.Write(name, bytes);
    }
    // An empty std::function throws when it is called, and many rows leave `make` empty, hence the
    // test.
    if (c.make) c.make(dir.path());
    // Taken after the last step that changes the node and just before the run, so that a
    // difference later can only come from the run.
    const auto before = Tree(dir.path());
    RunOptions options;
    options.collectFiles = false;  // Tree tells what is there, links in a loop included
    options.env = c.env;
    RunResult r = RunIn(Check(), dir, options);
    // velt-check exits with 1 for findings, whatever exit code it predicts for velt: a node on
    // which velt would stop with 4, 11 or 20 gives 1 here too.
    EXPECT_EQ(r.exitCode, 1) << r.out;
    std::string finding = c.finding;
    // Replaces the first "{DIR}", five characters long, and leaves findings without it alone.
    if (auto at = finding.find("{DIR}"); at != std::string::npos) finding.replace(at, 5, dir.path().string());
    // A newline is put before both texts, so the finding must begin at the start of a line even
    // when it is the first line of the output, and it must end where the line ends. A longer line
    // that merely contains it does not count.
    EXPECT_NE(("\n" + r.out).find("\n" + finding + "\n"), std::string::npos) << finding << "\n---\n" << r.out;
    // Every node on which the dry run ends with exit code 3 is among them.
    if (r.out.find("velt would end with exit code 3\n") != std::string::npos) ++predictedThree;
    if (!c.absent.empty()) {
      EXPECT_EQ(r.out.find(c.absent), std::string::npos) << c.absent << "\n---\n" << r.out;
    }
    // Holds for the hostile entries as well: velt-check must not remove a FIFO, follow a link to
    // write, or create a missing directory while it looks.
    EXPECT_EQ(Tree(dir.path()), before);
  }
  // A floor for the whole table. The count depends on the wording of the dry run's last line, so
  // if that wording or the prediction were lost, the count would fall to 0 and this would fail,
  // although each row may still find its own line.
  EXPECT_GE(predictedThree, 10);
}

// ---- the whole output of a node ---------------------------------------------------

struct WholeOutput {
  // One node with the complete output expected for it. Where the table of mistakes looks for a
  // single line, a row here also fixes the order of the lines, the notes between them and the
  // final tally.
  const char* node;
  std::map<std::string, std::string> env;    // besides TZ=UTC
  // Read in the zone of TZ: 10:00:00 is 1797933600 in UTC but 1797930000 in Berlin, where winter
  // time is an hour ahead.
  std::string clock;                         // the fixed clock, local time
  std::map<std::string, std::string> files;  // velt.cfg among them
  // For files whose age or time matters to the output; a file not named here keeps the time at
  // which the test wrote it.
  std::map<std::string, std::int64_t> written;  // files' times of last change, UTC seconds
  // Split at the first '>', so the name of the link itself cannot hold one.
  std::vector<std::string> links;            // "name>target": symbolic links
  std::string out;                           // every byte of standard output
  int exitCode;
};

// Sets the times of last access and last change to the same whole second. With AT_SYMLINK_NOFOLLOW
// a link would get the time itself and not its target. The ASSERT ends this function only; the
// test that called it goes on, already marked as failed.
void SetWritten(const fs::path& file, std::int64_t utc) {
  const struct timespec times[2] = {{static_cast<time_t>(utc), 0}, {static_cast<time_t>(utc), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
}

// 2026-12-22 09:00:00 UTC, the fixed clock in Berlin's winter time.
constexpr std::int64_t kBerlinNow = 1797930000;

TEST(VeltCheck, TheWholeOutputOfANodeInLineOrder) {
  const std::string utf8Template = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\r\n" + kSeparator +
                                   "\r\n@DDDDDDDDDDD\r\n" + kSeparator + "\r\n";
  // Sessions from 08:00:00 to 08:01:00 and from 08:01:10 to 08:02:10: the dry runs of the rows
  // that get that far print them with a pause of 10 s.
  const std::string twoSessions = HistoryFromDescription("2:5020/7 T+08:00:00 60\n2:5020/7 T+08:01:10 60\n");
  // fdinhist records whose counts are local (Berlin, +01:00): the last ends
  // 30 s after the file was written, an hour off when read as UTC.
  const std::string localCounts = HistoryFromDescription(
      "format fdinhist local\n2:5020/7 =" + std::to_string(kBerlinNow + 3600 - 200) + " 60\n2:5020/7 =" +
      std::to_string(kBerlinNow + 3600 - 65) + " 60\n");  // ends 5 s before binkd writes the file
  // In the Berlin rows the two counts are 200 s and 65 s before 10:00:00 local time, 60 s long
  // each. Read as local counts the sessions run 09:56:40-09:57:40 and 09:58:55-09:59:55, 75 s
  // apart. Read as UTC counts they come out an hour later, 10:56:40 and 10:58:55, past the time
  // the file was written, and that is what the finding about the wrong base rests on. The pause is
  // 75 s either way, so both rows have one event.
  const std::vector<WholeOutput> cases = {
      {"a bad DAY: and a template in UTF-8: both, in line order",
       {}, kFixedClock,
       {{"velt.cfg", ConfigWith("hist.dat", "2:*/*.* 300 YES out", "DAY: 1x\r\n")}, {"hist.dat", twoSessions},
        {"netmail.tpl", utf8Template}, {"out/.keep", ""}},
       {}, {},
       "zone: TZ=UTC (a cron job or a systemd unit runs velt in the system's zone unless it sets TZ too); UTC offset now +00:00, local time now 2026-12-22 10:00:00\n"
       "velt.cfg: note: the checks in velt's order: PATH: yes, FROM_ADDRESS: yes, PWD: yes, MSG_FROM_ADDRESS: yes, FROM_NAME: yes, TO_NAME: yes, SUBJECT: yes, ORIGIN: yes, ASSHOLE: yes, HISTORY_FORMAT: yes, BSO: yes, LINK_PWD: yes: all pass, once line 10 is fixed\n"
       "velt.cfg: note: no REPORT: line: velt writes no report\n"
       "velt.cfg:2: note: FROM_ADDRESS: '2:5020/1.0' is 2:5020/1.0 (the packet origin of every netmail)\n"
       "velt.cfg:4: note: MSG_FROM_ADDRESS: '2:5020/1.1' is 2:5020/1.1 (the report netmail's origin and destination)\n"
       "velt.cfg:9: note: ASSHOLE: rule 1: nodes 2:*/*.*, minimum pause 300 s, warning word 'YES', outbound 'out' (the outbound of every warning)\n"
       "velt.cfg:10: DAY: '1x': '1x' is not a valid integer value; velt stops here with the failure report (Exception EConvertError), exit code 2 and reads no further line\n"
       "hist.dat: note: 100-byte records, 2 records, no trailing piece; DAY: 0 (the report day 22/12/2026) takes 2 of them now, from 1 node\n"
       "netmail.tpl: holds text in UTF-8; velt writes the bytes as code page 866, so they arrive as other letters: convert the file with iconv -f UTF-8 -t CP866 netmail.tpl >netmail.tpl.866 && mv netmail.tpl.866 netmail.tpl\n"
       "netmail.tpl: note: the template of every warning netmail: separator at lines 2 and 4; header 1 line (fields none), event line (field D), footer 0 lines (fields none)\n"
       "dry run: velt stops with the failure report: '1x' is not a valid integer value, exit code 2\n"
       "velt-check: 2 findings\n",
       1},
      {"fdinhist with local counts named UTC",
       {{"TZ", "Europe/Berlin"}}, kFixedClock,
       {{"velt.cfg", MinimalConfig("HISTORY_FORMAT: FDINHIST UTC\r\n")}, {"hist.dat", localCounts}},
       {{"hist.dat", kBerlinNow}}, {},
       "zone: TZ=Europe/Berlin (a cron job or a systemd unit runs velt in the system's zone unless it sets TZ too); UTC offset now +01:00, local time now 2026-12-22 10:00:00\n"
       "velt.cfg: note: the checks in velt's order: PATH: yes, FROM_ADDRESS: yes, PWD: yes, MSG_FROM_ADDRESS: yes, FROM_NAME: yes, TO_NAME: yes, SUBJECT: yes, ORIGIN: yes, ASSHOLE: yes, HISTORY_FORMAT: yes, BSO: yes, LINK_PWD: yes: all pass\n"
       "velt.cfg: note: no REPORT: line: velt writes no report\n"
       "velt.cfg:2: note: FROM_ADDRESS: '2:5020/1.0' is 2:5020/1.0 (the packet origin of every netmail)\n"
       "velt.cfg:4: note: MSG_FROM_ADDRESS: '2:5020/1.1' is 2:5020/1.1 (the report netmail's origin and destination)\n"
       "velt.cfg:9: note: ASSHOLE: rule 1: nodes 2:*/*.*, minimum pause 300 s, no warning, outbound: the working directory (the outbound of every warning)\n"
       "velt.cfg:10: note: HISTORY_FORMAT: 'FDINHIST UTC': binkd's fdinhist (116-byte records) with UTC counts (binkd.cfg needs tzoff 0; a binkd without a tzoff line writes local counts: then write LOCAL)\n"
       "hist.dat: note: binkd's fdinhist, 116-byte records, 2 records, no trailing piece; DAY: 0 (the report day 22/12/2026) takes 2 of them now, from 1 node\n"
       "hist.dat: note: binkd's fdinhist also holds the sessions that failed the password or that binkd refused, each as a session of the address the caller claimed: a caller that claims a link's address gets that link warned; HISTORY_FORMAT: BINLOG counts only the sessions that succeeded (binkd.cfg: binlog FILE)\n"
       "hist.dat: the counts fit local counts, not the UTC ones HISTORY_FORMAT: names: read as local counts the last "
       "session ended at 2026-12-22 09:59:55, and the file was written at 2026-12-22 10:00:00 (read as UTC counts, at "
       "2026-12-22 10:59:55); binkd and velt may run in different zones, or binkd.cfg has a tzoff line; if binkd "
       "writes local counts, write HISTORY_FORMAT: FDINHIST LOCAL\n"
       "dry run: event 1: 2:5020/7.0, sessions 10:56:40-10:57:40 and 10:58:55-10:59:55, pause 75 s, minimum 300 s\n"
       "dry run: report: none (no REPORT: mode 'file' or 'pkt')\n"
       "dry run: 1 event, 0 warnings; velt would end with exit code 0\n"
       "velt-check: 1 finding\n",
       1},
      {"fdinhist with local counts named LOCAL",
       {{"TZ", "Europe/Berlin"}}, kFixedClock,
       {{"velt.cfg", MinimalConfig("HISTORY_FORMAT: FDINHIST LOCAL\r\n")}, {"hist.dat", localCounts}},
       {{"hist.dat", kBerlinNow}}, {},
       "zone: TZ=Europe/Berlin (a cron job or a systemd unit runs velt in the system's zone unless it sets TZ too); UTC offset now +01:00, local time now 2026-12-22 10:00:00\n"
       "velt.cfg: note: the checks in velt's order: PATH: yes, FROM_ADDRESS: yes, PWD: yes, MSG_FROM_ADDRESS: yes, FROM_NAME: yes, TO_NAME: yes, SUBJECT: yes, ORIGIN: yes, ASSHOLE: yes, HISTORY_FORMAT: yes, BSO: yes, LINK_PWD: yes: all pass\n"
       "velt.cfg: note: no REPORT: line: velt writes no report\n"
       "velt.cfg:2: note: FROM_ADDRESS: '2:5020/1.0' is 2:5020/1.0 (the packet origin of every netmail)\n"
       "velt.cfg:4: note: MSG_FROM_ADDRESS: '2:5020/1.1' is 2:5020/1.1 (the report netmail's origin and destination)\n"
       "velt.cfg:9: note: ASSHOLE: rule 1: nodes 2:*/*.*, minimum pause 300 s, no warning, outbound: the working directory (the outbound of every warning)\n"
       "velt.cfg:10: note: HISTORY_FORMAT: 'FDINHIST LOCAL': binkd's fdinhist (116-byte records) with local counts\n"
       "hist.dat: note: binkd's fdinhist, 116-byte records, 2 records, no trailing piece; DAY: 0 (the report day 22/12/2026) takes 2 of them now, from 1 node\n"
       "hist.dat: note: binkd's fdinhist also holds the sessions that failed the password or that binkd refused, each as a session of the address the caller claimed: a caller that claims a link's address gets that link warned; HISTORY_FORMAT: BINLOG counts only the sessions that succeeded (binkd.cfg: binlog FILE)\n"
       "dry run: event 1: 2:5020/7.0, sessions 09:56:40-09:57:40 and 09:58:55-09:59:55, pause 75 s, minimum 300 s\n"
       "dry run: report: none (no REPORT: mode 'file' or 'pkt')\n"
       "dry run: 1 event, 0 warnings; velt would end with exit code 0\n"
       "velt-check: nothing to fix\n",
       0},
      {"the night daylight saving ends in Berlin",
       {{"TZ", "Europe/Berlin"}}, "2026-10-26 10:00:00",
       {{"velt.cfg", MinimalConfig("DAY: 1\r\n")}, {"hist.dat", HistoryFromDescription("", "2026-10-26 10:00:00")}},
       {}, {},
       "zone: TZ=Europe/Berlin (a cron job or a systemd unit runs velt in the system's zone unless it sets TZ too); UTC offset now +01:00, local time now 2026-10-26 10:00:00\n"
       "zone: the report day 25/10/2026 has a change of daylight saving at 01:00:00 UTC: the local clock goes from 03:00:00 to 02:00:00 (UTC offset +02:00, then +01:00)\n"
       "velt.cfg: note: the checks in velt's order: PATH: yes, FROM_ADDRESS: yes, PWD: yes, MSG_FROM_ADDRESS: yes, FROM_NAME: yes, TO_NAME: yes, SUBJECT: yes, ORIGIN: yes, ASSHOLE: yes, HISTORY_FORMAT: yes, BSO: yes, LINK_PWD: yes: all pass\n"
       "velt.cfg: note: no REPORT: line: velt writes no report\n"
       "velt.cfg:2: note: FROM_ADDRESS: '2:5020/1.0' is 2:5020/1.0 (the packet origin of every netmail)\n"
       "velt.cfg:4: note: MSG_FROM_ADDRESS: '2:5020/1.1' is 2:5020/1.1 (the report netmail's origin and destination)\n"
       "velt.cfg:9: note: ASSHOLE: rule 1: nodes 2:*/*.*, minimum pause 300 s, no warning, outbound: the working directory (the outbound of every warning)\n"
       "hist.dat: note: 100-byte records, 0 records, no trailing piece; DAY: 1 (the report day 25/10/2026) takes 0 of them now, from 0 nodes\n"
       "dry run: report: none (no REPORT: mode 'file' or 'pkt')\n"
       "dry run: 0 events, 0 warnings; velt would end with exit code 0\n"
       "velt-check: nothing to fix\n",
       0},
      {"a history not written for three days, with a record a week ahead",
       {}, kFixedClock,
       {{"velt.cfg", MinimalConfig()}, {"hist.dat", HistoryFromDescription("2:5020/7 T+08:00:00 60\n2:5020/7 T+7d08:00:00 60\n")}},
       {{"hist.dat", kBerlinNow + 3600 - 3 * 86400}}, {},
       "zone: TZ=UTC (a cron job or a systemd unit runs velt in the system's zone unless it sets TZ too); UTC offset now +00:00, local time now 2026-12-22 10:00:00\n"
       "velt.cfg: note: the checks in velt's order: PATH: yes, FROM_ADDRESS: yes, PWD: yes, MSG_FROM_ADDRESS: yes, FROM_NAME: yes, TO_NAME: yes, SUBJECT: yes, ORIGIN: yes, ASSHOLE: yes, HISTORY_FORMAT: yes, BSO: yes, LINK_PWD: yes: all pass\n"
       "velt.cfg: note: no REPORT: line: velt writes no report\n"
       "velt.cfg:2: note: FROM_ADDRESS: '2:5020/1.0' is 2:5020/1.0 (the packet origin of every netmail)\n"
       "velt.cfg:4: note: MSG_FROM_ADDRESS: '2:5020/1.1' is 2:5020/1.1 (the report netmail's origin and destination)\n"
       "velt.cfg:9: note: ASSHOLE: rule 1: nodes 2:*/*.*, minimum pause 300 s, no warning, outbound: the working directory (the outbound of every warning)\n"
       "hist.dat: note: 100-byte records, 2 records, no trailing piece; DAY: 0 (the report day 22/12/2026) takes 1 of them now, from 1 node\n"
       "hist.dat: 1 record starts more than a day after now (at 2026-12-29 08:00:00): no report day takes it until then; the mailer's clock or the time base is wrong\n"
       "hist.dat: not written for more than two days (last at 2026-12-19 10:00:00): is the mailer running, and does PATH: name the history file it writes?\n"
       "dry run: report: none (no REPORT: mode 'file' or 'pkt')\n"
       "dry run: 0 events, 0 warnings; velt would end with exit code 0\n"
       "velt-check: 2 findings\n",
       1},
      {"a byte-order mark in velt.cfg",
       {}, kFixedClock, {{"velt.cfg", "\xEF\xBB\xBF; node 2:5020/1\r\n" + MinimalConfig()}, {"hist.dat", twoSessions}},
       {}, {},
       "zone: TZ=UTC (a cron job or a systemd unit runs velt in the system's zone unless it sets TZ too); UTC offset now +00:00, local time now 2026-12-22 10:00:00\n"
       "velt.cfg: note: the checks in velt's order: PATH: yes, FROM_ADDRESS: yes, PWD: yes, MSG_FROM_ADDRESS: yes, FROM_NAME: yes, TO_NAME: yes, SUBJECT: yes, ORIGIN: yes, ASSHOLE: yes, HISTORY_FORMAT: yes, BSO: yes, LINK_PWD: yes: all pass\n"
       "velt.cfg: note: no REPORT: line: velt writes no report\n"
       "velt.cfg:1: begins with a UTF-8 byte-order mark (EF BB BF): velt takes its three bytes as part of the first keyword and so does not know it; save the file without the mark\n"
       "velt.cfg:3: note: FROM_ADDRESS: '2:5020/1.0' is 2:5020/1.0 (the packet origin of every netmail)\n"
       "velt.cfg:5: note: MSG_FROM_ADDRESS: '2:5020/1.1' is 2:5020/1.1 (the report netmail's origin and destination)\n"
       "velt.cfg:10: note: ASSHOLE: rule 1: nodes 2:*/*.*, minimum pause 300 s, no warning, outbound: the working directory (the outbound of every warning)\n"
       "hist.dat: note: 100-byte records, 2 records, no trailing piece; DAY: 0 (the report day 22/12/2026) takes 2 of them now, from 1 node\n"
       "dry run: event 1: 2:5020/7.0, sessions 08:00:00-08:01:00 and 08:01:10-08:02:10, pause 10 s, minimum 300 s\n"
       "dry run: report: none (no REPORT: mode 'file' or 'pkt')\n"
       "dry run: 1 event, 0 warnings; velt would end with exit code 0\n"
       "velt-check: 1 finding\n",
       1},
      {"a symbolic link at the report name and a byte-order mark in its template",
       {}, kFixedClock,
       {{"velt.cfg", MinimalConfig("REPORT: rep.tpl file report.txt\r\n")}, {"hist.dat", twoSessions},
        {"rep.tpl", "\xEF\xBB\xBFReport\r\n" + kSeparator + "\r\n@DDDDDDDDDDD\r\n" + kSeparator + "\r\nEnd\r\n"},
        {"elsewhere.txt", "keep"}},
       {}, {"report.txt>elsewhere.txt"},
       "zone: TZ=UTC (a cron job or a systemd unit runs velt in the system's zone unless it sets TZ too); UTC offset now +00:00, local time now 2026-12-22 10:00:00\n"
       "velt.cfg: note: the checks in velt's order: PATH: yes, FROM_ADDRESS: yes, PWD: yes, MSG_FROM_ADDRESS: yes, FROM_NAME: yes, TO_NAME: yes, SUBJECT: yes, ORIGIN: yes, ASSHOLE: yes, HISTORY_FORMAT: yes, BSO: yes, LINK_PWD: yes: all pass\n"
       "velt.cfg:2: note: FROM_ADDRESS: '2:5020/1.0' is 2:5020/1.0 (the packet origin of every netmail)\n"
       "velt.cfg:4: note: MSG_FROM_ADDRESS: '2:5020/1.1' is 2:5020/1.1 (the report netmail's origin and destination)\n"
       "velt.cfg:9: note: ASSHOLE: rule 1: nodes 2:*/*.*, minimum pause 300 s, no warning, outbound: the working directory (the outbound of every warning)\n"
       "velt.cfg:10: note: REPORT: template 'rep.tpl', mode file, report file 'report.txt', only on a day with events\n"
       "hist.dat: note: 100-byte records, 2 records, no trailing piece; DAY: 0 (the report day 22/12/2026) takes 2 of them now, from 1 node\n"
       "rep.tpl: note: the template of the report: separator at lines 2 and 4; header 1 line (fields none), event line (field D), footer 1 line (fields none)\n"
       "rep.tpl:1: begins with a UTF-8 byte-order mark (EF BB BF): velt writes its three bytes as the first letters of the first line; save the file without the mark\n"
       "report.txt: the name of the report file is taken by a symbolic link: velt leaves it as it is and writes no report (\"Not written: report.txt\", exit code 3); remove it\n"
       "dry run: event 1: 2:5020/7.0, sessions 08:00:00-08:01:00 and 08:01:10-08:02:10, pause 10 s, minimum 300 s\n"
       "dry run: report: file 'report.txt' from the template 'rep.tpl', 1 event: not written, the name is taken by a symbolic link\n"
       "dry run: velt says 'Not written: report.txt'\n"
       "dry run: 1 event, 0 warnings; velt would end with exit code 3\n"
       "velt-check: 2 findings\n",
       1},
  };
  for (const WholeOutput& c : cases) {
    SCOPED_TRACE(c.node);
    ScratchDir dir;
    for (const auto& [name, bytes] : c.files) {
      fs::create_directories((dir.path() / name).parent_path());
      dir.Write(name, bytes);
    }
    for (const std::string& link : c.links) {
      // For "report.txt>elsewhere.txt" the '>' is at position 10: the ten characters before it are
      // the link's name, and those from position 11 on are its target.
      const std::size_t gt = link.find('>');
      fs::create_symlink(link.substr(gt + 1), dir.path() / link.substr(0, gt));
    }
    // Done after the files are written, as writing sets the time anew. The row with the old
    // history sets 1797930000 + 3600 - 3 * 86400, which is three days before the clock, 2026-12-19
    // 10:00:00 UTC, the very time its finding prints.
    for (const auto& [name, utc] : c.written) SetWritten(dir.path() / name, utc);
    RunOptions options;
    options.clock = c.clock;
    // The files' times as set here, not moved by the fixed clock.
    options.env = {{"TZ", "UTC"}, {"NO_FAKE_STAT", "1"}};
    // The row's own settings come last and replace the defaults, so a TZ of Europe/Berlin wins
    // over the UTC set before.
    for (const auto& [k, v] : c.env) options.env[k] = v;
    const auto before = Tree(dir.path());
    RunResult r = RunIn(Check(), dir, options);
    // Equality and not a search: an extra note, a changed order or a missing newline fails it. A
    // new note in velt-check therefore needs its line in each row whose node prints it.
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(Tree(dir.path()), before);
  }
}

// As root every directory is writable, so the check then runs as "nobody"
// (setpriv), for whom a directory of root's with mode 555 is not. It runs on
// the real clock then: the fixed clock's semaphore, made by root, cannot be
// opened by nobody, and this check does not depend on the day.
TEST(VeltCheck, BinkdsHistoryIsReadAsHistoryFormatNamesIt) {
  ScratchDir dir;
  dir.Write("velt.cfg", MinimalConfig("HISTORY_FORMAT: FDINHIST UTC\r\n"));
  // The first line of the description chooses the layout of the records; without it the same
  // sessions would be written as the 100-byte records that velt recognises by their leading words.
  dir.Write("hist.dat", HistoryFromDescription("format fdinhist\n2:5020/7 T+08:00:00 60\n2:5020/7 T+08:01:10 60\n"));
  RunResult r = RunIn(Check(), dir);
  // Naming the format gives notes about its time base, but a note is nothing to fix, so the status
  // stays 0.
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("\nvelt.cfg:10: note: HISTORY_FORMAT: 'FDINHIST UTC': binkd's fdinhist (116-byte records) with "
                       "UTC counts (binkd.cfg needs tzoff 0; a binkd without a tzoff line writes local counts: "
                       "then write LOCAL)\n"),
            std::string::npos)
      << r.out;
  // A prefix of the line only: what follows it tells the report day and how many records fall in
  // it, which other rows fix byte for byte.
  EXPECT_NE(r.out.find("\nhist.dat: note: binkd's fdinhist, 116-byte records, 2 records, no trailing piece"),
            std::string::npos)
      << r.out;
  // A pause of 10 s under the 300 s of the default rule is one event. That rule asks for no
  // warning and there is no REPORT: line, so velt itself would end with 0.
  EXPECT_NE(r.out.find("\ndry run: 1 event, 0 warnings; velt would end with exit code 0\n"), std::string::npos)
      << r.out;
}

// velt-gate's set-up: a GATE: word it does not know, a history it refuses
// nothing with, and a journal that binkd's user could not append to.
TEST(VeltCheck, AGateThatCannotWorkIsAFinding) {
  const std::string notBinlog =
      "velt.cfg:11: GATE: is set but HISTORY_FORMAT: is not BINLOG: velt-gate refuses nothing (binkd's fdinhist "
      "counts refused sessions and failed passwords as sessions; let binkd keep a binlog and name it)";
  // Expected for a journal that exists with mode 0644, which gives write permission to its owner
  // alone; the user named with --binkd-user is another one.
  const std::string journal =
      "velt-gate.log: binkd's user nobody cannot append to it (nobody may not write to it): velt-gate's refusals go "
      "unjournaled";
  // A row varies the format, the GATE: word, the journal's mode and the user. `present` holds
  // whole lines, `absent` mere fragments, so that "velt-gate" in `absent` rules out any line about
  // the gate.
  struct Case {
    const char* what;
    std::string format, gate;
    // With a mode of 0 the row has no journal at all, which is not the same as a journal that
    // nobody may open.
    mode_t journalMode;  // 0: no journal yet
    // The user is given explicitly in each row, so the result does not depend on whether the
    // machine has a binkd user of its own.
    std::vector<std::string> args;
    std::vector<std::string> present, absent;
  } cases[] = {
      {"a word velt-gate does not know", "BINLOG", "maybe", 0, {"--binkd-user", "root"},
       {"velt.cfg:11: GATE: 'maybe' is not YES, DRY or NO: velt-gate refuses nothing (velt takes no notice of the "
        "line)"},
       {"velt-gate.log"}},
      {"fdinhist", "FDINHIST UTC", "YES", 0, {"--binkd-user", "root"}, {notBinlog}, {"velt-gate.log"}},
      {"AUTO", "AUTO", "DRY", 0, {"--binkd-user", "root"}, {notBinlog}, {}},
      {"NO refuses nothing anyway", "FDINHIST", "NO", 0644, {"--binkd-user", "nobody"}, {}, {"GATE:", "velt-gate"}},
      {"a journal binkd's user may not write", "BINLOG", "DRY", 0644, {"--binkd-user", "nobody"}, {journal},
       {"HISTORY_FORMAT: is not"}},
      {"a journal binkd's user may write", "BINLOG", "YES", 0666, {"--binkd-user", "nobody"}, {},
       {"velt-gate.log"}},
      {"no such user", "BINLOG", "YES", 0, {"--binkd-user", "no-such-user-here"},
       {"velt-gate.log: note: binkd's user no-such-user-here is not on this machine: whether it may append here is "
        "not checked (--binkd-user names binkd's user)"},
       {}},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    dir.Write("velt.cfg", MinimalConfig("HISTORY_FORMAT: " + c.format + "\r\nGATE: " + c.gate + "\r\n"));
    // An empty history is enough, as the gate's lines come from velt.cfg and the journal. Under
    // AUTO it is a finding in itself, so the exit status would say nothing about the gate and is
    // not compared.
    dir.Write("hist.dat", "");
    if (c.journalMode) {
      // The mode is set after the file is written, so the umask of the test run has no say in it:
      // 0666 really lets the other user write.
      dir.Write("velt-gate.log", "");
      ::chmod((dir.path() / "velt-gate.log").c_str(), c.journalMode);
    }
    const RunResult r = RunIn(Check(c.args), dir);
    for (const std::string& line : c.present) {
      EXPECT_NE(("\n" + r.out).find("\n" + line + "\n"), std::string::npos) << c.what << ": " << line << "\n" << r.out;
    }
    // The row with GATE: NO relies on this loop alone. It has both a format that is not BINLOG and
    // a journal that its user may not write, and still neither may be mentioned.
    for (const std::string& text : c.absent) {
      EXPECT_EQ(r.out.find(text), std::string::npos) << c.what << ": " << text << "\n" << r.out;
    }
  }
}

// The password of each warned link's packets and of the report netmail is
// told by the line it comes from, never shown.
TEST(VeltCheck, LinkPasswordsAreToldByTheirLinesAndNeverShown) {
  ScratchDir dir;
  dir.Write("velt.cfg", ConfigWith("hist.dat", "2:*/*.* 300 YES out",
                                   "REPORT: rep.tpl pkt out\r\nLINK_PWD: 2:5020/7 s3cretA\r\n"
                                   "LINK_PWD: 2:5020/* s3cretB\r\n"));
  dir.Write("netmail.tpl", kNetmailTemplate);
  dir.Write("rep.tpl", "Report\r\n");
  dir.Write("out/.keep", "");
  dir.Write("hist.dat", HistoryFromDescription("2:5020/7 T+08:00:00 60\n2:5020/7 T+08:01:10 60\n"
                                               "2:5020/8.1 T+08:00:00 60\n"));
  RunResult r = RunIn(Check(), dir);
  // "s3cret" is the common start of both link passwords, so one search covers the two, wherever in
  // the output they might turn up.
  EXPECT_EQ(r.out.find("s3cret"), std::string::npos) << r.out;
  for (const char* line : {
           "velt.cfg:11: note: LINK_PWD: packets to 2:5020/7.0 carry this line's password (set) unless a later "
           "LINK_PWD: line matches them too",
           "velt.cfg:12: note: warnings to the link 2:5020/7.0 carry this LINK_PWD: line's password (set)",
           "velt.cfg:3: note: warnings to the link 2:5020/8.1 carry the PWD: password (no LINK_PWD: line matches) (set)",
           "velt.cfg:3: note: the report netmail to 2:5020/1.1 carries the PWD: password (no LINK_PWD: line matches) (set)",
       }) {
    // Whole lines again: "(set)" at the end is all that is said of the password's value.
    EXPECT_NE(("\n" + r.out).find(std::string("\n") + line + "\n"), std::string::npos) << line << "\n---\n" << r.out;
  }
}

// binkd owns its outbound (another user): the umask velt runs with must
// leave what velt makes there writable for the group, as the README asks.
TEST(VeltCheck, AUmaskThatKeepsBinkdOutOfVeltsFilesIsAFinding) {
  ScratchDir dir;
  dir.Write("velt.cfg", ConfigWith("hist.dat", "2:*/*.* 300 YES out", "BSO: outb\r\n"));
  dir.Write("netmail.tpl", kNetmailTemplate);
  // A valid history without sessions: the dry run has nothing to write, so the umask is the one
  // thing that can make the status 1.
  dir.Write("hist.dat", HistoryFromDescription(""));
  dir.Write("out/.keep", "");
  dir.Write("outb/.keep", "");
  // Makes the outbound another user's, which takes root's rights; a group of -1 leaves the group
  // as it is. Where the call is refused the condition cannot be set up, and the test is skipped
  // instead of passing without having looked.
  if (::chown((dir.path() / "outb").c_str(), 65534, static_cast<gid_t>(-1)) != 0) {
    GTEST_SKIP() << "the outbound cannot be given to another user (not root)";
  }
  // The umask is printed with four digits, 0022, while the shell is given 022.
  const std::string finding =
      "\nvelt.cfg:10: the BSO outbound is another user's, and velt-check runs with umask 0022: velt run the same way "
      "makes its packets, flow files and point directories without write permission for their group, so that binkd, "
      "run as another user, can neither delete the packets it sent nor queue its own: run velt with umask 002 "
      "(crontab: umask 002 before velt; velt.service: UMask=0002)\n";
  // The same node under two masks. A file asked for with mode 0666 becomes 0644 under 022, which
  // shuts the group out, and 0664 under 002, which lets it write.
  for (const char* mask : {"022", "002"}) {
    SCOPED_TRACE(mask);
    Program check = Check();
    // A umask is inherited by a started program, so the shell sets it and then becomes velt-check
    // through exec. "-" fills the shell's $0; the original command line follows it and arrives
    // whole as "$@".
    check.command.insert(check.command.begin(), {"bash", "-c", std::string("umask ") + mask + "; exec \"$@\"", "-"});
    const RunResult r = RunIn(check, dir);
    // Compares two truth values: the finding must be there under 022 and must be missing under
    // 002. The status in the next check follows it, 1 and 0.
    EXPECT_EQ(r.out.find(finding) != std::string::npos, std::string(mask) == "022") << r.out;
    EXPECT_EQ(r.exitCode, std::string(mask) == "022" ? 1 : 0) << r.out;
  }
  ::chown((dir.path() / "outb").c_str(), ::geteuid(), static_cast<gid_t>(-1));
}

TEST(VeltCheck, AnUnwritableOutboundIsAFinding) {
  Program check = Check();
  // Permission bits do not hold root back, so as root the check would find both directories
  // writable. It is then started as the user and group 65534; --clear-groups drops root's further
  // groups, which could otherwise give access.
  if (::geteuid() == 0) {
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "root, and no setpriv to run as another user";
    // Put in front of the command, so the order is env, setpriv, velt-check. `env -u LD_PRELOAD`
    // takes the fixed clock away before the user changes, and this run sees the real time; with an
    // empty history that makes no difference to the lines compared.
    check.command.insert(check.command.begin(),
                         {"/usr/bin/env", "-u", "LD_PRELOAD", "/usr/bin/setpriv", "--reuid=65534",
                          "--regid=65534", "--clear-groups"});
  }
  ScratchDir dir;
  // Mode 0755: the run may be another user's, who needs to enter the directory and read its files.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  dir.Write("velt.cfg", ConfigWith("hist.dat", "2:*/*.* 300 YES out", "BSO: outb\r\n"));
  // There is no event, so no file would be lost today. The findings must come all the same, since
  // they are about the directories and not about today's outputs.
  dir.Write("hist.dat", HistoryFromDescription(""));
  dir.Write("netmail.tpl", kNetmailTemplate);
  // Mode 0555: the directory can be listed and entered, but no file can be made in it by a user
  // who is not root.
  const auto readOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                        fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
  // Made first and then closed with fs::permissions, which sets the mode outright, whatever the
  // umask is.
  for (const char* outbound : {"out", "outb"}) {
    fs::create_directory(dir.path() / outbound);
    fs::permissions(dir.path() / outbound, readOnly);
  }
  // The modes are part of the snapshot, so it also shows that velt-check does not carry out the
  // chmod that it proposes.
  const auto before = Tree(dir.path());
  RunResult r = RunIn(check, dir);
  EXPECT_EQ(r.exitCode, 1) << r.out;
  // The fixes name the directories' group: the test's own.
  EXPECT_NE(r.out.find("\nvelt.cfg:9: the outbound of the warnings 'out' is not writable for this user: velt "
                       "loses what it would write there (\"Not written: \" and each name, exit code 3); fix: chmod "
                       "g+w out (with velt's user in the group " + Group() + ")\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\nvelt.cfg:10: the BSO outbound 'outb' is not writable for this user: velt queues no packet "
                       "(\"Not queued: \" and each name, exit code 3); fix: chmod g+w outb (with velt's user in the "
                       "group " + Group() + ")\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Tree(dir.path()), before);
  // Gives the owner its write permission back before `dir` goes out of scope.
  fs::permissions(dir.path() / "out", fs::perms::owner_all);
  fs::permissions(dir.path() / "outb", fs::perms::owner_all);
}

// A device at an output name (made only by root): velt writes no file there.
TEST(VeltCheck, ADeviceAtAnOutputNameIsAFinding) {
  ScratchDir dir;
  // Doubles as the test for the right to make devices: without it mknod fails, nothing else has
  // been set up yet, and the test is skipped.
  if (::mknod((dir.path() / "report.txt").c_str(), S_IFCHR | 0644, ::makedev(1, 3)) != 0) {
    GTEST_SKIP() << "no device can be made here (not root)";
  }
  dir.Write("velt.cfg", MinimalConfig("REPORT: rep.tpl file report.txt\r\nCREATE_FLAGS: YES\r\n"));
  // One event, which makes both outputs due: the report, and the flag file 024SS007.00 of node
  // 2:5020/7. Without an event no flag file would be made and its name would not be looked at.
  dir.Write("hist.dat", HistoryFromDescription("2:5020/7 T+08:00:00 60\n2:5020/7 T+08:01:10 60\n"));
  dir.Write("rep.tpl", "Report\r\n");
  // An ASSERT and not a skip: the first device could be made, so the right to make this one is
  // there.
  ASSERT_EQ(::mknod((dir.path() / "024SS007.00").c_str(), S_IFCHR | 0644, ::makedev(1, 3)), 0);
  RunOptions options;
  // The entries of interest are devices, which Tree records by mode without opening them.
  options.collectFiles = false;
  const auto before = Tree(dir.path());
  RunResult r = RunIn(Check(), dir, options);
  EXPECT_EQ(r.exitCode, 1) << r.out;
  // The loop variable is a std::string, so each literal becomes one that can be joined with the
  // newlines around it. Both findings, the dry run's word on the flag file and its exit code 3 are
  // expected in the one output.
  for (const std::string line :
       {"024SS007.00: the name of a flag file the run would make now is taken by a device: velt leaves it as it is "
        "and makes no flag file there (\"Not written: 024SS007.00\", exit code 3); remove it",
        "report.txt: the name of the report file is taken by a device: velt leaves it as it is and writes no report "
        "(\"Not written: report.txt\", exit code 3); remove it",
        "dry run: flag file 024SS007.00: not made, the name is taken by a device",
        "dry run: 1 event, 0 warnings; velt would end with exit code 3"}) {
    EXPECT_NE(r.out.find("\n" + line + "\n"), std::string::npos) << line << "\n---\n" << r.out;
  }
  EXPECT_EQ(Tree(dir.path()), before);
}

// An outbound that is a symbolic link to a directory (the mailer's spool,
// say) is where velt writes its packets: a note, nothing to fix.
TEST(VeltCheck, AnOutboundBehindASymbolicLinkIsANote) {
  ScratchDir dir;
  dir.Write("velt.cfg", ConfigWith("hist.dat", "2:*/*.* 300 YES out"));
  dir.Write("hist.dat", HistoryFromDescription("2:5020/7 T+08:00:00 60\n2:5020/7 T+08:01:10 60\n"));
  dir.Write("netmail.tpl", kNetmailTemplate);
  fs::create_directory(dir.path() / "spool");
  // "spool" is relative and is resolved from the scratch directory, where the link lies; the
  // warnings' outbound "out" then leads to a real, writable directory.
  fs::create_symlink("spool", dir.path() / "out");
  RunResult r = RunIn(Check(), dir);
  // The status is that of velt-check, 0 for notes alone. The exit code 1 in the dry run's last
  // line is velt's, which ends so when it has written a warning; the two must not be confused.
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("\nvelt.cfg:9: note: the outbound of the warnings 'out' is a symbolic link to a directory: "
                       "velt writes into the directory it leads to\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\ndry run: 1 event, 1 warning; velt would end with exit code 1\n"), std::string::npos)
      << r.out;
}

// ---- the example node ------------------------------------------------------------

void CopyExampleNode(const ScratchDir& dir) {
  // Copies the contents of the example node into the scratch directory, which exists already, so
  // velt.cfg ends up at its top and the source tree stays untouched. VELT_SOURCE_DIR comes from
  // the build.
  fs::copy(fs::path(VELT_SOURCE_DIR) / "examples" / "node", dir.path(), fs::copy_options::recursive);
  // Must follow the copy, since it reads the copied history.txt. The binary history is built for
  // the day of the fixed clock, which puts its sessions on the report day of the runs.
  dir.Write("history.dat", HistoryFromDescription(dir.Read("history.txt")));
}

// Ties the example node to the program: it must need no fix in either flavour and must keep giving
// 4 events and 4 warnings. A change to examples/node that alters these numbers has to be carried
// over here.
TEST(VeltCheck, TheExampleNodeNeedsNoFixAndIsLeftAsItWas) {
  for (const char* flavour : {"", "--os2"}) {
    SCOPED_TRACE(flavour);
    ScratchDir dir;
    CopyExampleNode(dir);
    const auto before = Tree(dir.path());
    // An empty flavour stands for no argument at all; passing "" on would hand velt-check an empty
    // word as its directory.
    RunResult r = RunIn(*flavour ? Check({flavour}) : Check(), dir);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("\nvelt-check: nothing to fix\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("dry run: 4 events, 4 warnings; velt would end with exit code 1\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(Tree(dir.path()), before);
  }
}

// The first run gives the node's directory as the argument and works in another one. The runs
// after it check the status of the command line itself: 0 for help, 2 for a line that cannot be
// used.
TEST(VeltCheck, AGivenDirectoryIsCheckedAndUsageErrorsGiveTwo) {
  ScratchDir node, elsewhere;
  CopyExampleNode(node);
  RunResult r = RunIn(Check({node.path().string()}), elsewhere);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  // The template and the report in the example's velt.cfg are found, so relative names are taken
  // from the directory that was given and not from the working directory.
  EXPECT_NE(r.out.find("dry run: report: file 'report.txt'"), std::string::npos) << r.out;
  // Nothing may be left in the working directory either, neither a report nor a lock.
  EXPECT_TRUE(elsewhere.Files().empty());

  // The lines refused are an unknown option, an option without its value, two directories, and a
  // directory that does not exist. An empty `out` is found in any text, so those rows test the
  // status alone.
  const struct {
    std::vector<std::string> args;
    int status;
    const char* out;
  } cases[] = {
      {{"--help"}, 0, "Usage: velt-check [--os2] [--binkd-user USER] [DIRECTORY]"},
      {{"--bogus"}, 2, ""},
      {{"--binkd-user"}, 2, ""},
      {{"a", "b"}, 2, ""},
      {{(elsewhere.path() / "missing").string()}, 2, ""},
  };
  for (const auto& c : cases) {
    RunResult u = RunIn(Check(c.args), elsewhere);
    EXPECT_EQ(u.exitCode, c.status) << c.args[0];
    EXPECT_NE(u.out.find(c.out), std::string::npos) << u.out;
  }
}

// ---- the dry run and the run that follows ---------------------------------------

struct Outcome {
  // What a run does, in a form that can be filled from the dry run's text or from a real run's
  // files and then compared member by member. Multisets keep duplicates: two equal warnings to one
  // node count as two, and a dry run that told only one would not agree.
  std::multiset<std::string> events, warnings;
  std::set<std::string> flags;  // one file per node, made anew at each of its events
  // Filled by FromDryRun only. FromRun leaves it empty, so the tests compare it with a fixed text
  // and not between the two outcomes.
  std::string report;
  // Stays -1 when the output has no line with an exit code, which no run that ended by itself
  // returns.
  int exitCode = -1;
};

// What the dry run says velt will do.
Outcome FromDryRun(const std::string& out) {
  // Reads line by line and tries each pattern on each line; a line that fits none is passed over.
  // An event becomes, for example, "2:5020/7.0 08:00:00-08:01:00 08:01:10-08:02:10 10", the same
  // form FromRun builds.
  Outcome o;
  const std::regex event(R"(^dry run: event \d+: (\S+), sessions (\S+) and (\S+), pause (\d+) s)");
  // The name must end the line. "flag file 024SS007.00: not made, ..." has more words after it and
  // does not fit, so only flag files that would really be made are collected.
  const std::regex flag(R"(^dry run: flag file (\S+)$)");
  const std::regex warning(R"(^dry run: warning to (\S+) from (\S+) into outbound '([^']*)'$)");
  const std::regex report(R"(^dry run: report: (.*)$)");
  // Not tied to the start of the line, because the counts of events and warnings come before these
  // words.
  const std::regex exit(R"(velt would end with exit code (\d+)$)");
  std::istringstream in(out);
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, m, event)) o.events.insert(m[1].str() + " " + m[2].str() + " " + m[3].str() + " " + m[4].str());
    if (std::regex_search(line, m, flag)) o.flags.insert(m[1]);
    if (std::regex_search(line, m, warning)) o.warnings.insert(m[1].str() + " " + m[2].str() + " " + m[3].str());
    if (std::regex_search(line, m, report)) o.report = m[1];
    if (std::regex_search(line, m, exit)) o.exitCode = std::stoi(m[1]);
  }
  return o;
}

// Writes the point even when it is 0, as in 2:5020/7.0, because the dry run writes addresses so
// and the two are compared as text.
std::string Address(int zone, int net, int node, int point) {
  return std::to_string(zone) + ":" + std::to_string(net) + "/" + std::to_string(node) + "." + std::to_string(point);
}

// What the velt run did: its report file's event lines, the flag files and
// packets it left, its exit code.
Outcome FromRun(const RunResult& r, const std::map<std::string, std::string>& before) {
  // Takes what the run did from the files it left and not from its console. `before` holds the
  // files of the directory ahead of the run, so that the node's own files are not taken for
  // results.
  Outcome o;
  o.exitCode = r.exitCode;
  // Eight characters, a dot and two more, each a digit or a letter from A to V: 024SS007.00 fits,
  // while velt.cfg, hist.dat and report.txt do not.
  const std::regex flagName(R"(^[0-9A-V]{8}\.[0-9A-V]{2}$)");
  for (const auto& [name, bytes] : r.files) {
    if (before.count(name)) continue;
    if (std::regex_match(name, flagName)) o.flags.insert(name);
    if (name == "report.txt") {
      std::istringstream in(bytes);
      // Fits the event line of the report template in DryRunAndTheFollowingRunAgree, which begins
      // with the word "event". The runs of blanks between the columns are allowed for, since a
      // field is padded to its width in the template.
      const std::regex line(R"(^event (\S+)\s+(\S+)\s+(\S+)\s+(\d+))");
      std::smatch m;
      for (std::string l; std::getline(in, l);) {
        if (std::regex_search(l, m, line)) o.events.insert(m[1].str() + " " + m[2].str() + " " + m[3].str() + " " + m[4].str());
      }
    }
    if (name.size() > 4 && name.substr(name.size() - 4) == ".pkt") {
      // A packet that cannot be decoded is left out. It is then missing from the warnings, and the
      // comparison with the dry run fails on it.
      auto p = DecodePacket(bytes);
      if (!p) continue;
      std::string origin;
      if (p->messages.empty()) continue;
      for (const std::string& l : p->messages.front().lines) {
        // The control byte and "MSGID: " are 8 characters, so the address starts at position 8 and
        // ends before the next blank. This is the address the message gives as its origin, the one
        // the dry run prints after "from".
        if (l.rfind("\x01MSGID: ", 0) == 0) origin = l.substr(8, l.find(' ', 8) - 8);
      }
      // The directory of "out/xxxxxxxx.pkt" is "out", which is how the dry run quotes the
      // outbound. The packet's number depends on the time of the run and is not compared.
      const std::string dir = fs::path(name).parent_path().string();
      o.warnings.insert(Address(p->destZone, p->destNet, p->destNode, p->destPoint) + " " + origin + " " + dir);
    }
  }
  return o;
}

TEST(VeltCheck, DryRunAndTheFollowingRunAgree) {
  const std::string reportTemplate = "Report @AAAAAAAAA\r\n" + kSeparator +
                                     "\r\nevent @DDDDDDDDDDDDDD @EEEEEEE-@FFFFFFF @GGGGGGG-@HHHHHHH @IIIII\r\n" +
                                     kSeparator + "\r\nEvents: @BBBB\r\n";
  // Four events in all. 2:5020/7 has one, a pause of 10 s; its third session comes far too late
  // for another. 2:5030/9.3 has two, and 1:1/1 has one with 30 s between 10:01:00 and 10:01:30.
  const std::string history =
      "2:5020/7 T+08:00:00 60\n2:5020/7 T+08:01:10 60\n2:5020/7 T+08:30:00 60\n"  // one event
      "2:5030/9.3 T+09:00:00 100\n2:5030/9.3 T+09:01:00 30\n2:5030/9.3 T+09:01:20 30\n"  // an overlap, then 20 s
      "1:1/1 T+10:00:00 60\n1:1/1 T+10:01:30 60\n"
      "2:5020/7 T-1d08:00:00 60\n2:5020/7 T-1d08:00:30 60\n";  // yesterday: not the report day
  // The first and second rule ask for warnings and the third does not. So the two events of
  // 2:5030/9.3 bring two warnings each, those of 2:5020/7 and 1:1/1 one each: 2 * 2 + 1 + 1 = 6.
  // The ADDRESS: lines give the warnings different origins, which puts the choice of the address
  // to the test as well.
  const std::string config = ConfigWith("hist.dat", "*:*/*.* 120 YES out",
                                        "ASSHOLE: 2:5030/*.* 30 YES\r\n"  // a second warning for 2:5030
                                        "ASSHOLE: 1:*/*.* 60\r\n"
                                        "ADDRESS: 2:5020/1 2:5030/*.*\r\n"
                                        "ADDRESS: 1:1/100 *:*/*.*\r\n"
                                        "CREATE_FLAGS: YES\r\n"
                                        "REPORT: rep.tpl file report.txt\r\n");
  for (const std::string name : {"velt", "velt-os2"}) {
    SCOPED_TRACE(name);
    ScratchDir dir;
    dir.Write("velt.cfg", config);
    dir.Write("hist.dat", HistoryFromDescription(history));
    dir.Write("netmail.tpl", kNetmailTemplate);
    dir.Write("rep.tpl", reportTemplate);
    fs::create_directory(dir.path() / "out");
    // The flavour of the check must be that of the program run after it, so "velt-os2" is paired
    // with --os2.
    RunResult check = RunIn(name == "velt" ? Check() : Check({"--os2"}), dir);
    EXPECT_EQ(check.exitCode, 0) << check.out;
    const Outcome dry = FromDryRun(check.out);
    // Runs in the same directory, which the check has left as it was, so both start from the same
    // files.
    RunResult run = RunIn(ProgramNamed(name), dir);
    // check.files lists what was there after the check and before this run, just the list of old
    // files that FromRun needs.
    const Outcome done = FromRun(run, check.files);

    // The counts are fixed here as well as compared: two empty outcomes would agree with each
    // other, for instance if the patterns no longer fitted the output.
    EXPECT_EQ(dry.events.size(), 4u) << check.out;
    EXPECT_EQ(dry.events, done.events) << check.out << run.files["report.txt"];
    EXPECT_EQ(dry.flags, done.flags) << check.out;
    // Three flag files for four events, because the two events of 2:5030/9.3 share one name.
    EXPECT_EQ(dry.flags.size(), 3u) << check.out;
    EXPECT_EQ(dry.warnings, done.warnings) << check.out;
    EXPECT_EQ(dry.warnings.size(), 6u) << check.out;
    EXPECT_EQ(dry.report, "file 'report.txt' from the template 'rep.tpl', 4 events");
    EXPECT_EQ(run.files.count("report.txt"), 1u);
    // Both are read from the programs themselves: one as told in the dry run's last line, the
    // other as velt returned it.
    EXPECT_EQ(dry.exitCode, done.exitCode);
  }
}

// For nodes on which velt gives up early, the dry run must name the message and exit code, and
// velt, run afterwards in the same directory, must really return that code.
TEST(VeltCheck, DryRunTellsWhereTheRunStops) {
  // The rows go through the exit codes 2, 4 and 11: a number that does not convert, a malformed
  // address that is found out only when the report netmail is prepared, a missing history, a
  // missing required item and a bad BSO: line. A tab in a value is shown as <TAB>, so it can be
  // told from a space.
  const struct {
    std::string config;
    std::string history;
    std::string line;
    int exitCode;
  } cases[] = {
      {MinimalConfig("DAY: 1\t\r\n"), "",
       "dry run: velt stops with the failure report: '1<TAB>' is not a valid integer value, exit code 2", 2},
      {MinimalConfig("MSG_FROM_ADDRESS: 2:50x0/1\r\n"), "",
       "dry run: velt stops with the failure report: '50x0' is not a valid integer value, exit code 2", 2},
      {ConfigWith("none.dat", "2:*/*.* 300"), "", "dry run: velt stops with 'Result: FAIL - bad history file', exit code 4", 4},
      {"PATH: hist.dat\r\n", "", "dry run: velt stops with 'Fail: No FROM_ADDRESS:', exit code 11", 11},
      {MinimalConfig("BSO: outb URGENT\r\n"), "", "dry run: velt stops with 'Fail: BSO:', exit code 11", 11},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    dir.Write("velt.cfg", c.config);
    dir.Write("hist.dat", HistoryFromDescription(c.history));
    RunResult check = RunIn(Check(), dir);
    // velt-check's own status is 1 in each row; the code of the row belongs to velt and is
    // compared after the second run.
    EXPECT_EQ(check.exitCode, 1) << check.out;
    EXPECT_NE(check.out.find("\n" + c.line + "\n"), std::string::npos) << check.out;
    RunResult run = RunIn(ProgramNamed("velt"), dir);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out;
  }
}

// With BSO: the flow files the dry run names, with their lines, are the ones
// the velt run then appends to, each packet's number aside.
TEST(VeltCheck, DryRunAndTheFollowingRunQueueTheSameLines) {
  // Under the 120 s rule 2:5020/7 has pauses of 10 s and 50 s, two events; its point 2:5020/7.3
  // and the node 1:1/1 have one each.
  const std::string history =
      "2:5020/7 T+08:00:00 60\n2:5020/7 T+08:01:10 60\n2:5020/7 T+08:03:00 60\n"
      "2:5020/7.3 T+09:00:00 60\n2:5020/7.3 T+09:01:10 60\n"
      "1:1/1 T+10:00:00 60\n1:1/1 T+10:01:30 60\n";
  // The node 2:5020/7 has two events: two warnings, or one digest.
  const struct {
    std::string extra;
    // Two warnings make two lines in the node's flow file; with WARN_DIGEST: YES one warning
    // covers both events, and one line is left.
    std::size_t lines;  // queued for 2:5020/7
  } cases[] = {{"BSO: outb\r\n", 2}, {"BSO: outb CRASH\r\n", 2}, {"BSO: outb\r\nWARN_DIGEST: YES\r\n", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    ScratchDir dir;
    dir.Write("velt.cfg", ConfigWith("hist.dat", "*:*/*.* 120 YES out", c.extra));
    dir.Write("hist.dat", HistoryFromDescription(history));
    dir.Write("netmail.tpl", kNetmailTemplate);
    fs::create_directories(dir.path() / "out");
    // The BSO outbound has to exist beforehand, as velt never makes it. The subdirectory for the
    // point and the outbound of zone 1 are not made here and yet are no finding.
    fs::create_directories(dir.path() / "outb");
    RunResult check = RunIn(Check(), dir);
    EXPECT_EQ(check.exitCode, 0) << check.out;
    // flow file (as the run names it on disk) -> its lines, the packet number as ????????
    std::map<std::string, std::string> told, queued;
    // Takes the line in the first quotes, which begins with '^', and the flow file's name in the
    // second. A queue line with a remark after the name, such as one about a busy flag, does not
    // fit.
    const std::regex line(R"(^dry run: queue for \S+: the line '(\^[^']*)' appended to '([^']*)'$)");
    std::istringstream in(check.out);
    std::smatch m;
    for (std::string l; std::getline(in, l);) {
      if (!std::regex_search(l, m, line)) continue;
      std::string name = m[2];
      // The dry run prints names with backslashes, while the files collected from the disk have
      // slashes; without this the two maps would share no key.
      std::replace(name.begin(), name.end(), '\\', '/');
      // Appended and not assigned, because two packets for one node go to the same flow file. The
      // CRLF is what the file has after each line, and it makes the texts comparable byte for
      // byte.
      told[name] += m[1].str() + "\r\n";
    }
    RunResult run = RunIn(ProgramNamed("velt"), dir);
    // 1 is velt's exit code for a run that wrote warnings and lost nothing.
    EXPECT_EQ(run.exitCode, 1) << run.out;
    const std::regex flowName(R"(\.[fc]lo$)");
    // The number comes from the time of the run and cannot be told beforehand. It is masked in the
    // real files with the eight question marks that the dry run prints in its place.
    const std::regex number(R"([0-9a-f]{8}\.pkt)");
    for (const auto& [name, bytes] : run.files) {
      // Takes files ending in .flo or .clo, the two flavours in this table; a row with HOLD or
      // DIRECT would need their letters in the pattern too.
      if (std::regex_search(name, flowName)) queued[name] = std::regex_replace(bytes, number, "????????.pkt");
    }
    EXPECT_EQ(told.size(), 3u) << check.out;
    // The name is the net and the node as four hex digits each: 5020 is 139c and 7 is 0007. CRASH
    // changes the first letter of the ending from f to c.
    const std::string node = c.extra.find("CRASH") != std::string::npos ? "outb/139c0007.clo" : "outb/139c0007.flo";
    // Counts the lines told for the node itself. Its point has a flow file of its own, so the
    // third event of the history does not enter into it.
    EXPECT_EQ(std::count(told[node].begin(), told[node].end(), '\n'), static_cast<long>(c.lines)) << check.out;
    // Names and contents at once: a flow file that only one side has, a line too many or another
    // order fails it.
    EXPECT_EQ(told, queued) << check.out;
  }
}

// A file the run would lose as the directory is now: the dry run names it as
// velt's console then does, and both end with exit code 3.
TEST(VeltCheck, DryRunAndTheRunLoseTheSameFiles) {
  // Each row puts an obstacle in the way of an output that the one event of the history makes due.
  // The text looked for may be just the start of a name: a lost packet is "nowhere/" and a number
  // that is not known beforehand.
  const struct {
    const char* node;
    std::string config;
    std::vector<std::string> directories;  // made in the node's directory
    std::string lost;                      // the name after "Not written: "
  } cases[] = {
      {"a missing outbound", ConfigWith("hist.dat", "2:*/*.* 300 YES nowhere"), {}, "nowhere/"},
      {"a directory at a flag file's name", MinimalConfig("CREATE_FLAGS: YES\r\n"), {"024SS007.00"}, "024SS007.00"},
      {"a directory at the report file's name", MinimalConfig("REPORT: rep.tpl file report.txt\r\n"),
       {"report.txt"}, "report.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.node);
    ScratchDir dir;
    dir.Write("velt.cfg", c.config);
    dir.Write("hist.dat", HistoryFromDescription("2:5020/7 T+08:00:00 60\n2:5020/7 T+08:01:10 60\n"));
    dir.Write("netmail.tpl", kNetmailTemplate);
    dir.Write("rep.tpl", "Report\r\n");
    // A directory under the very name of the file to be written: velt can neither open it nor
    // replace it, and gives the file up.
    for (const std::string& d : c.directories) fs::create_directory(dir.path() / d);
    RunResult check = RunIn(Check(), dir);
    EXPECT_EQ(check.exitCode, 1) << check.out;
    // No newline after the name, so that the "nowhere/" of the first row also fits with a packet
    // number behind it.
    EXPECT_NE(check.out.find("\ndry run: velt says 'Not written: " + c.lost), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("; velt would end with exit code 3\n"), std::string::npos) << check.out;
    // The obstacle is still in place, since the check removes nothing. velt then meets the same
    // state that the dry run judged.
    RunResult run = RunIn(ProgramNamed("velt"), dir);
    EXPECT_EQ(run.exitCode, 3) << run.out;
    EXPECT_NE(run.out.find("Not written: " + c.lost), std::string::npos) << run.out;
  }
}

// Every packet of a BSO: node is shown with the line the queue would append
// and the flow file it goes to: a node of our zone, a point, another zone's
// node, each flavour's letter; a busy flag held now is waited for, one a
// mailer left days ago costs the packet and exit code 3.
TEST(VeltCheck, DryRunShowsTheFlowFileLineOfEveryQueuedPacket) {
  // One event for each of three kinds of destination, with pauses of 10, 10 and 30 s under a 120 s
  // rule: a node of the home zone, a point of that node, and a node of zone 1.
  const std::string history =
      "2:5020/7 T+08:00:00 60\n2:5020/7 T+08:01:10 60\n"
      "2:5020/7.3 T+09:00:00 60\n2:5020/7.3 T+09:01:10 60\n"
      "1:1/1 T+10:00:00 60\n1:1/1 T+10:01:30 60\n";
  // The names in the rows follow the binkley-style layout: 139c0007 is net 5020 and node 7 in hex,
  // a point lies in the node's .pnt directory under its own number, and the other zone has an
  // outbound of its own with the zone as its ending, outb.001. The flavour picks the letter: .flo,
  // .clo, .hlo, .dlo.
  const struct {
    const char* node;
    std::string bso;
    // The age decides what the dry run says: 30 s is a flag in use, which velt waits for, and 2 *
    // 86400 s, printed as 48 hours, is one left behind, for which velt waits in vain.
    std::map<std::string, std::int64_t> flags;  // busy flags in the outbound, with their times of last change
    std::vector<std::string> lines;             // of the dry run, or velt.cfg's; "@": the node's full name
    // 0 even where velt would end with 1, as warnings are nothing to fix; the old busy flag is a
    // finding and gives 1.
    int exitCode;                               // of velt-check
  } cases[] = {
      {"three destinations, normal flavour", "BSO: outb\r\n", {},
       {"queue for 2:5020/7.0: the line '^@/out/????????.pkt' appended to 'outb\\139c0007.flo'",
        "queue for 2:5020/7.3: the line '^@/out/????????.pkt' appended to 'outb\\139c0007.pnt\\00000003.flo'",
        "queue for 1:1/1.0: the line '^@/out/????????.pkt' appended to 'outb.001\\00010001.flo'",
        "3 events, 3 warnings; velt would end with exit code 1"},
       0},
      {"crash, and a trailing separator", "BSO: outb\\ crash\r\n", {},
       {"queue for 2:5020/7.0: the line '^@/out/????????.pkt' appended to 'outb\\139c0007.clo'",
        "velt.cfg:10: note: BSO: 'outb\\ crash': every packet is also queued in the binkley-style outbound "
        "'outb\\', crash flavour (.clo flow files)",
        "queue for 1:1/1.0: the line '^@/out/????????.pkt' appended to 'outb.001\\00010001.clo'"},
       0},
      {"a digest", "BSO: outb\r\nWARN_DIGEST: YES\r\n", {},
       {"velt.cfg:11: note: WARN_DIGEST: YES: one warning per node and matching rule, after the analysis, over all "
        "of the node's events"},
       0},
      {"hold", "BSO: outb HOLD\r\n", {},
       {"queue for 2:5020/7.3: the line '^@/out/????????.pkt' appended to 'outb\\139c0007.pnt\\00000003.hlo'"}, 0},
      {"direct", "BSO: outb Direct\r\n", {},
       {"queue for 1:1/1.0: the line '^@/out/????????.pkt' appended to 'outb.001\\00010001.dlo'"}, 0},
      {"a busy flag held now", "BSO: outb\r\n", {{"outb/139c0007.bsy", kUtcNow - 30}},
       {"queue for 2:5020/7.0: the line '^@/out/????????.pkt' appended to 'outb\\139c0007.flo' (its busy flag "
        "'outb\\139c0007.bsy' is held now: velt waits up to 60 s for it)",
        "3 events, 3 warnings; velt would end with exit code 1"},
       0},
      {"a busy flag left two days ago", "BSO: outb\r\n", {{"outb/139c0007.bsy", kUtcNow - 2 * 86400}},
       {"queue for 2:5020/7.0: nothing, its busy flag 'outb\\139c0007.bsy' is 48 hours old: velt waits 60 s for it "
        "and gives up",
        "queue for 2:5020/7.3: the line '^@/out/????????.pkt' appended to 'outb\\139c0007.pnt\\00000003.flo'",
        "velt says 'Not queued: out/????????.pkt'",
        "3 events, 3 warnings; velt would end with exit code 3"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.node);
    ScratchDir dir;
    dir.Write("velt.cfg", ConfigWith("hist.dat", "*:*/*.* 120 YES out", c.bso));
    dir.Write("hist.dat", HistoryFromDescription(history));
    dir.Write("netmail.tpl", kNetmailTemplate);
    fs::create_directories(dir.path() / "out");
    fs::create_directories(dir.path() / "outb");
    for (const auto& [name, utc] : c.flags) {
      dir.Write(name, "");
      // After the write, which would otherwise leave the flag with the present time. TZ and
      // NO_FAKE_STAT in the options below make the program see this time as it was set.
      SetWritten(dir.path() / name, utc);
    }
    RunOptions options;
    options.env = {{"TZ", "UTC"}, {"NO_FAKE_STAT", "1"}};
    const auto before = Tree(dir.path());
    RunResult r = RunIn(Check(), dir, options);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    EXPECT_NE(r.out.find("\nvelt.cfg:10: note: BSO: "), std::string::npos) << r.out;
    // The lines in a flow file hold the full path of the packet with symbolic links resolved, so
    // the scratch path has to be resolved likewise before it is compared.
    const std::string full = fs::canonical(dir.path()).string();
    for (std::string line : c.lines) {
      // Runs until no '@' is left, so the resolved path must not hold one itself.
      for (std::size_t at; (at = line.find('@')) != std::string::npos;) line.replace(at, 1, full);
      // Most lines of the table are from the dry run and get its prefix here; those that start
      // with "velt.cfg:" are notes and are looked for as they stand.
      if (line.rfind("velt.cfg:", 0) != 0) line = "dry run: " + line;
      EXPECT_NE(r.out.find("\n" + line + "\n"), std::string::npos) << line << "\n---\n" << r.out;
    }
    EXPECT_EQ(Tree(dir.path()), before);
  }
}

// ---- the helpers -------------------------------------------------------------------

TEST(VeltCheck, Utf8IsToldFromCodePage866) {
  // The guess decides whether a file is told to be converted, and it can go wrong both ways: UTF-8
  // that is missed arrives as other letters, and a good code page 866 file must not be reported.
  EXPECT_TRUE(check::LooksLikeUtf8("\xD0\x9F\xD1\x80\xD0\xB8"));      // "При" in UTF-8
  EXPECT_TRUE(check::LooksLikeUtf8("a \xE2\x80\x94 b"));              // an em dash
  // 8F can only continue a UTF-8 sequence, never begin one, so the first byte already rules it
  // out.
  EXPECT_FALSE(check::LooksLikeUtf8("\x8F\xE0\xA8\xA2\xA5\xE2"));     // "Привет" in code page 866
  // The hard case: E0 A0 A4 is also a well-formed UTF-8 sequence of three bytes, for U+0824. Being
  // well formed is therefore not enough for the answer yes.
  EXPECT_FALSE(check::LooksLikeUtf8("\xE0\xA0\xA4"));                 // "рад" in code page 866
  // Plain ASCII is the same in both encodings, so there is nothing to convert and the answer is
  // no.
  EXPECT_FALSE(check::LooksLikeUtf8("plain ASCII"));
  // D0 opens a sequence of two bytes, and the second is missing.
  EXPECT_FALSE(check::LooksLikeUtf8("\xD0"));                         // cut off
  // The suggestion in a finding about an unknown keyword. Here it is one letter too many, in the
  // next line one missing and small letters throughout, then one missing from the middle.
  EXPECT_EQ(check::NearestKeyword("REPORTS:"), "REPORT:");
  EXPECT_EQ(check::NearestKeyword("create_flag:"), "CREATE_FLAGS:");
  EXPECT_EQ(check::NearestKeyword("ASSHOL:"), "ASSHOLE:");
  // Makes odd bytes visible in a message: a tab by its name, another control byte by its number,
  // and a code page 866 letter in UTF-8, 8F becoming D0 9F, so that a UTF-8 terminal shows it.
  EXPECT_EQ(check::Shown("a\tb\x01\x8F"), "a<TAB>b<0x01>\xD0\x9F");
}

}  // namespace
}  // namespace velt::test

namespace velt::test {
namespace {

// What killed runs left and a run that holds the directory: velt-check tells
// what velt will do with each, and its dry run ends as velt does.
TEST(VeltCheck, TheLeftoversOfKilledRunsAndAHeldRunLockAsVeltMeetsThem) {
  ScratchDir dir;
  // Both outbounds are in use, so a packet takes two steps: it gets its name in "out" and is then
  // queued in a flow file in "outb". The leftovers below are what remains when a run ends between
  // such steps.
  dir.Write("velt.cfg", ConfigWith("hist.dat", "2:*/*.* 300 YES out", "BSO: outb\r\n"));
  dir.Write("hist.dat", HistoryFromDescription("2:5020/7 T+08:00:00 60\n2:5020/7 T+08:01:10 60\n"));
  dir.Write("netmail.tpl", kNetmailTemplate);
  fs::create_directories(dir.path() / "out");
  fs::create_directories(dir.path() / "outb");
  // A run that named its packet and was killed before it queued it; a
  // temporary file of another; a busy flag of a velt that no longer runs.
  ASSERT_EQ(RunIn(ProgramNamed("velt"), dir).exitCode, 1);
  // The run before it was a complete one. Without its flow file the directory looks as if that run
  // had been killed after it named the packet and before it queued it.
  fs::remove(dir.path() / "outb/139c0007.flo");
  const std::vector<std::string> left = PacketNames(dir.Files(), "out");
  // The name is used below as left[0], so the test stops here if the first run did not leave
  // exactly one packet.
  ASSERT_EQ(left.size(), 1u);
  dir.Write("out/0badf00d.tmp", "half a packet");
  // Gets a process id that no longer belongs to a running process: the child ends at once and is
  // waited for. _exit leaves without running the exit handlers and buffers it shares with the test
  // program.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  // A busy flag of velt's holds the process id and the word velt. That is how a later run can tell
  // that the owner is gone and take the flag over at once, where it would wait 60 s for a
  // mailer's.
  dir.Write("outb/139c0007.bsy", std::to_string(child) + " velt\r\n");

  RunResult check = RunIn(Check(), dir);
  // Turns "out/xxxxxxxx.pkt" into the backslash form that velt-check prints: the first four
  // characters, "out/", are dropped and "out\" is put in front.
  const std::string leftName = "out\\" + left[0].substr(4);
  for (const std::string& line : std::vector<std::string>{
           std::string("out\\0badf00d.tmp: note: a temporary file of a killed run: the next run of velt removes it"),
        leftName + ": note: a packet that a killed run named but did not queue: the next run of velt queues it (or "
                   "names it \"Not queued: \")",
        "outb\\139c0007.bsy: note: a busy flag left by velt process " + std::to_string(child) +
            ", which no longer runs: velt takes it over at once",
        "dry run: temporary file 'out\\0badf00d.tmp' of a killed run: removed",
        "dry run: packet '" + leftName + "' that a killed run named but did not queue:"}) {
    EXPECT_NE(check.out.find(line + "\n"), std::string::npos) << line << "\n---\n" << check.out;
  }
  // Leftovers alone cost nothing: the predicted code is the 1 of a run that writes its warning,
  // not the 3 of a lost file.
  EXPECT_NE(check.out.find("; velt would end with exit code 1\n"), std::string::npos) << check.out;
  RunResult run = RunIn(ProgramNamed("velt"), dir);
  EXPECT_EQ(run.exitCode, 1) << run.out;
  // The real run must do what the notes announced: remove the temporary file, take over the flag
  // and give it up again when it is done.
  EXPECT_FALSE(run.files.count("out/0badf00d.tmp"));
  EXPECT_FALSE(run.files.count("outb/139c0007.bsy"));
  // at() throws when there is no such file, which fails the test at once, so the check of the
  // names below never works on an empty text.
  const std::string flow = run.files.at("outb/139c0007.flo");
  for (const std::string& p : PacketNames(run.files, "out")) {
    EXPECT_NE(flow.find(p.substr(4)), std::string::npos) << p;
  }
  // The packet of the first run and the new one for the same event: the old one is queued beside
  // the new one, neither dropped nor written anew.
  EXPECT_EQ(PacketNames(run.files, "out").size(), 2u);

  // This process holds the run lock: velt-check says so, its dry run and
  // velt both end with exit code 3, and velt writes nothing.
  const int lock = ::open((dir.path() / "velt.lck").c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(lock, 0);
  // Zeroed, so start and length are 0; a length of 0 means up to the end of the file however long
  // it grows, which covers the empty file as well.
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  // F_SETLK returns at once instead of waiting. The lock belongs to this process and not to the
  // programs it starts, so they find it taken. It goes when this process closes any descriptor of
  // velt.lck, so nothing here may open and close that file before the last run.
  ASSERT_EQ(::fcntl(lock, F_SETLK, &whole), 0);
  check = RunIn(Check(), dir);
  EXPECT_NE(check.out.find("velt.lck: note: another run holds the node directory now"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("; velt would end with exit code 3\n"), std::string::npos) << check.out;
  // Files() leaves velt.lck out, as the run's own list does, so the two can be compared directly
  // below.
  const auto before = dir.Files();
  run = RunIn(ProgramNamed("velt"), dir);
  // The whole console: after the banner there is one line and nothing about events, so the run
  // stopped before it did any work.
  EXPECT_EQ(run.out, "VELT w32 ver 0.82beta\r\nNot run: another run holds this directory\r\n");
  EXPECT_EQ(run.exitCode, 3);
  // Neither a packet, a flow file nor a temporary file was added or changed while the directory
  // was held.
  EXPECT_EQ(run.files, before);
  ::close(lock);
}

}  // namespace
}  // namespace velt::test

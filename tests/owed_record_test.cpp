// The record of what a line owes: its text read back exactly, anything else ignored; and
// its file beside the line's lock file, kept by the POSIX port while it holds the line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "base/file_checksum.h"
#include "platform/owed_file.h"
#include "platform/owed_record.h"
#include "platform/posix_lock_file.h"
#include "platform/posix_port.h"
#include "sim/simulator.h"

namespace fiscal {
namespace {

// The damaged texts below are cut from this record's text by searching for parts such as "owed 45"
// or "echo 4 0 1 44", so a value changed here has to be changed there too.
OwedRecord Sample() {
  OwedRecord r;
  r.echoed_in_a_row = 4;
  r.missed_in_a_row = 0;
  r.echoes = true;
  r.last_echoed = 44;
  r.owed = {{45, 1799064000123, 4242}, {46, 1799064011000, 77}};
  return r;
}

// `text` with its closing line made again, so that only the change made to it is wrong.
std::string Resealed(const std::string& text) {
  // The last "end " opens the checksum line, so the body keeps all before it, newline included, as
  // the checksum covers it. With the old checksum left in, a refusal would say nothing of the
  // field that was edited.
  const std::string body = text.substr(0, text.rfind("end "));
  return body + "end " + FileChecksum(body) + "\n";
}

TEST(OwedRecordTest, ReadsBackWhatWasWritten) {
  // A full record: as many requests as it may hold, each at the last millisecond of the year 9999
  // and with the largest unsigned 32-bit number as its process. Its text has to fit
  // kMaxRecordSize, since a larger one is refused on reading. The bytes count up from 32 because
  // one byte owed twice is refused as well.
  OwedRecord full;
  for (int s = 0; s < static_cast<int>(kMaxOwed); ++s)
    full.owed.push_back({32 + s, 253402300799999, 4294967295});
  for (const OwedRecord& r : {OwedRecord(), Sample(), full}) {
    const std::string text = FormatOwedRecord(r, "ttyUSB0");
    EXPECT_LE(text.size(), kMaxRecordSize);
    const std::optional<OwedRecord> back = ParseOwedRecord(text, "ttyUSB0");
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(*back, r);
  }
  // Written out by hand, since a round trip alone would still pass if writer and reader changed
  // together. The echo line holds the run of echoes, the run of misses, the known flag as 0 or 1,
  // and the last echoed byte.
  const std::string body =
      "fiscal-owed 1\n"
      "line ttyUSB0\n"
      "echo 4 0 1 44\n"
      "owed 45 1799064000123 4242\n"
      "owed 46 1799064011000 77\n";
  EXPECT_EQ(FormatOwedRecord(Sample(), "ttyUSB0"), body + "end " + FileChecksum(body) + "\n");
}

TEST(OwedRecordTest, ADamagedOrForeignTextIsNoRecord) {
  const std::string good = FormatOwedRecord(Sample(), "ttyUSB0");
  // Changes the first match only. The searched text must occur in the good record: otherwise find
  // gives npos and replace throws std::out_of_range.
  const auto replaced = [&good](const std::string& from, const std::string& to) {
    std::string t = good;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  OwedRecord many = Sample();
  // Starts at 50 to stay clear of bytes 45 and 46, and stops at one request more than kMaxOwed, so
  // that the count alone is wrong.
  for (int s = 50; many.owed.size() <= kMaxOwed; ++s) many.owed.push_back({s, 1, 1});
  // Resealed cases carry a right checksum, so the refusal has to come from the check on the edited
  // part itself; the case with one changed byte keeps the old checksum to test that check.
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"another program's file", "some other text\n"},
      {"cut short", good.substr(0, good.size() / 2)},
      {"without its last newline", good.substr(0, good.size() - 1)},
      {"a changed byte, the checksum left", replaced("owed 45", "owed 44")},
      {"another version", Resealed(replaced("fiscal-owed 1", "fiscal-owed 2"))},
      {"another line's", FormatOwedRecord(Sample(), "ttyUSB1")},
      {"a sequence byte out of range", Resealed(replaced("owed 45", "owed 256"))},
      {"a negative time", Resealed(replaced("1799064000123", "-1"))},
      {"a time past the year 10000", Resealed(replaced("1799064000123", "253402300800001"))},
      {"a known flag of 2", Resealed(replaced("echo 4 0 1", "echo 4 0 2"))},
      {"a last byte out of range", Resealed(replaced("echo 4 0 1 44", "echo 4 0 1 256"))},
      {"a word too many",
       Resealed(replaced("owed 46 1799064011000 77", "owed 46 1799064011000 77 9"))},
      {"a word missing", Resealed(replaced("echo 4 0 1", "echo 4 1"))},
      {"an unknown line", Resealed(replaced("owed 46", "paid 46"))},
      {"one byte owed twice", Resealed(replaced("owed 46", "owed 45"))},
      {"more requests than a record holds", FormatOwedRecord(many, "ttyUSB0")},
      {"larger than a record", good + std::string(kMaxRecordSize, '\n')},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(ParseOwedRecord(c.text, "ttyUSB0").has_value()) << c.what;
  }
  EXPECT_TRUE(ParseOwedRecord(good, "ttyUSB0").has_value());
}

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A POSIX port on a simulator's pty, with the lock folder of this test program.
class OwedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/fiscal-owed-test-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    folder = name;
    const char* before = std::getenv("FISCAL_LOCK_DIR");
    // Copied before setenv, which may overwrite what getenv points to. It stays empty when the
    // variable was unset, and TearDown then unsets it again.
    if (before != nullptr) previous = before;
    ::setenv("FISCAL_LOCK_DIR", folder.c_str(), 1);
    device = printer.slave_path();
    // For a pty at /dev/pts/5 this is OWED..5 in the test's own folder.
    record = folder + "/OWED.." + device.substr(device.find_last_of('/') + 1);
  }
  void TearDown() override {
    if (previous.empty()) {
      ::unsetenv("FISCAL_LOCK_DIR");
    } else {
      ::setenv("FISCAL_LOCK_DIR", previous.c_str(), 1);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  sim::Simulator printer;
  std::string folder, previous, device, record;
};

TEST_F(OwedFileTest, KeptBesideTheLockWhileThePortHoldsTheLine) {
  PosixPort port([this](int16_t) { return device; });
  EXPECT_FALSE(port.ReadOwedRecord().has_value()) << "a closed port keeps none";
  port.SetPortOpen(true);
  ASSERT_EQ(OwedFile::PathBeside(LockFile::PathFor(device)), record);
  // An open port with no file yet answers an empty record; no value at all is the answer of a port
  // that can't keep one, like the closed port above.
  ASSERT_TRUE(port.ReadOwedRecord().has_value());
  EXPECT_EQ(*port.ReadOwedRecord(), OwedRecord()) << "none kept yet";
  port.WriteOwedRecord(Sample());
  const std::string line = device.substr(device.find_last_of('/') + 1);
  EXPECT_EQ(Contents(record), FormatOwedRecord(Sample(), line));
  struct stat st {};
  ASSERT_EQ(::stat(record.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // A shorter record replaces a longer one whole.
  port.WriteOwedRecord(OwedRecord());
  // Compared whole, so a tail left over from the longer text would show.
  EXPECT_EQ(Contents(record), FormatOwedRecord(OwedRecord(), line));
  port.WriteOwedRecord(Sample());
  port.SetPortOpen(false);
  EXPECT_FALSE(port.ReadOwedRecord().has_value());
  port.WriteOwedRecord(OwedRecord());  // closed: nothing written
  EXPECT_EQ(Contents(record), FormatOwedRecord(Sample(), line));

  // The next program that opens the line reads it; the lock file is gone, the record stays.
  PosixPort next([this](int16_t) { return device; });
  next.SetPortOpen(true);
  ASSERT_TRUE(next.ReadOwedRecord().has_value());
  EXPECT_EQ(*next.ReadOwedRecord(), Sample());
  next.SetPortOpen(false);
  EXPECT_FALSE(std::filesystem::exists(LockFile::PathFor(device)));
  EXPECT_TRUE(std::filesystem::exists(record));
}

TEST_F(OwedFileTest, ADamagedRecordIsReadAsNoneAndReplaced) {
  { std::ofstream(record) << "fiscal-owed 1\nline x\necho 9"; }
  PosixPort port([this](int16_t) { return device; });
  port.SetPortOpen(true);
  ASSERT_TRUE(port.ReadOwedRecord().has_value());
  // Damage counts as nothing owed, the same answer as for a missing file, so the port can go on
  // and the next write makes the file readable again.
  EXPECT_EQ(*port.ReadOwedRecord(), OwedRecord());
  port.WriteOwedRecord(Sample());
  EXPECT_EQ(*port.ReadOwedRecord(), Sample());
  port.SetPortOpen(false);
}

TEST_F(OwedFileTest, AnythingButAPlainFileInItsPlaceIsNeitherReadNorWritten) {
  const std::string target = folder + "/target";
  { std::ofstream(target) << FormatOwedRecord(Sample(), "whatever"); }
  const std::string before = Contents(target);
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"a symbolic link", [&] { ASSERT_EQ(::symlink(target.c_str(), record.c_str()), 0); }},
      {"a second name of another file",
       [&] { ASSERT_EQ(::link(target.c_str(), record.c_str()), 0); }},
      {"a folder", [&] { ASSERT_TRUE(std::filesystem::create_directory(record)); }},
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(record.c_str(), 0644), 0); }},
  };
  for (const auto& [what, plant] : cases) {
    SCOPED_TRACE(what);
    // remove_all takes away a link without following it, so the target survives from case to case.
    std::filesystem::remove_all(record);
    plant();
    PosixPort port([this](int16_t) { return device; });
    port.SetPortOpen(true);
    // Unlike damaged text, this gives no record at all although the port is open. For the pipe it
    // also matters that the call returns: a plain blocking open for reading would wait for a
    // writer.
    EXPECT_FALSE(port.ReadOwedRecord().has_value());
    port.WriteOwedRecord(OwedRecord());
    port.SetPortOpen(false);
    EXPECT_EQ(Contents(target), before) << "written through";
  }
  std::filesystem::remove_all(record);
}

TEST_F(OwedFileTest, NoLockFolderNoRecord) {
  ::setenv("FISCAL_LOCK_DIR", (folder + "/missing").c_str(), 1);
  PosixPort port([this](int16_t) { return device; });
  port.SetPortOpen(true);
  EXPECT_FALSE(port.ReadOwedRecord().has_value());
  port.WriteOwedRecord(Sample());
  port.SetPortOpen(false);
  // Neither the record nor the missing folder itself may be created.
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

}  // namespace
}  // namespace fiscal

// journal_bench: the journal's I/O, counted by a VFS of the bench's own put in front of
// SQLite's (every call of the journal's files passes through it), and the journal's size
// over simulated days.
//
//   journal_bench [--receipts N] [--days D] [--per-day R]
//
// receipts  N receipts (open, two items, a payment, the close) posted one after the other
//           to the receipt service on loopback, its printer the virtual one on a pty
//           answering at once: per receipt, the syncs of the journal's files (each one
//           fdatasync) by file, the pages (frames) and bytes written to its write-ahead
//           log, the bytes written to the database, and the bytes the journal keeps for
//           it (the payload of its rows, and the pages the rows take).
// days      D days of R receipts each through the same service, each ended by a Z
//           closing (a job leaves the journal at its third closing): the database and its
//           log after each closing, and the largest they were during the day (the
//           database after each receipt and the closing, the log at its longest as the
//           VFS saw it written and cut). Exit status 1 when a day after the third ends, or
//           peaks, more than 10 % off the third's.
//
// Defaults: 200 receipts; 30 days of 1,000. The files are in the system's temporary
// folder (TMPDIR), whose disk's syncs are the ones counted.
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/receipt_bodies.h"
#include "tests/support/service_rig.h"

namespace {

using nlohmann::json;

// --- the counting VFS -------------------------------------------------------------------

enum Kind { kDatabase, kLog, kOther, kKinds };

struct Counts {
  std::atomic<long> syncs[kKinds] = {};
  std::atomic<long> bytes[kKinds] = {};
  std::atomic<long> frames{0};       // pages written to the log, each with its frame head
  std::atomic<long> log_length{0};   // how long the log file is, by what was written and cut
  std::atomic<long> longest_log{0};  // the longest it was since the bench last asked
};
Counts counts;

struct Taken {
  long syncs[kKinds];
  long bytes[kKinds];
  long frames;
};

Taken Take() {
  Taken t{};
  for (int k = 0; k < kKinds; ++k) {
    t.syncs[k] = counts.syncs[k];
    t.bytes[k] = counts.bytes[k];
  }
  t.frames = counts.frames;
  return t;
}

sqlite3_vfs* real_vfs = nullptr;

// A file of the counting VFS: its kind, and the real VFS's file right after it.
struct CountedFile {
  sqlite3_file base;
  Kind kind;
  sqlite3_file* Real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

sqlite3_file* RealOf(sqlite3_file* f) {
  return reinterpret_cast<CountedFile*>(f)->Real();
}

constexpr int kFrameHead = 24;  // SQLite writes a log frame as its head, then its page

int Close(sqlite3_file* f) {
  return RealOf(f)->pMethods->xClose(RealOf(f));
}
int Read(sqlite3_file* f, void* data, int n, sqlite3_int64 at) {
  return RealOf(f)->pMethods->xRead(RealOf(f), data, n, at);
}
int Write(sqlite3_file* f, const void* data, int n, sqlite3_int64 at) {
  const Kind kind = reinterpret_cast<CountedFile*>(f)->kind;
  counts.bytes[kind] += n;
  if (kind == kLog) {
    if (n == kFrameHead) ++counts.frames;
    const long end = static_cast<long>(at) + n;
    if (end > counts.log_length) counts.log_length = end;
    if (end > counts.longest_log) counts.longest_log = end;
  }
  return RealOf(f)->pMethods->xWrite(RealOf(f), data, n, at);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) {
  if (reinterpret_cast<CountedFile*>(f)->kind == kLog && size < counts.log_length)
    counts.log_length = static_cast<long>(size);
  return RealOf(f)->pMethods->xTruncate(RealOf(f), size);
}

// The longest the log was since the last call (its length now to begin the next).
long LongestLog() {
  const long longest = counts.longest_log;
  counts.longest_log = counts.log_length.load();
  return longest;
}
int Sync(sqlite3_file* f, int flags) {
  ++counts.syncs[reinterpret_cast<CountedFile*>(f)->kind];
  return RealOf(f)->pMethods->xSync(RealOf(f), flags);
}
int FileSize(sqlite3_file* f, sqlite3_int64* size) {
  return RealOf(f)->pMethods->xFileSize(RealOf(f), size);
}
int Lock(sqlite3_file* f, int level) {
  return RealOf(f)->pMethods->xLock(RealOf(f), level);
}
int Unlock(sqlite3_file* f, int level) {
  return RealOf(f)->pMethods->xUnlock(RealOf(f), level);
}
int CheckReservedLock(sqlite3_file* f, int* out) {
  return RealOf(f)->pMethods->xCheckReservedLock(RealOf(f), out);
}
int FileControl(sqlite3_file* f, int op, void* arg) {
  return RealOf(f)->pMethods->xFileControl(RealOf(f), op, arg);
}
int SectorSize(sqlite3_file* f) {
  return RealOf(f)->pMethods->xSectorSize(RealOf(f));
}
int DeviceCharacteristics(sqlite3_file* f) {
  return RealOf(f)->pMethods->xDeviceCharacteristics(RealOf(f));
}
int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return RealOf(f)->pMethods->xShmMap(RealOf(f), region, size, extend, out);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return RealOf(f)->pMethods->xShmLock(RealOf(f), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) {
  RealOf(f)->pMethods->xShmBarrier(RealOf(f));
}
int ShmUnmap(sqlite3_file* f, int remove) {
  return RealOf(f)->pMethods->xShmUnmap(RealOf(f), remove);
}
int Fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
  return RealOf(f)->pMethods->xFetch(RealOf(f), at, n, out);
}
int Unfetch(sqlite3_file* f, sqlite3_int64 at, void* p) {
  return RealOf(f)->pMethods->xUnfetch(RealOf(f), at, p);
}

const sqlite3_io_methods kCountedMethods = {
    3,
    Close,
    Read,
    Write,
    Truncate,
    Sync,
    FileSize,
    Lock,
    Unlock,
    CheckReservedLock,
    FileControl,
    SectorSize,
    DeviceCharacteristics,
    ShmMap,
    ShmLock,
    ShmBarrier,
    ShmUnmap,
    Fetch,
    Unfetch,
};

int Open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out_flags) {
  auto* counted = reinterpret_cast<CountedFile*>(f);
  counted->kind = (flags & SQLITE_OPEN_MAIN_DB) != 0 ? kDatabase
                  : (flags & SQLITE_OPEN_WAL) != 0   ? kLog
                                                     : kOther;
  const int rc = real_vfs->xOpen(real_vfs, name, counted->Real(), flags, out_flags);
  f->pMethods = counted->Real()->pMethods != nullptr ? &kCountedMethods : nullptr;
  sqlite3_int64 size = 0;
  if (rc == SQLITE_OK && counted->kind == kLog && FileSize(f, &size) == SQLITE_OK) {
    counts.log_length = static_cast<long>(size);  // one journal's log at a time
    counts.longest_log = static_cast<long>(size);
  }
  return rc;
}

// The counting VFS, made SQLite's default: the journal opens its files through it.
void CountTheJournalsIo() {
  static sqlite3_vfs vfs;
  real_vfs = sqlite3_vfs_find(nullptr);
  vfs = *real_vfs;
  vfs.zName = "counted";
  vfs.szOsFile = static_cast<int>(sizeof(CountedFile)) + real_vfs->szOsFile;
  vfs.xOpen = Open;
  vfs.pAppData = nullptr;
  sqlite3_vfs_register(&vfs, 1);
}

// --- the journal seen from outside ------------------------------------------------------

long SizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

// The payload of every row and index entry the journal holds, and the pages they take
// (SQLite's dbstat), read through SQLite's own VFS so that it is not counted.
struct Kept {
  long payload = 0;
  long pages_bytes = 0;
};

Kept KeptIn(const std::string& journal) {
  Kept kept;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(journal.c_str(), &db, SQLITE_OPEN_READONLY, real_vfs->zName) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT sum(payload), sum(pgsize) FROM dbstat", -1, &stmt,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      kept.payload = static_cast<long>(sqlite3_column_int64(stmt, 0));
      kept.pages_bytes = static_cast<long>(sqlite3_column_int64(stmt, 1));
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return kept;
}

// --- the service ------------------------------------------------------------------------

// The receipt of the service's benches: two items and a payment.
const json& Receipt() {
  static const json receipt{{"items",
                             {fiscal::testing::Item("Bread", "2", "1.25", "16.00"),
                              fiscal::testing::Item("Milk", "1", "0.99", "8.00")}},
                            {"payments", fiscal::testing::Payments({"10.00"})}};
  return receipt;
}

// The key a till gives its nth receipt: its name and the receipt's number, zero-padded, so
// that keys sort in the order they come, as they do from one till from one day to the next.
std::string TillKey(int n) {
  char key[32];
  std::snprintf(key, sizeof key, "till1-%06d", n);
  return key;
}

bool Post(httplib::Client& client, const std::string& path, const std::string& key,
          const json& body) {
  const httplib::Headers headers{{"Idempotency-Key", key}};
  const auto r = client.Post(path.c_str(), headers, body.dump(), "application/json");
  if (r && r->status == 200) return true;
  std::fprintf(stderr, "%s %s: %s\n", path.c_str(), key.c_str(), r ? r->body.c_str() : "no answer");
  return false;
}

fiscal::testing::ServiceRigOptions Options() {
  fiscal::testing::ServiceRigOptions options;
  options.state_files = false;  // the printer's own syncs are not the journal's
  return options;
}

double Per(long n, int receipts) {
  return static_cast<double>(n) / receipts;
}

bool Receipts(int count) {
  fiscal::testing::ServiceRig rig(Options());
  httplib::Client client = rig.Client();
  const std::string journal = rig.dir() / "journal.db";
  // One receipt first, so that the journal's files are made and its pages there.
  if (!Post(client, "/v1/printers/till/receipts", "first", Receipt())) return false;
  const Kept kept_before = KeptIn(journal);
  const Taken before = Take();
  for (int i = 0; i < count; ++i) {
    if (!Post(client, "/v1/printers/till/receipts", TillKey(i + 1), Receipt())) return false;
  }
  const Taken after = Take();
  const Kept kept_after = KeptIn(journal);
  std::printf("receipts: %d receipts through the service, the journal in %s\n", count,
              rig.dir().path().c_str());
  std::printf("receipts: syncs a receipt %.2f (log %.2f, database %.2f, other %.2f)\n",
              Per(after.syncs[kDatabase] + after.syncs[kLog] + after.syncs[kOther] -
                      before.syncs[kDatabase] - before.syncs[kLog] - before.syncs[kOther],
                  count),
              Per(after.syncs[kLog] - before.syncs[kLog], count),
              Per(after.syncs[kDatabase] - before.syncs[kDatabase], count),
              Per(after.syncs[kOther] - before.syncs[kOther], count));
  std::printf(
      "receipts: log pages written a receipt %.1f (%.0f bytes), database bytes written %.0f\n",
      Per(after.frames - before.frames, count), Per(after.bytes[kLog] - before.bytes[kLog], count),
      Per(after.bytes[kDatabase] - before.bytes[kDatabase], count));
  std::printf(
      "receipts: kept a receipt %.0f bytes of rows and index entries, in %.0f bytes "
      "of pages\n",
      Per(kept_after.payload - kept_before.payload, count),
      Per(kept_after.pages_bytes - kept_before.pages_bytes, count));
  return true;
}

struct Day {
  long database = 0;  // after its closing
  long log = 0;
  long largest_database = 0;  // after each receipt and the closing
  long longest_log = 0;       // the log file at its longest, the closing included
  long Together() const { return database + log; }
  long Peak() const { return largest_database + longest_log; }
};

bool Days(int days, int per_day) {
  fiscal::testing::ServiceRig rig(Options());
  httplib::Client client = rig.Client();
  const std::string journal = rig.dir() / "journal.db";
  std::vector<Day> seen;
  int sent = 0;
  const Taken before = Take();
  std::printf("days: %d days of %d receipts and a Z closing, the journal in %s\n", days, per_day,
              rig.dir().path().c_str());
  std::printf("days: %4s %10s %10s %10s   %16s %12s %10s\n", "day", "database", "log", "together",
              "largest database", "longest log", "together");
  LongestLog();
  for (int d = 1; d <= days; ++d) {
    Day day;
    for (int i = 0; i < per_day; ++i) {
      if (!Post(client, "/v1/printers/till/receipts", TillKey(++sent), Receipt())) return false;
      day.largest_database = std::max(day.largest_database, SizeOf(journal));
    }
    if (!Post(client, "/v1/printers/till/z-closing", "z-" + TillKey(d), json::object()))
      return false;
    day.database = SizeOf(journal);
    day.log = SizeOf(journal + "-wal");
    day.largest_database = std::max(day.largest_database, day.database);
    day.longest_log = LongestLog();
    std::printf("days: %4d %10ld %10ld %10ld   %16ld %12ld %10ld\n", d, day.database, day.log,
                day.Together(), day.largest_database, day.longest_log, day.Peak());
    std::fflush(stdout);
    seen.push_back(day);
  }
  const Taken after = Take();
  const int receipts = days * per_day;
  std::printf(
      "days: syncs a receipt %.2f (log %.2f, database %.2f), log pages a receipt %.1f, "
      "the closings included\n",
      Per(after.syncs[kLog] + after.syncs[kDatabase] - before.syncs[kLog] - before.syncs[kDatabase],
          receipts),
      Per(after.syncs[kLog] - before.syncs[kLog], receipts),
      Per(after.syncs[kDatabase] - before.syncs[kDatabase], receipts),
      Per(after.frames - before.frames, receipts));
  if (days < 4) return true;
  const Day& third = seen[2];
  double worst_end = 0;
  double worst_peak = 0;
  for (std::size_t i = 3; i < seen.size(); ++i) {
    const auto off = [](long a, long b) {
      return 100.0 * std::fabs(static_cast<double>(a - b)) / static_cast<double>(b);
    };
    worst_end = std::max(worst_end, off(seen[i].Together(), third.Together()));
    worst_peak = std::max(worst_peak, off(seen[i].Peak(), third.Peak()));
  }
  const bool held = worst_end <= 10.0 && worst_peak <= 10.0;
  std::printf(
      "days: after day 3 the journal ends a day at most %.1f %% off the third's and "
      "peaks at most %.1f %% off its peak (held to 10 %%): %s\n",
      worst_end, worst_peak, held ? "held" : "NOT HELD");
  return held;
}

int Usage() {
  std::fprintf(stderr, "usage: journal_bench [--receipts N] [--days D] [--per-day R]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int receipts = 200, days = 30, per_day = 1000;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    const int value = std::atoi(argv[++i]);
    if (value < 0) return Usage();
    if (arg == "--receipts") {
      receipts = value;
    } else if (arg == "--days") {
      days = value;
    } else if (arg == "--per-day") {
      per_day = value;
    } else {
      return Usage();
    }
  }
  CountTheJournalsIo();
  bool ok = receipts == 0 || Receipts(receipts);
  ok = (days == 0 || per_day == 0 || Days(days, per_day)) && ok;
  return ok ? 0 : 1;
}

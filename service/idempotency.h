#pragma once
// One key, one job: what becomes of a request that carries an Idempotency-Key.
//
//   the key                                      the decision
//   new                                          run: journaled as a new job, queued
//   its job ended not_sent (nothing printed)     run: the same job queued again (requeue)
//   its job still queued, printing or waiting    running: 409, ask again later
//   its job in doubt                             in doubt: the printer's worker settles it
//                                                from its counters first, then the key is
//                                                decided again (still in doubt: replayed)
//   sent with another request (body or route)    another request: 422
//   its job ended otherwise                      replay: the answer kept, nothing sent
//
// The HTTP front asks and acts on the decision. Keys are decided one at a time for each
// key, never for all: a key's claim is held while its journal row is looked up and
// written, and no mutex is held across that write's fsync.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "service/journal.h"

namespace fiscal::service {

class KeyBook {
 public:
  explicit KeyBook(Journal& journal);

  struct Decision {
    enum class Kind { kRun, kReplay, kRunning, kInDoubt, kOtherRequest };
    Kind kind = Kind::kRun;
    JobRecord job;  // the key's job (for kRun, as queued now)
  };

  // Decides for `key`, sent with `request` (method, path and body) to `printer` as a job
  // of `kind`.
  Decision Decide(const std::string& key, const std::string& request, const std::string& printer,
                  const std::string& kind);

 private:
  // Holds `key` while it is decided: another decision of the same key waits.
  class Claim;

  Journal& journal_;
  std::mutex mutex_;  // guards deciding_
  std::condition_variable decided_;
  std::set<std::string> deciding_;  // the keys being decided now
};

}  // namespace fiscal::service

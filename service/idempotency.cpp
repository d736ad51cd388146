#include "service/idempotency.h"

namespace fiscal::service {

class KeyBook::Claim {
 public:
  Claim(KeyBook& book, const std::string& key) : book_(book), key_(key) {
    std::unique_lock<std::mutex> lock(book_.mutex_);
    book_.decided_.wait(lock, [&] { return book_.deciding_.count(key_) == 0; });
    book_.deciding_.insert(key_);
  }
  ~Claim() {
    {
      std::lock_guard<std::mutex> lock(book_.mutex_);
      book_.deciding_.erase(key_);
    }
    book_.decided_.notify_all();
  }
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;

 private:
  KeyBook& book_;
  const std::string& key_;
};

KeyBook::KeyBook(Journal& journal) : journal_(journal) {}

KeyBook::Decision KeyBook::Decide(const std::string& key, const std::string& request,
                                  const std::string& printer, const std::string& kind) {
  using Kind = Decision::Kind;
  const Claim claim(*this, key);
  std::optional<JobRecord> known = journal_.FindByKey(key);
  if (!known) {
    // Durable with the job's first request, before anything of it reaches the printer: a
    // service stopped before then forgets a job that did nothing, and the till, which had
    // no answer, sends the key again. One sync a receipt fewer.
    const int64_t id = journal_.AddJob(key, printer, kind, request, Durability::kWithNext);
    std::optional<JobRecord> added = journal_.FindById(id);
    return Decision{Kind::kRun, added ? *std::move(added) : JobRecord{}};
  }
  if (known->request != request) return Decision{Kind::kOtherRequest, *std::move(known)};
  switch (known->state) {
    case JobState::kQueued:
    case JobState::kPrinting:
    case JobState::kWaitingForPrinter:
      return Decision{Kind::kRunning, *std::move(known)};
    case JobState::kInDoubt:
      return Decision{Kind::kInDoubt, *std::move(known)};
    case JobState::kNotSent:
      // Nothing of it reached the printer: it goes again.
      if (journal_.Apply(known->id, Transition::kRequeue)) {
        known->state = JobState::kQueued;
        return Decision{Kind::kRun, *std::move(known)};
      }
      return Decision{Kind::kRunning, *std::move(known)};
    case JobState::kPrinted:
    case JobState::kRefused:
    case JobState::kVoided:
      break;
  }
  return Decision{Kind::kReplay, *std::move(known)};
}

}  // namespace fiscal::service

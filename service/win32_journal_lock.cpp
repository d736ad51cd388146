#include "service/journal_lock.h"

namespace fiscal::service {

// On Windows one service a journal is kept by the named mutexes fiscald takes before the
// service opens anything (service/win32_instance_mutex.h): the lock file adds nothing
// there, and none is made.
JournalLock::JournalLock(const std::string& journal_path) : path_(journal_path + ".lock") {}

JournalLock::~JournalLock() = default;

void JournalLock::Listening(const std::string&) {}

void JournalLock::Write(const std::string&) {}

}  // namespace fiscal::service

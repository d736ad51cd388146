#pragma once
// One fiscald per journal and per port on Windows: named mutexes in the Global namespace
// (seen from every session, the services' one included), one for the journal's file and
// one for each printer's COM port, held for the service's life and gone with the process
// however it ends. A second fiscald on the same journal, or on a port the first serves,
// finds a mutex there and is refused before it opens either. (On Linux the lock file
// beside the journal does this.)
#include <windows.h>

#include <string>
#include <vector>

#include "service/config.h"

namespace fiscal::service {

class InstanceMutexes {
 public:
  InstanceMutexes() = default;
  ~InstanceMutexes();
  InstanceMutexes(const InstanceMutexes&) = delete;
  InstanceMutexes& operator=(const InstanceMutexes&) = delete;

  // The mutex's name for the journal at `path` (its full path, without case) and for a
  // port ("COM3").
  static std::wstring JournalName(const std::string& path);
  static std::wstring PortName(const std::string& port);

  // Takes the journal's and every printer's mutex. Throws std::runtime_error naming what
  // another fiscald holds (nothing is kept then).
  void Take(const ServiceConfig& config);

 private:
  void TakeOne(const std::wstring& name, const std::string& what);
  std::vector<HANDLE> held_;
};

}  // namespace fiscal::service

#pragma once
// What fiscald tells the service manager that started it, and what it learns from it,
// without a library of the manager's: under a unit of Type=notify systemd names a socket
// in $NOTIFY_SOCKET, and the service sends it one datagram a message.
//
//   READY=1          it listens: the unit counts as started (and the units after it start)
//   STATUS=...       one line `systemctl status fiscald` shows ("serving 2 printers on ...")
//   WATCHDOG=1       it is alive; under WatchdogSec= systemd expects one within the
//                    interval it gives in $WATCHDOG_USEC, and restarts the service when
//                    none came
//   STOPPING=1       it is on its way out (SIGTERM): the jobs in hand are finishing
//
// The socket is an AF_UNIX datagram socket at a path, or in the abstract namespace when
// its name begins with '@'. The watchdog's interval is this process's when
// $WATCHDOG_PID is unset or names this process (a child that inherited the variables
// has none). Without a socket every message is a no-op: a service started from a
// terminal or by a test sends nothing. On Windows (no such manager) every message is a
// no-op as well.
//
// The journal's stream: systemd connects a unit's standard error to the journal and names
// that stream in $JOURNAL_STREAM ("DEVICE:INODE"); a line written there may begin with a
// kernel-style priority ("<3>" error, "<4>" warning, "<6>" info), which the journal keeps
// as the line's priority instead of printing it (service/job_log.h writes so).
#include <chrono>
#include <string>

namespace fiscal::service {

class SystemdNotifier {
 public:
  // From this process's environment: $NOTIFY_SOCKET, $WATCHDOG_USEC and $WATCHDOG_PID.
  static SystemdNotifier FromEnvironment();
  // From those variables' values (nullptr: unset).
  static SystemdNotifier From(const char* notify_socket, const char* watchdog_usec,
                              const char* watchdog_pid);

  // Sends to the socket at `address` ("" none, '@' first the abstract namespace);
  // `watchdog` is the interval systemd expects WATCHDOG=1 within (zero: it expects none).
  explicit SystemdNotifier(std::string address = "",
                           std::chrono::microseconds watchdog = std::chrono::microseconds(0));

  // Each sends its one message; true once it went, false without a socket or when the
  // socket did not take it (errno then says why). Safe from several threads at once.
  bool Ready() const;
  bool Stopping() const;
  bool Watchdog() const;
  // `text` on one line: a line break in it is sent as a space.
  bool Status(const std::string& text) const;

  // Whether there is a socket to tell.
  bool enabled() const { return !address_.empty(); }
  const std::string& address() const { return address_; }
  // Zero when no watchdog is asked for (or no socket is there to feed it).
  std::chrono::microseconds watchdog_interval() const { return watchdog_; }

 private:
  bool Send(const std::string& message) const;

  std::string address_;
  std::chrono::microseconds watchdog_;
};

// Whether the descriptor `fd` is the stream `journal_stream` names ("DEVICE:INODE", as
// in $JOURNAL_STREAM; nullptr: none). A child whose standard error went elsewhere keeps
// the variable it inherited: only the same device and inode tell.
bool IsJournalStream(const char* journal_stream, int fd);
// Whether this process's standard error is the journal's stream ($JOURNAL_STREAM).
bool StandardErrorIsJournal();

}  // namespace fiscal::service

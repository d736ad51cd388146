#pragma once
// The command line of `fiscal`:
//
//   fiscal [--port N|DEVICE] [--class KR40|VS90] [--older] [--json] [--trace FILE]
//          [PROPERTY=VALUE...] MEMBER [ARG...]
//   fiscal [--port N|DEVICE] [options] status
//   fiscal [--class KR40|VS90] [--older] help [MEMBER]
//   fiscal trace FILE...
//   fiscal submit FILE --key KEY [--service URL] [--printer ID] [--as KIND] [--json]
//
// MEMBER is any public method or property of the chosen class, by its name (in any
// case, as automation looks names up): a method is called with ARG... as its
// parameters, a property is read. PROPERTY=VALUE words in front of it set properties
// first (Salida=E, then Enviar). In a text argument or value, <hh> stands for the byte
// with hexadecimal code hh (<1C> is FS), the notation the output uses.
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "control/edition.h"

namespace fiscal::cli {

// A mistake on the command line: reported with the usage, exit code 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Action {
  kCall,    // run MEMBER (after the assignments)
  kStatus,  // ask the printer for its status
  kHelp,    // list the members, or describe one
  kTrace,   // decode trace files
  kSubmit,  // post a receipt (or another document) to the receipt service
};

// fiscal submit: what to post where. The service's token, where it needs one, comes from
// the environment (FISCALD_TOKEN), never from the command line, which others can read.
struct Submission {
  std::string file;  // the JSON body
  std::string key;   // its Idempotency-Key
  std::string service = "http://127.0.0.1:8765";
  std::string printer = "till";
  std::string route = "receipts";  // receipts, credit-notes or documents
};

struct CommandLine {
  Action action = Action::kCall;
  std::string port = "1";  // a port number, or (POSIX) a device path
  ControlClass cls = ControlClass::KR40;
  Edition edition = Edition::Newer;
  bool json = false;
  std::string trace_file;  // --trace: the wire trace of this run, "" for none
  std::vector<std::pair<std::string, Text>> assignments;  // PROPERTY=VALUE, in order
  std::string member;                                     // kCall, kHelp (may be "")
  std::vector<Text> args;  // the member's arguments (bytes), or the trace files
  Submission submission;   // kSubmit
};

// Reads argv[1..]; throws UsageError.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

extern const char kUsage[];

}  // namespace fiscal::cli

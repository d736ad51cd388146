/*
 * Turns the words after the program name into a CommandLine, and holds the usage text.
 * ParseCommandLine goes from left to right with one index: options first, then PROPERTY=VALUE
 * words, then the word that names a command or a member, and what is left becomes arguments. The
 * words after submit go to ParseSubmission, which has options of its own. Mistakes in the wording
 * end in a UsageError, while member names are taken as typed and are looked up later by CallMember
 * or Help.
 */
#include "cli/command_line.h"

#include <algorithm>
#include <cctype>

#include "base/text.h"
#include "link/frame.h"

namespace fiscal::cli {

// The defaults named here repeat the initial values in CommandLine and Submission (port 1, KR40,
// till, the service address), so a change in one place needs the same change in the other.
const char kUsage[] =
    "usage: fiscal [--port N|DEVICE] [--class KR40|VS90] [--older] [--json] [--trace FILE]\n"
    "              [PROPERTY=VALUE...] MEMBER [ARG...]\n"
    "       fiscal [--port N|DEVICE] [options] status\n"
    "       fiscal [--class KR40|VS90] [--older] help [MEMBER]\n"
    "       fiscal trace FILE...\n"
    "       fiscal submit FILE --key KEY [--service URL] [--printer ID] [--as KIND] [--json]\n"
    "\n"
    "  --port N|DEVICE   the printer's port number (default 1), or a device path\n"
    "  --class C         KR40 (receipt printer, default) or VS90 (slip printer)\n"
    "  --older           the members of the older library (TRUVOFISCAL)\n"
    "  --json            machine-readable output\n"
    "  --trace FILE      append the wire trace of this run to FILE\n"
    "\n"
    "status sends the printer's status request (8, FS, N: what StatusIF N sends).\n"
    "MEMBER is a method (called with ARG... as its parameters) or a property (read);\n"
    "PROPERTY=VALUE sets a property first. <hh> in a text is the byte hh (<1C> is FS).\n"
    "Exit code: 0 the method returned True (or there was no result), 1 False, 2 error.\n"
    "\n"
    "submit posts the JSON in FILE to the receipt service (fiscald, default\n"
    "http://127.0.0.1:8765) for printer ID (default till) as a receipt, or --as\n"
    "credit-note or document, with Idempotency-Key KEY, and shows the answer; the same\n"
    "KEY never prints twice. A token the service needs is read from FISCALD_TOKEN.\n"
    "Exit code: 0 printed, 1 refused or not printed, 2 error.\n";

namespace {

// The value of an option: "--port 3" or "--port=3".
std::string OptionValue(const std::vector<std::string>& args, std::size_t& i,
                        const std::string& name) {
  const std::string& arg = args[i];
  // For the name "--port" and the word "--port=3", position 6 holds the "=" and the value is "3".
  // "--port=" gives an empty value, which is returned as it is; ParseCommandLine refuses it for
  // --port and --trace.
  if (arg.size() > name.size() && arg[name.size()] == '=') return arg.substr(name.size() + 1);
  if (i + 1 >= args.size()) throw UsageError(name + " needs a value");
  // Moves the caller's index onto the value, so that the caller's loop does not read it again as a
  // word of its own.
  return args[++i];
}

bool IsOption(const std::string& arg, const std::string& name) {
  // The "=" is part of the prefix compared, so "--portable" is not taken for --port.
  return arg == name || arg.rfind(name + "=", 0) == 0;
}

// PROPERTY=VALUE: a name of letters, digits and underscores, then "=".
bool IsAssignment(const std::string& word) {
  const std::size_t eq = word.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  for (std::size_t i = 0; i < eq; ++i) {
    // isalnum is undefined for negative values, which a plain char can hold for bytes above 127,
    // hence the cast.
    const auto c = static_cast<unsigned char>(word[i]);
    if (!std::isalnum(c) && c != '_') return false;
  }
  // The first character must be a letter: "Salida=E" is an assignment, but "1a=E" and "_a=E" are
  // not, and are read as the member word.
  return std::isalpha(static_cast<unsigned char>(word[0])) != 0;
}

// Reads the words after submit, with the file and the options in any order; an option given twice
// keeps its last value. What is required is checked after the loop, since the file or the key may
// come last.
Submission ParseSubmission(const std::vector<std::string>& args) {
  Submission s;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (IsOption(arg, "--key")) {
      s.key = OptionValue(args, i, "--key");
    } else if (IsOption(arg, "--service")) {
      s.service = OptionValue(args, i, "--service");
    } else if (IsOption(arg, "--printer")) {
      s.printer = OptionValue(args, i, "--printer");
    } else if (IsOption(arg, "--as")) {
      const std::string kind = OptionValue(args, i, "--as");
      if (kind == "receipt") {
        s.route = "receipts";
      } else if (kind == "credit-note") {
        s.route = "credit-notes";
      } else if (kind == "document") {
        s.route = "documents";
      } else {
        throw UsageError("--as is receipt, credit-note or document, not \"" + kind + "\"");
      }
    } else if (arg == "--json") {
    } else if (arg.rfind("--", 0) == 0) {
      // Stands after the known options, so only an unknown one ends here. --json passes without
      // effect above, because ParseCommandLine looks for it itself.
      throw UsageError("unknown option of submit " + arg);
    } else if (s.file.empty()) {
      s.file = arg;
    } else {
      throw UsageError("submit takes one file");
    }
  }
  if (s.file.empty()) throw UsageError("submit needs the JSON file to post");
  if (s.key.empty()) {
    throw UsageError("submit needs --key KEY: the Idempotency-Key that makes it print once");
  }
  // An empty id, as from "--printer=", holds no wrong character to find, so it needs a test of its
  // own.
  if (s.printer.empty() ||
      s.printer.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                  "0123456789-_") != std::string::npos) {
    throw UsageError("--printer is an id of letters, digits, - and _");
  }
  return s;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  std::size_t i = 0;
  bool help_asked = false;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      // Steps over the "--" itself, so the word after it is read as an assignment or a member even
      // if it begins with "--".
      ++i;
      break;
    }
    // The first word that is not an option ends this stage, so in "--json Enviar --older" the last
    // word is an argument of Enviar.
    if (arg.rfind("--", 0) != 0 && arg != "-h") break;
    if (IsOption(arg, "--port")) {
      line.port = OptionValue(args, i, "--port");
      if (line.port.empty()) throw UsageError("--port needs a port number or a device");
    } else if (IsOption(arg, "--class")) {
      const std::string cls = OptionValue(args, i, "--class");
      if (EqualsIgnoringCase(cls, "KR40")) {
        line.cls = ControlClass::KR40;
      } else if (EqualsIgnoringCase(cls, "VS90")) {
        line.cls = ControlClass::VS90;
      } else {
        throw UsageError("--class is KR40 or VS90, not \"" + cls + "\"");
      }
    } else if (arg == "--older") {
      line.edition = Edition::Older;
    } else if (arg == "--json") {
      line.json = true;
    } else if (IsOption(arg, "--trace")) {
      line.trace_file = OptionValue(args, i, "--trace");
      if (line.trace_file.empty()) throw UsageError("--trace needs a file");
    } else if (arg == "--help" || arg == "-h") {
      help_asked = true;
    } else {
      throw UsageError("unknown option " + arg);
    }
  }
  // Decided after the loop, so a wrong option beside --help is still reported. The words behind
  // the options are not read and member stays empty, which makes Help list the members.
  if (help_asked) {
    line.action = Action::kHelp;
    return line;
  }
  for (; i < args.size() && IsAssignment(args[i]); ++i) {
    // Splits at the first "=", so "Salida=A=B" sets Salida to "A=B". Only the value is decoded,
    // not the name.
    const std::size_t eq = args[i].find('=');
    line.assignments.emplace_back(args[i].substr(0, eq), FromPrintable(args[i].substr(eq + 1)));
  }
  if (i >= args.size()) {
    // action is still kCall and member is empty: CallMember then makes the assignments and calls
    // nothing.
    if (!line.assignments.empty()) return line;  // only properties to set
    throw UsageError("no member given: which method or property?");
  }
  const std::string word = args[i++];
  std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  // help, status, submit and trace are commands only in lower case and with no assignment before
  // them; after "Salida=E" the same word is a member name.
  if (line.assignments.empty() && word == "help") {
    line.action = Action::kHelp;
    if (rest.size() > 1) throw UsageError("help takes one member name");
    if (!rest.empty()) line.member = rest[0];
    return line;
  }
  if (line.assignments.empty() && word == "status") {
    if (!rest.empty()) throw UsageError("status takes no arguments");
    line.action = Action::kStatus;
    return line;
  }
  if (line.assignments.empty() && word == "submit") {
    line.action = Action::kSubmit;
    line.submission = ParseSubmission(rest);
    // --json counts before submit as well as after it; the option loop has seen only the words
    // before.
    line.json = line.json || std::find(rest.begin(), rest.end(), "--json") != rest.end();
    return line;
  }
  if (line.assignments.empty() && word == "trace") {
    if (rest.empty()) throw UsageError("trace needs the trace file");
    line.action = Action::kTrace;
    // File names are kept as typed, while a member's arguments below are decoded, so "<1C>" in a
    // file name stays four characters.
    line.args.assign(rest.begin(), rest.end());
    return line;
  }
  line.member = word;
  for (const std::string& a : rest) line.args.push_back(FromPrintable(a));
  return line;
}

}  // namespace fiscal::cli

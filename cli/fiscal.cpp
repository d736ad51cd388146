/*
 * Takes one command line from parsing to exit code. Help and trace are answered first, without
 * making a port or a control. For a member call or a status request, a port is made and handed to
 * a new control, a recorder follows the exchanges, and the result is explained, printed and turned
 * into the exit code. An error raised by the member is kept in the CallResult and printed with it,
 * whereas a standard exception that reaches RunFiscal becomes a message on err and exit code 2.
 */
#include "cli/fiscal.h"

#include <memory>

#include "cli/command_line.h"
#include "cli/member_call.h"
#include "cli/report.h"
#include "cli/system_port.h"
#include "cli/trace_report.h"
#include "commands/kr40.h"
#include "packaging/library.h"
#include "packaging/members.h"
#include "slip/vs90.h"
#include "trace/trace_file.h"
#include "trace/wire_trace.h"

namespace fiscal::cli {

namespace {

std::unique_ptr<ReceiptPrinter> MakeControl(const CommandLine& line, std::unique_ptr<Port> port) {
  // The control takes over the port. A class other than KR40 is built as VS90, so a third class
  // would need a branch of its own here.
  if (line.cls == ControlClass::KR40) return std::make_unique<KR40>(line.edition, std::move(port));
  return std::make_unique<VS90>(line.edition, std::move(port));
}

int Help(const CommandLine& line, const members::Interface& itf, const std::string& library,
         std::ostream& out, std::ostream& err) {
  if (line.member.empty()) {
    if (line.json) {
      PrintMemberListJson(out, library, itf);
      return 0;
    }
    out << kUsage << "\n";
    PrintMemberList(out, library, itf);
    return 0;
  }
  const members::Member* m = itf.FindByName(line.member.c_str());
  if (m == nullptr) {
    const std::string message =
        "\"" + line.member + "\" is not a member of " + itf.name + " of " + library;
    // With --json the message goes out twice, as text on err and as JSON on out, so a program that
    // reads only out still gets an answer.
    err << "fiscal: " << message << "\n";
    if (line.json) PrintErrorJson(out, message, 2);
    return 2;
  }
  if (line.json) {
    PrintMemberHelpJson(out, *m);
  } else {
    PrintMemberHelp(out, *m);
  }
  return 0;
}

// Whether the options in front of the member ask for JSON (for a command line that
// cannot be read whole).
bool AsksForJson(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--json") return true;
    if (arg == "--" || arg.rfind("--", 0) != 0) return false;
  }
  return false;
}

}  // namespace

int RunFiscal(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    const CommandLine line = ParseCommandLine(args);
    const std::string library = packaging::LibraryOf(line.edition).version.internal_name;
    const members::Interface& itf = members::InterfaceOf(line.edition, line.cls);
    if (line.action == Action::kHelp) return Help(line, itf, library, out, err);
    if (line.action == Action::kTrace) return TraceReport(line.args, line.json, out, err);

    PortChoice choice = MakePortFor(line.port);
    std::unique_ptr<ReceiptPrinter> control = MakeControl(line, std::move(choice.port));
    control->SetNPuerto(choice.number);

    const char* const cls = packaging::LibraryOf(line.edition).ClassOf(line.cls).name;
    // Both stay null without --trace. The wire trace is built on *trace_file, so the file is
    // declared first and destroyed last.
    std::unique_ptr<trace::TraceFile> trace_file;
    std::unique_ptr<trace::WireTrace> wire_trace;
    if (!line.trace_file.empty()) {
      trace_file = std::make_unique<trace::TraceFile>(line.trace_file);
      wire_trace = std::make_unique<trace::WireTrace>(
          *trace_file, trace::TraceSource{library, cls, trace::HostProcess()});
    }
    // Without a trace the pointer is null and the recorder only keeps its own records. The
    // recorder is destroyed before the control, so Watched has to put the earlier observer back.
    ExchangeRecorder recorder(wire_trace.get());
    CallResult result = line.action == Action::kStatus ? AskStatus(*control, recorder)
                                                       : CallMember(*control, itf, line, recorder);
    const bool device = PortName(line.port, choice.number) == line.port;
    // Fills result.cause, so it comes before the printing. The number is read back from the
    // control, so the cause names the port the control holds after the run.
    ExplainFailure(*control, PortName(line.port, control->NPuerto()), result);
    const RunHeader header{library, cls, line.port, device};
    if (line.json) {
      PrintJson(out, header, *control, result);
    } else {
      PrintText(out, header, *control, result);
    }
    // A trace that could not be written gives a message only; the exit code still tells how the
    // call went.
    if (trace_file && trace_file->skipped() > 0) {
      err << "fiscal: the trace could not be written to " << trace_file->path() << "\n";
    }
    return ExitCodeOf(result);
  } catch (const UsageError& e) {
    // UsageError is itself a std::exception, so it is caught first to get the hint about --help.
    // The parsed line is out of scope here, hence AsksForJson on the raw words.
    err << "fiscal: " << e.what() << "\n(fiscal --help shows the usage)\n";
    if (AsksForJson(args)) PrintErrorJson(out, e.what(), 2);
    return 2;
  } catch (const std::exception& e) {
    err << "fiscal: " << e.what() << "\n";
    if (AsksForJson(args)) PrintErrorJson(out, e.what(), 2);
    return 2;
  }
}

}  // namespace fiscal::cli

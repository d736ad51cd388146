// The fiscal command-line program against the simulated printer on a pty: a table of
// command lines with the exit code and the lines each must print.
#include "cli/fiscal.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix_port.h"
#include "sim/simulator.h"

namespace fiscal::cli {
namespace {

// What one run of the program leaves behind: its exit code and the text of its two streams, kept
// apart because the tests check on which of them a message appears.
struct Outcome {
  int code;
  std::string out;
  std::string err;
};

// Runs the program inside the test process, through its entry function with string streams in
// place of the console, so no child process is started. The arguments begin with the first real
// one; there is no program name in front.
Outcome Fiscal(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int code = RunFiscal(args, out, err);
  return Outcome{code, out.str(), err.str()};
}

// One row of the table. The expressions are searched for, not matched against the whole text, so a
// row pins a full line only by writing the newlines around it. An empty list checks nothing: a row
// without err expressions doesn't claim that no message was printed.
struct CliCase {
  const char* what;
  std::vector<std::string> args;  // "PTY" stands for the simulator's device
  int code;
  std::vector<std::string> out;  // regular expressions each matching somewhere in the output
  std::vector<std::string> err;  // the same for the messages
};

// In these rows exit code 0 is a member that returned True or has no result, 1 a member that
// returned False, and 2 an error. Refused command lines explain themselves in err; errors raised
// by a member that ran are reported in out. The character after <02> is the exchange's sequence
// number, which differs from run to run, hence (.|<3C>): number 60 is the character <, shown as
// <3C> because angle brackets mark control bytes. The Item row shows the scaling: quantity 2 is
// sent as 2000, amount 1.5 as 150, rate 12 as 1200.
const CliCase kCases[] = {
    {"a method with its reply fields and flags",
     {"--port", "PTY", "SubTotal"},
     0,
     {"request   <02>(.|<3C>)C<03>[0-9A-F]{4}   \\(/dev/[^,]+, sequence [0-9]+\\)",
      "\n  block   \\+[0-9.]+ ms  <02>(.|<3C>)C<1C>", "\nResp_3    7\n", "\nResp_5    100\n",
      "\nflags     EstadoImpresora_7 EstadoFiscal_9 EstadoFiscal_10 \\(the other 29 False\\)\n",
      "\nresult    True\n", "\ntime      [0-9.]+ ms\n"},
     {}},
    {"by-reference values after the call, control bytes shown",
     {"--port", "PTY", "Item", "Pan", "1", "2", "1.5", "12"},
     0,
     {"request   <02>(.|<3C>)B<1C><F1>Pan<1C>2000<1C>150<1C>1200<1C>M<03>",
      "\nDes       = <F1>Pan\n", "\nCant      = 2000\n", "\nMonto     = 150\n",
      "\nTasa      = 1200\n"},
     {}},
    {"an optional parameter given",
     {"--port", "PTY", "item", "Leche", "0", "3", "2,5", "12", "1"},
     0,
     {"<1C>1200<1C>m<03>", "\nTipo      = 1\n"},
     {}},
    {"top bit of the printer status word: False, exit code 1",
     {"--port", "PTY", "status"},
     1,
     {"request   <02>(.|<3C>)8<1C>N<03>", "\nResp_1    8000\n",
      "\nflags     EstadoImpresora_15 \\(the other 31 False\\)\n", "\nresult    False\n"},
     {}},
    {"arguments refused: nothing sent",
     {"--port", "PTY", "--class", "VS90", "StatusTM", "X"},
     1,
     {"\nsent      nothing", "\nTipo      = X\n", "\nresult    False\n"},
     {}},
    {"properties set, then Enviar with a body of one's own",
     {"--port", "PTY", "Salida=9<1C>X", "Enviar"},
     0,
     {"\nSalida    = 9<1C>X\n", "request   <02>(.|<3C>)9<1C>X<03>",
      "\nresult    done \\(no result\\)\n"},
     {}},
    {"a property read", {"--port", "7", "NPuerto"}, 0, {"\nvalue     7\n"}, {}},
    {"a port number named as such",
     {"--port", "255", "NPuerto=254", "CerrarCF"},
     2,
     {"   \\(port 254, sequence [0-9]+\\)\n", "\ncause     port 254 is missing"},
     {}},
    {"an amount that cannot be scaled: error 100",
     {"--port", "PTY", "PagoCF", "12a"},
     2,
     {"\nerror     100, Source \"Error en trama de datos\"", "\nMonto     = 12a\n"},
     {}},
    {"a missing device",
     {"--port", "/nonexistent/fiscal-port", "CerrarCF"},
     2,
     {"\nreply     none: port-unavailable",
      "\nerror     200, Source \"Time Out\", Description \"Error de Comunicaion\"\n",
      "\ncause     /nonexistent/fiscal-port is missing or cannot be opened"},
     {}},
    {"an unknown method",
     {"--port", "PTY", "Imprimir"},
     2,
     {},
     {"\"Imprimir\" is not a member of _KR40"}},
    {"a member the older library lacks",
     {"--older", "DescuentopF", "10"},
     2,
     {},
     {"\"DescuentopF\" is not a member"}},
    {"too few arguments",
     {"--port", "PTY", "Item", "Pan"},
     2,
     {},
     {"Item takes 5 to 6 arguments, not 1: Item\\(Des, efecto, Cant, Monto, Tasa, \\[Tipo\\]\\)"}},
    {"too many arguments", {"CerrarCF", "x"}, 2, {}, {"CerrarCF takes 0 arguments, not 1"}},
    {"a whole number expected",
     {"FeedPaper", "dos"},
     2,
     {},
     {"lineas takes a whole number from -32768 to 32767, not \"dos\""}},
    {"a method cannot be set", {"CerrarCF=1"}, 2, {}, {"CerrarCF is a method"}},
    {"an unknown option", {"--baud", "9600", "status"}, 2, {}, {"unknown option --baud"}},
    {"help of one member",
     {"--class", "VS90", "help", "Cheque"},
     0,
     {"^Cheque\\(Monto, nombre, Fecha\\): method, returns True or False\n",
      "\n  nombre        text, by reference\n"},
     {}},
    {"the member list",
     {"--older", "--help"},
     0,
     {"\nKR40 of TRUVOFISCAL\n", "\n  DescuentoCF\\(Porcentaje\\)\n"},
     {}},
};

// All rows share one simulator, so its canned answers are set once, before the first row, and must
// suit every row that reaches the printer.
TEST(FiscalCommandLine, RunsMembersAgainstTheSimulatedPrinter) {
  sim::Simulator printer;
  // The status words of a normal answer: 0080 is printer bit 7 and 0600 is fiscal bits 9 and 10.
  // Those are the three flags the SubTotal row expects by name, leaving 29 of the 32 False.
  printer.SetStatus("0080", "0600");
  // Fields are numbered from the first status word, so 7 is read back as Resp_3 and 100 as Resp_5.
  printer.SetFields('C', {"0080", "0600", "7", "4", "100"});
  // 8000 sets only bit 15 of the printer word, which turns the result of the status command into
  // False and the exit code into 1.
  printer.SetFields('8', {"8000", "0000"});
  for (const CliCase& c : kCases) {
    SCOPED_TRACE(c.what);
    // A copy, because the table is constant and the device path is known only once the simulator
    // exists.
    std::vector<std::string> args = c.args;
    for (std::string& a : args) {
      if (a == "PTY") a = printer.slave_path();
    }
    const Outcome run = Fiscal(args);
    // The checks in this loop don't stop the test: after a failing row the remaining ones still
    // run, and the trace above names the row.
    EXPECT_EQ(run.code, c.code) << run.out << run.err;
    for (const std::string& want : c.out) {
      EXPECT_TRUE(std::regex_search(run.out, std::regex(want))) << want << "\nin:\n" << run.out;
    }
    for (const std::string& want : c.err) {
      EXPECT_TRUE(std::regex_search(run.err, std::regex(want))) << want << "\nin:\n" << run.err;
    }
  }
}

TEST(FiscalCommandLine, SaysWhenThePortIsInUse) {
  sim::Simulator printer;
  const std::string pty = printer.slave_path();
  // The port takes a function from port number to device path; this one ignores the number and
  // gives the simulator's device.
  PosixPort holder([pty](int16_t) { return pty; });
  // Opened before the program runs and held until the test ends. If the holder closed earlier, the
  // command would find the device free and the test would lose its subject.
  holder.SetPortOpen(true);
  const Outcome run = Fiscal({"--port", pty, "CerrarCF"});
  EXPECT_EQ(run.code, 2);
  EXPECT_NE(run.out.find("\ncause     " + pty + " is in use by another program"), std::string::npos)
      << run.out;
}

// The one ten-second wait of these tests.
TEST(FiscalCommandLine, SaysWhenThePrinterDoesNotAnswer) {
  sim::Simulator printer;
  sim::Behaviour silent;
  // The simulator is there and its device opens, so the request is written and the program waits
  // out its time limit instead of failing at once as it does for a missing device.
  silent.silent = true;
  printer.SetBehaviour(silent);
  const Outcome run = Fiscal({"--port", printer.slave_path(), "CerrarCF"});
  EXPECT_EQ(run.code, 2);
  // The error number and source are the same as for a missing device; only the reply and cause
  // lines tell the two apart. The cause also warns that the command may have been carried out,
  // which matters to anyone thinking of sending it again.
  for (const char* want :
       {"\nreply     none: no-answer after [0-9.]+ ms\n", "\nerror     200, Source \"Time Out\"",
        "\ncause     no answer: the printer sent nothing back in the time allowed; the request "
        "was written: the printer may have carried it out\n"}) {
    EXPECT_TRUE(std::regex_search(run.out, std::regex(want))) << want << "\nin:\n" << run.out;
  }
}

TEST(FiscalCommandLine, JsonForPrograms) {
  sim::Simulator printer;
  // Only three fields are given, so the fourth appears in the JSON as an empty string rather than
  // being left out.
  printer.SetFields('C', {"0080", "0600", "7"});
  const Outcome run = Fiscal({"--json", "--port", printer.slave_path(), "SubTotal"});
  EXPECT_EQ(run.code, 0) << run.err;
  // The first and last expressions tie the object to the start and end of the output, so text
  // printed before or after it fails the test.
  for (const char* want :
       {"^\\{\"library\":\"DAVEZAD\",\"class\":\"KR40\",", "\"member\":\"SubTotal\"",
        "\"request\":\"<02>(.|<3C>)C<03>[0-9A-F]{4}\"", "\"end\":\"answered\",\"written\":true",
        "\"fields\":\\[\"0080\",\"0600\",\"7\",\"\",", "\"EstadoImpresora_7\":true",
        "\"EstadoFiscal_15\":false", "\"value\":true,\"error\":null,", "\"exit\":0\\}\n$"}) {
    EXPECT_TRUE(std::regex_search(run.out, std::regex(want))) << want << "\nin:\n" << run.out;
  }
  // A failed call also reports in out: the error becomes an object there, with the cause beside
  // the number, source and description.
  const Outcome failed = Fiscal({"--json", "--port", "/nonexistent/x", "CerrarCF"});
  EXPECT_EQ(failed.code, 2);
  EXPECT_TRUE(std::regex_search(
      failed.out, std::regex("\"error\":\\{\"number\":200,\"source\":\"Time Out\",\"description\":"
                             "\"Error de Comunicaion\",\"cause\":\"/nonexistent/x is missing")))
      << failed.out;
}

// --json gives JSON whatever is asked, failures included.
TEST(FiscalCommandLine, JsonForHelpAndFailuresToo) {
  // Each row has one expression, checked against out only. In the Nada row the backslashes reduce
  // to \"Nada\", the quotes as JSON escapes them inside a string.
  const struct {
    std::vector<std::string> args;
    int code;
    const char* out;
  } cases[] = {
      {{"--json", "help"},
       0,
       "^\\{\"library\":\"DAVEZAD\",\"interface\":\"KR40\",\"members\":\\[\\{\"name\":\"[A-Za-z_0-"
       "9]+\","},
      {{"--json", "--class", "VS90", "help", "Cheque"},
       0,
       "^\\{\"name\":\"Cheque\",\"kind\":\"method\",\"returns\":\"boolean\",\"params\":\\[\\{"
       "\"name\":\"Monto\",\"type\":\"text\",\"optional\":false\\},"},
      {{"--json", "help", "NPuerto"},
       0,
       "^\\{\"name\":\"NPuerto\",\"kind\":\"property\",\"type\":\"int16\""},
      {{"--json", "help", "Nada"},
       2,
       "^\\{\"error\":\\{\"message\":\"\\\\\"Nada\\\\\" is not a member"},
      {{"--json", "--baud", "1", "status"},
       2,
       "^\\{\"error\":\\{\"message\":\"unknown option --baud\"\\},\"exit\":2\\}\n$"},
      {{"--json", "trace", "/nonexistent/trace.log"}, 2, "^\\{\"error\":"},
  };
  for (const auto& c : cases) {
    const Outcome run = Fiscal(c.args);
    EXPECT_EQ(run.code, c.code) << c.args.back() << run.out << run.err;
    EXPECT_TRUE(std::regex_search(run.out, std::regex(c.out))) << c.out << "\nin:\n" << run.out;
  }
}

// A folder, or a device that never ends, is no trace file.
TEST(FiscalCommandLine, TraceRefusesWhatIsNotAFile) {
  // A writable array, since mkdtemp replaces the X characters in place.
  char dir_pattern[] = "/tmp/fiscal-cli-XXXXXX";
  const std::string dir = ::mkdtemp(dir_pattern);
  // A reader that went on until end of file would never return from /dev/zero, so the refusal has
  // to come before the contents are read through.
  for (const std::string& path : {dir, std::string("/dev/zero")}) {
    const Outcome run = Fiscal({"trace", path});
    EXPECT_EQ(run.code, 2) << path;
    // Compared only up to "it is", as the reason that follows may differ between the folder and
    // the device.
    EXPECT_NE(run.err.find("cannot read the trace file " + path + ": it is "), std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "") << path;
  }
  std::filesystem::remove_all(dir);
}

// Three runs add to one trace file, which is then decoded as a table and as JSON. The runs are
// chosen to end differently: one True, one False, one with no port to open.
TEST(FiscalCommandLine, TracesARunAndDecodesTheTrace) {
  sim::Simulator printer;
  printer.SetFields('8', {"8000", "0000"});
  char dir_pattern[] = "/tmp/fiscal-cli-XXXXXX";
  const std::string dir = ::mkdtemp(dir_pattern);
  const std::string file = dir + "/trace.log";
  const std::string pty = printer.slave_path();
  EXPECT_EQ(Fiscal({"--trace", file, "--port", pty, "TextoDNF", "Hola mundo"}).code, 0);
  EXPECT_EQ(Fiscal({"--trace", file, "--port", pty, "status"}).code, 1);
  EXPECT_EQ(Fiscal({"--trace", file, "--port", "/nonexistent/x", "CerrarCF"}).code, 2);
  // This trace path lies in a folder that doesn't exist, and it is not the file used above, so the
  // run adds nothing to the three exchanges counted below.
  const Outcome bad = Fiscal({"--trace", dir + "/no/such/dir", "--port", pty, "CerrarCF"});
  EXPECT_EQ(bad.code, 0);  // a trace that cannot be written does not fail the command
  EXPECT_NE(bad.err.find("the trace could not be written"), std::string::npos) << bad.err;

  const Outcome report = Fiscal({"trace", file});
  EXPECT_EQ(report.code, 0) << report.err;
  // The totals follow from the runs: 3 exchanges, 2 answered (TextoDNF True, status False) and 1
  // failed for want of a port.
  for (const char* want :
       {"\n[0-9T:.-]{23} DAVEZAD KR40      1    [0-9]+ +I<1C>Hola mundo +answered +True +[0-9.]+ "
        "+[1-9] +0\n",
        "\n[0-9T:.-]{23} DAVEZAD KR40      1    [0-9]+ +8<1C>N +answered +False ",
        "\n[0-9T:.-]{23} DAVEZAD KR40      1    [0-9]+ +E +port-unavailable +- +[0-9.]+ +0 +0\n",
        "\nexchanges +3\n", "\n  answered +2 \\(1 True, 1 False, 0 with unreadable",
        "\n  failed +1\n", "\n    port in use or missing +1\n", "\n    no answer +0\n",
        "\ntime spent waiting +[0-9.]+ ms in all", "\nslowest\n"}) {
    EXPECT_TRUE(std::regex_search(report.out, std::regex(want))) << want << "\nin:\n" << report.out;
  }
  EXPECT_EQ(Fiscal({"trace", dir + "/none.log"}).code, 2);

  const Outcome json = Fiscal({"--json", "trace", file});
  EXPECT_EQ(json.code, 0) << json.err;
  // The space of the text is written as <20> here, while the table above shows it as a plain
  // space.
  for (const char* want :
       {"^\\{\"files\":\\[\"[^\"]+/trace.log\"\\],\"exchanges\":\\[\\{\"time\":\"[0-9T:.+-]+\","
        "\"library\":\"DAVEZAD\",\"class\":\"KR40\",",
        "\"request\":\"<02>[^\"]*I<1C>Hola<20>mundo<03>[0-9A-F]{4}\",\"blocks\":\\[\\{\"ms\":",
        "\"end\":\"answered\",\"ms\":[0-9.]+,\"result\":\"True\"", "\"end\":\"port-unavailable\"",
        "\\],\"unreadable_lines\":0\\}\n$"}) {
    EXPECT_TRUE(std::regex_search(json.out, std::regex(want))) << want << "\nin:\n" << json.out;
  }
  // Reached even when a check above has failed, because none of them leaves the test early.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace fiscal::cli

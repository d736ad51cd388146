// port_check: the Win32 port layer under Wine.
//
//   port_check.exe PRINTER_PORT DEAD_PORT
//
// PRINTER_PORT is mapped to a simulated printer that answers every command; DEAD_PORT
// to a path where nothing is. Checked: the component's initial values, refused port
// numbers and settings, a request answered and taken the way the exchange takes it,
// InBufferCount and Input, the receive buffer cleared by InBufferCount = 0, the port
// held exclusively (a second opener and a control's exchange are refused while it is
// open), a port that fails, and the errors' numbers with the system's message.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/automation_error.h"
#include "commands/kr40.h"
#include "link/frame.h"
#include "platform/port.h"
#include "tests/wine/check.h"

namespace {

using namespace fiscal;

// The error number a call raises, or 0.
template <class F>
int32_t ErrorOf(F&& call, std::string* description = nullptr) {
  try {
    call();
  } catch (const AutomationError& e) {
    if (description != nullptr) *description = e.description();
    return e.number();
  }
  return 0;
}

// Waits as the exchange does until a whole reply (ETX and four more characters) is in.
Text TakeReply(Port& port) {
  Text received;
  for (int pass = 0; pass < 100; ++pass) {
    if (port.InBufferCount() > 0) received += port.Input();
    const std::size_t etx = received.find(kETX);
    if (etx != Text::npos && received.size() >= etx + 5) break;
    port.WaitForInput(std::chrono::milliseconds(100));
  }
  return received;
}

Text Request(const Text& body) {
  const Text frame = RequestFrame(body, 40);
  return frame + Checksum(frame);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::printf("usage: port_check PRINTER_PORT DEAD_PORT\n");
    return 2;
  }
  const auto printer = static_cast<int16_t>(std::atoi(argv[1]));
  const auto dead = static_cast<int16_t>(std::atoi(argv[2]));

  auto port = MakeSystemPort();
  WT_EQ(port->CommPort(), 1, "initial port number");
  WT_STREQ(port->Settings(), "9600,n,8,1", "initial settings");
  WT_EQ(port->InBufferSize(), 1024, "input buffer");
  WT_EQ(port->OutBufferSize(), 512, "output buffer");
  WT_STREQ(port->ParityReplace(), "?", "parity replacement");
  WT_CHECK(!port->PortOpen(), "closed at first");

  // Refused values leave the old ones.
  WT_EQ(ErrorOf([&] { port->SetCommPort(0); }), kErrInvalidPort, "port 0");
  WT_EQ(ErrorOf([&] { port->SetCommPort(256); }), kErrInvalidPort, "port 256");
  WT_EQ(port->CommPort(), 1, "the port number stays");
  for (const char* bad : {"9600,x,8,1", "9600,n,9,1", "9600,n,8,3", "96OO,n,8,1", "9600,n,8"}) {
    WT_EQ(ErrorOf([&] { port->SetSettings(bad); }), kErrInvalidPropertyValue,
          std::string("settings ") + bad);
  }
  WT_STREQ(port->Settings(), "9600,n,8,1", "the settings stay");
  WT_EQ(ErrorOf([&] { port->Output("x"); }), kErrPortNotOpen, "output on a closed port");

  // A request and its reply.
  port->SetCommPort(printer);
  WT_EQ(ErrorOf([&] { port->SetPortOpen(true); }), 0, "open the printer's port");
  WT_CHECK(port->PortOpen(), "open");
  WT_EQ(ErrorOf([&] { port->SetPortOpen(true); }), kErrPortAlreadyOpen, "opened twice");
  port->SetInBufferCount(0);
  port->Output(Request("8"));
  const Text reply = TakeReply(*port);
  WT_CHECK(reply.size() > 5 && reply[0] == kSTX && reply.find(kETX) != Text::npos,
           "a whole reply came back");
  WT_EQ(port->InBufferCount(), 0, "nothing waits once the reply is taken");
  WT_STREQ(port->Input(), "", "Input with nothing waiting");

  // A reply that is still waiting is counted, kept until read, and discarded by
  // InBufferCount = 0.
  port->Output(Request("8"));
  for (int i = 0; i < 50 && port->InBufferCount() < 10; ++i)
    port->WaitForInput(std::chrono::milliseconds(100));
  const int16_t waiting = port->InBufferCount();
  WT_CHECK(waiting >= 10, "the reply waits in the buffer");
  WT_EQ(port->InBufferCount(), waiting, "counting does not remove anything");
  port->SetInBufferCount(0);
  WT_EQ(port->InBufferCount(), 0, "InBufferCount = 0 discards what waits");
  port->WaitForInput(std::chrono::milliseconds(50));  // a silent line: returns at the time-out
  WT_EQ(port->InBufferCount(), 0, "nothing more came");
  WT_EQ(ErrorOf([&] { port->SetSettings("19200,e,7,2"); }), 0, "new settings on the open port");
  WT_EQ(ErrorOf([&] { port->SetSettings("9600,n,8,1"); }), 0, "back to 9600,n,8,1");

  // Held exclusively: a second opener, and a control's exchange, are refused.
  {
    auto other = MakeSystemPort();
    other->SetCommPort(printer);
    std::string why;
    WT_EQ(ErrorOf([&] { other->SetPortOpen(true); }, &why), kErrPortAlreadyOpen,
          "a second opener of the same port");
    WT_CHECK(!why.empty(), "the refusal says why: " + why);
    KR40 control(Edition::Newer);
    control.SetNPuerto(printer);
    control.Salida = "8";
    WT_EQ(ErrorOf([&] { control.Enviar(); }), kErrCommunication, "an exchange on a port in use");
    WT_EQ(static_cast<int>(control.Entrada.size()), 4, "the placeholder reply");
  }
  port->SetPortOpen(false);
  WT_CHECK(!port->PortOpen(), "closed");
  port->SetPortOpen(false);  // closing twice is harmless
  {
    KR40 control(Edition::Newer);
    control.SetNPuerto(printer);
    control.Salida = "8";
    WT_EQ(ErrorOf([&] { control.Enviar(); }), 0, "once closed, the port is free again");
  }

  // A port that leads nowhere: it fails with the device error and the system's text.
  port->SetCommPort(dead);
  std::string why;
  const int32_t number = ErrorOf(
      [&] {
        port->SetPortOpen(true);
        port->Output("x");
      },
      &why);
  WT_EQ(number, kErrPortNotAvailable, "a port where nothing is");
  WT_CHECK(why.find("COM" + std::to_string(dead)) != std::string::npos &&
               why.find("error") != std::string::npos,
           "the description names the port and the system's error: " + why);
  WT_CHECK(!port->PortOpen(), "a port that failed to open is closed");

  return wine_test::Finish("port_check");
}

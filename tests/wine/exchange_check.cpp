// exchange_check: whole commands through the Win32 port layer against a printer that
// answers the moment the request is complete (fiscal-sim --delay 0).
//
//   exchange_check.exe PORT COUNT
//
// COUNT LeeFechaHora calls on a KR40 at port PORT, half of them on a port that stalls for
// a while right after each write (0.2 to 0.6 ms in turn, as a busy host, a virtual
// machine or a USB-serial driver does): every call must succeed with the printer's
// answer, since an answer that arrives while the host is still busy with the write is
// the reply all the same. The printer answers "Y" with the date 261223 and the time
// 135959 in fields 3 and 4.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "base/automation_error.h"
#include "commands/kr40.h"
#include "platform/port.h"
#include "tests/support/stalling_port.h"
#include "tests/wine/check.h"

namespace {

using namespace fiscal;

// Spins for `microseconds` (Sleep cannot wait less than a millisecond).
void Stall(long long microseconds) {
  LARGE_INTEGER frequency, start, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  do {
    QueryPerformanceCounter(&now);
  } while ((now.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart < microseconds);
}

// Runs `count` LeeFechaHora calls; prints and returns how many did not give the answer.
int Run(const char* what, std::unique_ptr<Port> port, int16_t port_number, int count) {
  KR40 control(Edition::Newer, std::move(port));
  control.SetNPuerto(port_number);
  int failed = 0;
  int wrong = 0;
  for (int i = 0; i < count; ++i) {
    try {
      control.LeeFechaHora();
      if (control.Resp_(3) != "261223" || control.Resp_(4) != "135959") ++wrong;
    } catch (const AutomationError&) {
      ++failed;
    }
  }
  std::printf("%s: %d exchanges, %d failed, %d with a wrong reply\n", what, count, failed, wrong);
  return failed + wrong;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::printf("usage: exchange_check PORT COUNT\n");
    return 2;
  }
  const auto port = static_cast<int16_t>(std::atoi(argv[1]));
  const int count = std::max(2, std::atoi(argv[2]));
  WT_EQ(Run("printer answering at once", MakeSystemPort(), port, count / 2), 0, "no reply lost");
  auto stalling = std::make_unique<testing::StallingPort>(
      MakeSystemPort(), [](int write) { Stall(200 * (1 + write % 3)); });
  WT_EQ(Run("the same, the host stalling after each write", std::move(stalling), port,
            count - count / 2),
        0, "no reply lost while the host stalls");
  return wine_test::Finish("exchange_check");
}

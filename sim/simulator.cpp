#include "sim/simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "base/text.h"
#include "link/frame.h"

namespace fiscal::sim {

namespace {

// How often a printer model at work sends DC2.
constexpr std::chrono::milliseconds kWorkingBusyEvery{250};

[[noreturn]] void Fail(const char* what) {
  throw std::runtime_error(std::string("simulator: ") + what + ": " + std::strerror(errno));
}

}  // namespace

Simulator::Simulator() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) Fail("posix_openpt");
  try {
    if (::grantpt(master_) != 0) Fail("grantpt");
    if (::unlockpt(master_) != 0) Fail("unlockpt");
    char name[256];
    if (::ptsname_r(master_, name, sizeof name) != 0) Fail("ptsname");
    slave_path_ = name;
    // Held open for the simulator's whole life: a client closing its side then never
    // leaves the master without a slave (which would make it report a hang-up).
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave_ < 0) Fail("open slave");
    termios tio{};
    if (::tcgetattr(slave_, &tio) != 0) Fail("tcgetattr");
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    if (::tcsetattr(slave_, TCSANOW, &tio) != 0) Fail("tcsetattr");
    const int flags = ::fcntl(master_, F_GETFL);
    if (flags < 0 || ::fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) Fail("fcntl");
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) Fail("pipe");
    stop_read_ = pipe_fds[0];
    stop_write_ = pipe_fds[1];
    thread_ = std::thread(&Simulator::Run, this);
  } catch (...) {
    CloseAll();
    if (stop_read_ >= 0) ::close(stop_read_);
    if (stop_write_ >= 0) ::close(stop_write_);
    throw;
  }
}

Simulator::~Simulator() {
  const char byte = 1;
  while (::write(stop_write_, &byte, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
  CloseAll();
  ::close(stop_read_);
  ::close(stop_write_);
}

bool Simulator::MakeControllingTerminal() {
  std::lock_guard<std::mutex> lock(mutex_);
  return slave_ >= 0 && ::ioctl(slave_, TIOCSCTTY, 0) == 0;
}

void Simulator::SetStatus(const std::string& printer, const std::string& fiscal) {
  std::lock_guard<std::mutex> lock(mutex_);
  default_fields_ = {printer, fiscal};
}

void Simulator::SetFields(char command, const std::vector<std::string>& fields) {
  std::lock_guard<std::mutex> lock(mutex_);
  fields_[command] = fields;
}

void Simulator::SetBehaviour(const Behaviour& behaviour) {
  std::lock_guard<std::mutex> lock(mutex_);
  behaviour_ = behaviour;
}

void Simulator::SetResponder(Responder responder) {
  std::lock_guard<std::mutex> lock(mutex_);
  responder_ = std::move(responder);
}

void Simulator::SetLog(std::function<void(const std::string&)> log) {
  std::lock_guard<std::mutex> lock(mutex_);
  log_ = std::move(log);
}

std::vector<Request> Simulator::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

bool Simulator::WaitForAnswered(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return answered_ >= count; });
}

bool Simulator::closed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

std::string Simulator::ReplyFor(const std::string& request_body, int sequence) const {
  const char command = request_body.empty() ? '\0' : request_body[0];
  std::vector<std::string> fields;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = fields_.find(command);
    fields = it != fields_.end() ? it->second : default_fields_;
  }
  return Frame(request_body, sequence, fields);
}

std::string Simulator::Frame(const std::string& request_body, int sequence,
                             const std::vector<std::string>& fields) {
  const char command = request_body.empty() ? '\0' : request_body[0];
  std::string frame(1, kSTX);
  frame += static_cast<char>(sequence);
  if (!request_body.empty()) frame += command;
  for (const std::string& field : fields) {
    frame += kFS;
    frame += field;
  }
  frame += kETX;
  return frame + Checksum(frame);
}

void Simulator::Log(const std::string& line) {
  std::function<void(const std::string&)> log;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    log = log_;
  }
  if (log) log(line);
}

bool Simulator::Pause(std::chrono::milliseconds d) {
  // A wait of the printer's own (a late answer, busy, a pause within the answer): what
  // it sends next goes on the line from when the wait is over.
  if (d.count() > 0) answer_from_ = SteadyTime{};
  return PauseUntil(std::chrono::steady_clock::now() + d);
}

bool Simulator::PauseUntil(SteadyTime until) {
  while (true) {
    const auto left = std::max(until - std::chrono::steady_clock::now(), SteadyTime::duration{});
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec ts{static_cast<time_t>(seconds.count()),
                      static_cast<long>((left - seconds).count())};
    pollfd pfd{stop_read_, POLLIN, 0};
    const int r = ::ppoll(&pfd, 1, &ts, nullptr);
    if (r > 0) return false;
    if (r < 0 && errno == EINTR) continue;
    if (std::chrono::steady_clock::now() >= until) return true;
  }
}

bool Simulator::Send(const std::string& bytes, int baud) {
  if (baud <= 0) return WriteAll(bytes);
  const auto per_byte = std::chrono::nanoseconds(10'000'000'000LL / baud);
  // The printer answers at once: unless it waited on purpose, the answer's first byte
  // goes on the line as the request's last is through, however long the simulator took
  // to work the answer out and keep its state (its own work is not the host's). The
  // bytes whose time has passed go at once, the rest at the line's rate.
  const SteadyTime now = std::chrono::steady_clock::now();
  const SteadyTime from = answer_from_ != SteadyTime{} ? answer_from_ : now;
  answer_from_ = SteadyTime{};
  const SteadyTime start = std::max(from, line_free_);
  line_free_ = start + per_byte * static_cast<long long>(bytes.size());
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // Every byte whose last bit is through by now goes at once.
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const auto through = std::min(bytes.size(), static_cast<std::size_t>(elapsed / per_byte));
    if (through > sent) {
      if (!WriteAll(bytes.substr(sent, through - sent))) return false;
      sent = through;
    } else if (!PauseUntil(start + per_byte * static_cast<long long>(sent + 1))) {
      return false;
    }
  }
  return true;
}

bool Simulator::WriteAll(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    pollfd pfds[2] = {{master_, POLLOUT, 0}, {stop_read_, POLLIN, 0}};
    if (::poll(pfds, 2, -1) < 0 && errno != EINTR) return false;
    if (pfds[1].revents != 0) return false;
  }
  return true;
}

void Simulator::Run() {
  // Answers paced at a line's rate need wake-ups to the microsecond, not to the default
  // slack of 50 microseconds.
  ::prctl(PR_SET_TIMERSLACK, 1UL);
  enum class State { kIdle, kBody, kChecksum };
  State state = State::kIdle;
  std::string frame;
  int checksum_left = 0;
  char buffer[4096];
  while (true) {
    pollfd pfds[2] = {{master_, POLLIN, 0}, {stop_read_, POLLIN, 0}};
    const int r = ::poll(pfds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (pfds[1].revents != 0) return;
    if ((pfds[0].revents & POLLIN) == 0) {
      // No client and no data (cannot happen while the slave is held): do not spin.
      if (!Pause(std::chrono::milliseconds(10))) return;
      continue;
    }
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) {
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (!Pause(std::chrono::milliseconds(10))) return;
      continue;
    }
    const SteadyTime read_at = std::chrono::steady_clock::now();
    int baud = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      baud = behaviour_.baud;
    }
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buffer[i];
      // On a line the bytes of a write come one after the other: this one is through
      // one character time after the one before it, or after it was read.
      if (baud > 0) {
        arrived_ = std::max(arrived_, read_at) + std::chrono::nanoseconds(10'000'000'000LL / baud);
      }
      switch (state) {
        case State::kIdle:
          if (c == kSTX) {
            frame.assign(1, c);
            state = State::kBody;
          }
          break;
        case State::kBody:
          if (c == kSTX) {
            frame.assign(1, c);  // a new frame starts: drop the broken one
          } else {
            frame += c;
            if (c == kETX) {
              state = State::kChecksum;
              checksum_left = 4;
            }
          }
          break;
        case State::kChecksum:
          frame += c;
          if (--checksum_left == 0) {
            state = State::kIdle;
            // The request is complete once its last byte would be through the line.
            if (baud > 0 && !PauseUntil(arrived_)) return;
            answer_from_ = arrived_;
            Handle(frame);
            bool stop = false;
            {
              std::lock_guard<std::mutex> lock(mutex_);
              stop = closed_;
            }
            if (stop) return;
          }
          break;
      }
    }
  }
}

void Simulator::Handle(const std::string& frame) {
  Request request;
  request.frame = frame;
  const std::size_t etx = frame.find(kETX);
  if (etx >= 2) {
    request.sequence = static_cast<unsigned char>(frame[1]);
    request.body = frame.substr(2, etx - 2);
  }
  request.checksum_ok = Checksum(frame.substr(0, etx + 1)) == frame.substr(etx + 1);

  Behaviour behaviour;
  Responder responder;
  std::size_t index = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    behaviour = behaviour_;
    responder = responder_;
    requests_.push_back(request);
    index = requests_.size() - 1;
  }
  Log("request " + Printable(frame) + (request.checksum_ok ? "" : "  (bad checksum)"));

  const auto finish = [&](const std::string& answer, bool close) {
    const SteadyTime when = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    requests_[index].answer = answer;
    requests_[index].answered = when;
    ++answered_;
    if (close) closed_ = true;
    changed_.notify_all();
  };

  // A printer model carries the request out at once, whatever happens to its answer.
  std::optional<Answer> model;
  if (responder) model = responder(request);
  if (model && model->withhold) {
    if (model->late.count() == 0 || behaviour.silent) {
      Log("carried out, not answered");
      finish("", false);
      return;
    }
    Log("carried out, answering late");
    behaviour.delay = model->late;
  }

  if (behaviour.silent) {
    Log("silent");
    finish("", false);
    return;
  }
  if (!Pause(behaviour.delay)) return;
  if (behaviour.vanish) {
    Log("closing the line");
    {
      // Closing the master hangs the line up and takes its name away. The slave stays
      // open until the simulator ends: while one end is open the pty keeps its number, so
      // a client that opens the vanished device's path again finds nothing there, never
      // another program's pty that was given the same number.
      std::lock_guard<std::mutex> lock(mutex_);
      if (master_ >= 0) ::close(master_);
      master_ = -1;
    }
    finish("", true);
    return;
  }
  for (int i = 0; i < behaviour.busy_count; ++i) {
    if (!Pause(behaviour.busy_every)) return;
    if (!Send(std::string(1, kDC2), behaviour.baud)) return;
    Log("busy    <12>");
  }

  if (model) {
    // DC2 while the printer works, one every kWorkingBusyEvery.
    for (auto left = model->busy; left.count() > 0; left -= kWorkingBusyEvery) {
      if (!Pause(std::min(left, kWorkingBusyEvery))) return;
      if (!Send(std::string(1, kDC2), behaviour.baud)) return;
      Log("busy    <12>");
    }
  }

  const auto listed = [&index](const std::vector<int>& numbers) {
    return std::find(numbers.begin(), numbers.end(), static_cast<int>(index) + 1) != numbers.end();
  };
  const int head =
      behaviour.echo && !listed(behaviour.fixed_head_on) ? request.sequence : kFixedHead;
  const std::string reply =
      model ? Frame(request.body, head, model->fields) : ReplyFor(request.body, head);
  std::string answer = behaviour.before + reply + behaviour.after;
  if (behaviour.truncate >= 0 && static_cast<std::size_t>(behaviour.truncate) < answer.size())
    answer.resize(static_cast<std::size_t>(behaviour.truncate));

  std::size_t from = 0;
  if (listed(behaviour.answer_with_next)) {
    Log("carried out, answering with the next request");
    from = std::min(behaviour.held_head_sent, answer.size());
    if (from > 0 && !Send(answer.substr(0, from), behaviour.baud)) return;
    if (!AwaitNextRequest()) return;
  }
  std::vector<std::size_t> cuts = behaviour.split_at;
  std::sort(cuts.begin(), cuts.end());
  for (std::size_t cut : cuts) {
    if (cut <= from || cut >= answer.size()) continue;
    if (!Send(answer.substr(from, cut - from), behaviour.baud)) return;
    from = cut;
    if (!Pause(behaviour.split_pause)) return;
  }
  if (!Send(answer.substr(from), behaviour.baud)) return;
  finish(answer, false);
  Log("reply   " + Printable(answer));
  if (model && model->hold) {
    Log("holding");
    while (model->hold()) {
      if (!Pause(std::chrono::milliseconds(20))) return;
    }
    Log("going on");
  }
}

bool Simulator::AwaitNextRequest() {
  answer_from_ = SteadyTime{};  // the answer goes from when the next request came
  while (true) {
    pollfd pfds[2] = {{master_, POLLIN, 0}, {stop_read_, POLLIN, 0}};
    const int r = ::poll(pfds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || pfds[1].revents != 0) return false;
    if ((pfds[0].revents & POLLIN) != 0) return true;
    if (!Pause(std::chrono::milliseconds(10))) return false;  // no client: do not spin
  }
}

void Simulator::CloseAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  master_ = -1;
  slave_ = -1;
}

}  // namespace fiscal::sim

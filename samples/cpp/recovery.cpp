// The demo's receipt (or the daily closing) in C++, bound early to DAVEZAD's KR40, with
// every step made safe against error 200: when the printer does not answer a command, the
// program asks the printer whether the command took effect, and goes on, sends it again,
// or stops, so that a receipt is never printed twice and never lost. The recipe is the
// one of ../vbscript/recovery.vbs, where each step is explained.
//
//   recovery.exe [PORT [SALE]]     default COM1; SALE: receipt (AbrirCF, two Item,
//                                  PagoCF, CerrarCF; the default), cancel (a receipt
//                                  begun and cancelled with CancelaCF, then the
//                                  receipt) or z (CierreDiario "Z")
//
// Ends with exit code 0 and the line "The receipt was printed: number N." (or "The daily
// closing was done: number N."), 1 when it had to stop with the receipt (or the closing)
// not done, 2 when the control cannot be created, and 3 when nobody knows: the printer
// answered neither a command nor the status requests after it, so the command may have
// been carried out or not; the program then says what to look at on the printer before
// selling again or running a closing.
#include <windows.h>

#include <oleauto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sample.h"

namespace {

// After error 200 the program asks the printer at once: the status request waits up to
// ten seconds for its own answer, and an answer to the failed command that comes meanwhile
// is dropped by the control (or, from a printer that does not repeat the request's
// sequence byte, recognised by its head; see AskStatus). Status requests (about ten
// seconds each when unanswered), and sends of one command, before giving up:
constexpr int kTries = 3;
// An error 200 sooner than this after the call came from a port that could not be used:
// nothing was sent.
constexpr ULONGLONG kNotSentMs = 5000;

enum class Step { kAbrirCF, kItem1, kItem2, kPagoCF, kCerrarCF, kCancelaCF, kCierreZ };

const char* Name(Step step) {
  switch (step) {
    case Step::kAbrirCF:
      return "AbrirCF";
    case Step::kItem1:
      return "Item 1";
    case Step::kItem2:
      return "Item 2";
    case Step::kPagoCF:
      return "PagoCF";
    case Step::kCerrarCF:
      return "CerrarCF";
    case Step::kCancelaCF:
      return "CancelaCF";
    case Step::kCierreZ:
      return "CierreDiario Z";
  }
  return "?";
}

enum class Sent { kDone, kRefused, kNotSent, kNoAnswer };

// The exit code when the outcome is unknown.
constexpr int kOutcomeUnknown = 3;
enum class Effect { kCarriedOut, kNotCarriedOut, kNotThisSale };

const char* Name(Effect effect) {
  switch (effect) {
    case Effect::kCarriedOut:
      return "carried out";
    case Effect::kNotCarriedOut:
      return "not carried out";
    case Effect::kNotThisSale:
      return "not this sale";
  }
  return "?";
}

// The fields of the printer's answer to the status request: index n is field n (1 and 2
// the status words; 3 last receipt, 4 last credit note, 5 last non-fiscal document,
// 6 closings, 7 receipts closed today, 8 the document open: 0 none, 1 receipt, 2 credit
// note, 3 non-fiscal; 9 its number, 10 its amount to pay, 11 paid, 12 date, 13 time,
// 14 serial number).
struct Status {
  std::vector<std::string> fields;
  long operator[](std::size_t n) const { return std::atol(fields[n].c_str()); }
};

class Sale {
 public:
  explicit Sale(DAVEZAD::_KR40* fp) : fp_(fp) {}

  // Before the sale: the printer answers, and nothing is left open from before (a fiscal
  // document is cancelled). Asking twice also shows the control that this printer repeats
  // the request's sequence byte in its answers (two answers in a row that do), which is
  // how it tells a late answer to an earlier command from the one it waits for.
  bool Begin() {
    Status st;
    for (int ask = 0; ask < 2; ++ask)
      if (!AskStatus(&st) && !StatusAfterError(&st)) return Stop("The printer does not answer.");
    if (st[8] == 1 || st[8] == 2) {
      std::printf("A fiscal document %ld is open from before: cancelling it\n", st[9]);
      receipt_number_ = st[9];
      receipts_today_ = st[7];
      if (!Safely(Step::kCancelaCF)) return Stop("The open document could not be cancelled.");
      if (!AskStatus(&st)) return Stop("The printer does not answer.");
    } else if (st[8] == 3) {
      return Stop("A non-fiscal document is open: close it (CerrarDNF) first.");
    }
    receipts_today_ = st[7];
    closings_ = st[6];
    return true;
  }

  bool Receipt() {
    for (Step step : {Step::kAbrirCF, Step::kItem1, Step::kItem2, Step::kPagoCF, Step::kCerrarCF})
      if (!Safely(step)) return Stop("The receipt was not printed.");
    std::printf("The receipt was printed: number %ld.\n", receipt_number_);
    return true;
  }

  bool Cancelled() {
    for (Step step : {Step::kAbrirCF, Step::kItem1})
      if (!Safely(step)) return Stop("The receipt was not begun.");
    if (!Safely(Step::kCancelaCF)) return Stop("The receipt was not cancelled.");
    std::printf("The receipt %ld was cancelled.\n", receipt_number_);
    return true;
  }

  bool Closing() {
    if (!Safely(Step::kCierreZ)) return Stop("The daily closing was not done.");
    Status st;
    if (!AskStatus(&st)) {
      std::printf(
          "The daily closing was done; the printer did not answer the status request that "
          "gives its number.\n");
      return true;
    }
    std::printf("The daily closing was done: number %ld.\n", st[6]);
    return true;
  }

  // Whether a step's outcome is unknown: it was left unanswered, and so were the status
  // requests after it.
  bool unknown() const { return unknown_; }

 private:
  // Stops with `why`, unless the outcome is unknown (that was said already).
  bool Stop(const char* why) const {
    if (!unknown_) std::printf("%s\n", why);
    return false;
  }

  // The printer answered neither `step` nor the status requests after it: it may have
  // carried the step out. What to look at before going on.
  bool Unknown(Step step) {
    unknown_ = true;
    std::printf("  the printer does not answer: stop selling on it and tell the operator\n");
    std::printf(
        "The outcome is unknown: the printer did not answer %s, nor the status requests after "
        "it; it may have carried it out.\n",
        Name(step));
    if (step == Step::kCierreZ) {
      std::printf(
          "Before running a closing again, look at the printer: the paper (was the Z report "
          "printed?) and its counters (the closings in the fiscal memory: StatusIF or the X "
          "report).\n");
    } else {
      std::printf(
          "Before selling again or running a closing, look at the printer: the paper (was the "
          "receipt printed, and closed with its total?), its counters (the last receipt number "
          "and the receipts of the day: StatusIF or the X report) and whether a receipt is "
          "still open.\n");
    }
    return false;
  }

  // Sends the status request ("8", FS, "N") through Enviar. False when the printer did not
  // answer, or answered with something that is not a status reply (a late answer to an
  // earlier command carries another command byte in its head, and fewer fields).
  bool AskStatus(Status* st) {
    Text body(L"8\x1CN");
    if (FAILED(fp_->put_Salida(body.get())) || FAILED(fp_->Enviar())) return false;
    std::string reply = Read(fp_, &DAVEZAD::_KR40::get_Entrada);
    const std::size_t etx = reply.find('\x03');
    if (etx == std::string::npos) return false;
    reply.resize(etx);
    std::vector<std::string> fields;
    std::size_t from = 0;
    while (true) {
      const std::size_t fs = reply.find('\x1C', from);
      fields.push_back(reply.substr(from, fs == std::string::npos ? fs : fs - from));
      if (fs == std::string::npos) break;
      from = fs + 1;
    }
    // The head (STX, sequence byte, command byte), then fields 1 to 14.
    if (fields.size() != 15 || fields[0].size() != 3 || fields[0][2] != '8') return false;
    st->fields = std::move(fields);
    return true;
  }

  // The printer's status after error 200: asks up to kTries times.
  bool StatusAfterError(Status* st) {
    for (int attempt = 1; attempt <= kTries; ++attempt) {
      if (AskStatus(st)) {
        const Status& s = *st;
        std::printf(
            "  the printer says: document %ld number %ld, to pay %ld, paid %ld; %ld receipt(s) "
            "today, %ld closing(s)\n",
            s[8], s[9], s[10], s[11], s[7], s[6]);
        return true;
      }
      std::printf("  no status yet (try %d of %d)\n", attempt, kTries);
    }
    return false;
  }

  // One command, with its variables assigned afresh (a failed call may have scaled or
  // prefixed them).
  Sent Send(Step step) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    HRESULT hr = S_OK;
    long payment = 0;
    const ULONGLONG started = GetTickCount64();
    switch (step) {
      case Step::kAbrirCF: {
        Text customer(L"Maria Perez");
        Text tax_number(L"V-12345678");
        hr = fp_->AbrirCF(&customer, &tax_number, nullptr, nullptr, nullptr, nullptr, nullptr, &ok);
        break;
      }
      case Step::kItem1:
      case Step::kItem2: {
        const bool first = step == Step::kItem1;
        Text description(first ? L"Cafe molido 500 g" : L"Pan campesino");
        short attribute = first ? 0 : 1;
        Text quantity(first ? L"2" : L"1");
        Text price(first ? L"4.75" : L"2.10");
        Text rate(first ? L"16" : L"8");
        hr = fp_->Item(&description, &attribute, &quantity, &price, &rate, nullptr, &ok);
        break;
      }
      case Step::kPagoCF: {
        Text amount(L"15.00");
        hr = fp_->PagoCF(&amount, &ok);
        payment = std::atol(amount.Narrow().c_str());  // as sent, in cents
        break;
      }
      case Step::kCerrarCF:
        hr = fp_->CerrarCF(&ok);
        break;
      case Step::kCancelaCF:
        hr = fp_->CancelaCF(&ok);
        break;
      case Step::kCierreZ: {
        Text kind(L"Z");
        hr = fp_->CierreDiario(&kind, &ok);
        break;
      }
    }
    const ULONGLONG took = GetTickCount64() - started;
    const bool control_error = FAILED(hr) && HRESULT_FACILITY(hr) == FACILITY_CONTROL;
    const int number = control_error ? HRESULT_CODE(hr) : 0;
    if (number == 200) {
      std::printf("%s: error 200 after %.1f s\n", Name(step), static_cast<double>(took) / 1000.0);
      return took < kNotSentMs ? Sent::kNotSent : Sent::kNoAnswer;
    }
    if (number == 13) {
      // The printer answered, but not with a reply the control can read: as error 200.
      std::printf("%s: error 13, an answer that cannot be read\n", Name(step));
      return Sent::kNoAnswer;
    }
    if (FAILED(hr)) {
      std::printf("%s: error 0x%08lX %s\n", Name(step), static_cast<unsigned long>(hr),
                  ErrorText().c_str());
      return Sent::kRefused;
    }
    const std::string words =
        Read(fp_, &DAVEZAD::_KR40::get_Resp_1) + " " + Read(fp_, &DAVEZAD::_KR40::get_Resp_2);
    if (ok == VARIANT_FALSE) {
      std::printf("%s: refused by the printer (status words %s)\n", Name(step), words.c_str());
      return Sent::kRefused;
    }
    std::printf("%s: done (status words %s)\n", Name(step), words.c_str());
    const long field3 = std::atol(Read(fp_, &DAVEZAD::_KR40::get_Resp_3).c_str());
    switch (step) {
      case Step::kAbrirCF:
        receipt_number_ = field3;
        to_pay_ = 0;
        paid_ = 0;
        break;
      case Step::kItem1:
      case Step::kItem2:
        to_pay_ = field3;
        break;
      case Step::kPagoCF:
        paid_ += payment;
        break;
      case Step::kCerrarCF:
      case Step::kCancelaCF:
        receipt_number_ = field3;
        break;
      case Step::kCierreZ:
        break;
    }
    return Sent::kDone;
  }

  // Whether a command that got no answer took effect, from the printer's status.
  Effect TookEffect(Step step, const Status& st) {
    const long document = st[8];
    const bool ours = document == 1 && st[9] == receipt_number_;
    switch (step) {
      case Step::kAbrirCF:
        if (document == 1) {
          receipt_number_ = st[9];
          to_pay_ = st[10];
          paid_ = st[11];
          return Effect::kCarriedOut;
        }
        return document == 0 ? Effect::kNotCarriedOut : Effect::kNotThisSale;
      case Step::kItem1:
      case Step::kItem2:
      case Step::kPagoCF: {
        if (!ours) return Effect::kNotThisSale;
        const bool changed = step == Step::kPagoCF ? st[11] != paid_ : st[10] != to_pay_;
        if (!changed) return Effect::kNotCarriedOut;
        to_pay_ = st[10];
        paid_ = st[11];
        return Effect::kCarriedOut;
      }
      case Step::kCerrarCF:
      case Step::kCancelaCF: {
        // Closed: counted among today's receipts; cancelled: not counted.
        const long counted = receipts_today_ + (step == Step::kCerrarCF ? 1 : 0);
        if (document == 0 && st[7] == counted) {
          receipt_number_ = st[3];
          return Effect::kCarriedOut;
        }
        return ours ? Effect::kNotCarriedOut : Effect::kNotThisSale;
      }
      case Step::kCierreZ:
        if (document != 0) return Effect::kNotThisSale;
        if (st[6] == closings_ + 1) return Effect::kCarriedOut;
        return st[6] == closings_ ? Effect::kNotCarriedOut : Effect::kNotThisSale;
    }
    return Effect::kNotThisSale;
  }

  // Runs one step so that it takes effect exactly once. True when it did; false when it
  // did not, or when nobody knows (unknown() then says so, and the caller stops).
  bool Safely(Step step) {
    if (unknown_) return false;
    for (int attempt = 1; attempt <= kTries; ++attempt) {
      switch (Send(step)) {
        case Sent::kDone:
          return true;
        case Sent::kRefused:
          return false;
        case Sent::kNotSent:
          std::printf("  nothing was sent: sending it again\n");
          continue;
        case Sent::kNoAnswer:
          break;
      }
      Status st;
      if (!StatusAfterError(&st)) return Unknown(step);
      const Effect effect = TookEffect(step, st);
      std::printf("  %s: %s\n", Name(step), Name(effect));
      if (effect == Effect::kCarriedOut) return true;
      if (effect == Effect::kNotThisSale) return false;
      std::printf("  sending it again\n");
    }
    return false;
  }

  DAVEZAD::_KR40* fp_;
  long receipt_number_ = 0;  // the open receipt's number (0: none)
  long to_pay_ = 0;          // its amount to pay, in cents
  long paid_ = 0;            // what is paid of it, in cents
  long receipts_today_ = 0;  // fiscal receipts closed today, read before the receipt
  long closings_ = 0;        // closings in the fiscal memory, read before the closing
  bool unknown_ = false;     // a step's outcome is unknown: nothing more is sent
};

}  // namespace

int main(int argc, char** argv) {
  const short port = static_cast<short>(argc > 1 ? std::atoi(argv[1]) : 1);
  const std::string sale = argc > 2 ? argv[2] : "receipt";
  if (sale != "receipt" && sale != "cancel" && sale != "z") {
    std::printf("Unknown sale %s: receipt, cancel or z.\n", sale.c_str());
    return 1;
  }
  std::setvbuf(stdout, nullptr, _IONBF, 0);  // each line as it happens, into a pipe too
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
  DAVEZAD::_KR40* fp = CreateKR40();
  if (fp == nullptr) {
    CoUninitialize();
    return 2;
  }
  bool done = false;
  bool unknown = false;
  if (FAILED(fp->put_NPuerto(port))) {
    std::printf("NPuerto %d refused\n", port);
  } else {
    std::printf("DAVEZAD.KR40 on COM%d: %s\n", port, sale.c_str());
    Sale s(fp);
    if (s.Begin()) {
      if (sale == "receipt") {
        done = s.Receipt();
      } else if (sale == "cancel") {
        done = s.Cancelled() && s.Receipt();
      } else {
        done = s.Closing();
      }
    }
    unknown = s.unknown();
  }
  fp->Release();
  CoUninitialize();
  return done ? 0 : unknown ? kOutcomeUnknown : 1;
}

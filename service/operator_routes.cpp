#include "service/operator_routes.h"

#include <cstring>
#include <optional>

#include "link/frame.h"
#include "service/amount.h"
#include "service/json_body.h"
#include "service/member_answers.h"
#include "service/plan.h"
#include "service/problem.h"
#include "service/recovery.h"

namespace fiscal::service {

namespace page {
struct EmbeddedFile {
  const char* name;
  const unsigned char* bytes;
  std::size_t size;
};
extern const EmbeddedFile kEmbeddedFiles[];  // operator_page_files.cpp, made by the build
}  // namespace page

namespace {

using nlohmann::json;

// The request's body as a JSON object; none, with the refusal answered, when it is not one
// (`wanted` saying what to send).
std::optional<json> ObjectBody(const HttpRequest& req, const Respond& respond, const char* wanted) {
  std::optional<json> body;
  try {
    body = ParseBody(req.body);
  } catch (const ProblemError& e) {
    respond(Answer::Of(e.problem()));
    return std::nullopt;
  }
  if (req.body.empty() || !body->is_object()) {
    respond(Answer::Of(Problem{400, ProblemType::kMalformedBody, wanted, "/", nullptr}));
    return std::nullopt;
  }
  return body;
}

// The page may run its own script and style and call its own service; nothing else, not
// even an inline script or style, a frame around it or a form's post.
constexpr const char* kPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// A person's name as a settlement keeps it: 1 to 64 characters (UTF-8, which the JSON
// parser checked), not only spaces, and no control character (C0, DEL or C1), so that it
// reads as one value in the journal and the log.
bool IsPersonName(const std::string& name) {
  std::size_t characters = 0;
  bool visible = false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) return false;
    if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) < 0xA0)
      return false;  // U+0080 to U+009F
    if ((c & 0xC0) != 0x80) ++characters;
    if (c != ' ') visible = true;
  }
  return visible && characters <= 64;
}

// The most jobs of a day listed, newest first, beside those in doubt or unfinished.
constexpr std::size_t kListedJobs = 500;

// Ties the path a browser asks for to the embedded file's name and the content type it is sent
// with.
struct PageFile {
  const char* path;
  const char* name;
  const char* type;
};
constexpr PageFile kPageFiles[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/page.css", "page.css", "text/css; charset=utf-8"},
    {"/page.js", "page.js", "text/javascript; charset=utf-8"},
};

// The table has no count: an entry with a null name ends it, and the loop would run past the end
// without one.
const page::EmbeddedFile* Embedded(const char* name) {
  for (const page::EmbeddedFile* f = page::kEmbeddedFiles; f->name != nullptr; ++f)
    if (std::strcmp(f->name, name) == 0) return f;
  return nullptr;
}

Problem NotFound(const std::string& detail) {
  return Problem{404, ProblemType::kNotFound, detail, "", nullptr};
}

// Bad JSON becomes an empty optional instead of an exception. Stored answers then fall back to an
// empty object, while a request body is refused.
std::optional<json> Parsed(const std::string& text) {
  try {
    return json::parse(text);
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// A job as the page lists it: what it was, how it ended and the numbers of its answer.
json Summary(const JobRecord& r) {
  json job{{"job", r.id},
           {"kind", r.kind},
           {"state", JobStateName(r.state)},
           {"received_at", r.received_at}};
  if (r.key) job["key"] = *r.key;
  // An unfinished job has no final answer to read, so it is listed without an end time, status or
  // figures.
  if (!IsFinished(r.state)) return job;
  job["finished_at"] = r.finished_at;
  job["http_status"] = r.http_status;
  const json answer = Parsed(r.response).value_or(json::object());
  // Stored text may be valid JSON and still not an object, such as a bare string; the lookups by
  // name below need an object.
  if (!answer.is_object()) return job;
  for (const char* name : {"number", "total", "detail", "member", "outcome", "settlement"})
    if (answer.contains(name)) job[name] = answer[name];
  // Only the code of the reason is listed, or an empty string when the reason has none.
  if (answer.contains("reason") && answer["reason"].is_object())
    job["reason"] = answer["reason"].value("code", "");
  return job;
}

bool Holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The day's figures of printed receipts and credit notes among `jobs` (newest first),
// counting only the jobs before `before` when it is not 0.
json Totals(const std::vector<JobRecord>& jobs, int decimals, int64_t before) {
  int receipts = 0;
  int credit_notes = 0;
  int in_doubt = 0;
  int64_t receipts_total = 0;
  int64_t credit_notes_total = 0;
  std::string last_receipt;
  // Amounts are summed as integers and written back by AmountText with the same number of
  // decimals, so adding them brings in no floating-point rounding.
  const AmountRule rule{decimals, decimals, 15, true};
  for (const JobRecord& r : jobs) {
    // Ids stand for order here. With before at 40, jobs 39 and lower count, while job 40 and later
    // ones do not.
    if (before != 0 && r.id >= before) continue;
    // Counted ahead of the filter below, so a job in doubt counts whatever its kind.
    if (r.state == JobState::kInDoubt) ++in_doubt;
    if (r.state != JobState::kPrinted || (r.kind != "receipt" && r.kind != "credit_note")) {
      continue;
    }
    const json answer = Parsed(r.response).value_or(json::object());
    // A total that is missing, not a string or not readable gives no value. The document is still
    // counted and adds 0 to the sum.
    const std::optional<int64_t> total =
        answer.is_object() && answer.contains("total") && answer["total"].is_string()
            ? ParseAmount(answer["total"].get<std::string>(), rule)
            : std::nullopt;
    if (r.kind == "receipt") {
      ++receipts;
      receipts_total += total.value_or(0);
      // The jobs come newest first, so the first number found is the latest receipt's, and older
      // receipts do not replace it.
      if (last_receipt.empty() && answer.is_object()) last_receipt = answer.value("number", "");
    } else {
      ++credit_notes;
      credit_notes_total += total.value_or(0);
    }
  }
  json t{{"receipts", receipts},
         {"receipts_total", AmountText(receipts_total, decimals)},
         {"credit_notes", credit_notes},
         {"credit_notes_total", AmountText(credit_notes_total, decimals)},
         {"in_doubt", in_doubt}};
  if (!last_receipt.empty()) t["last_receipt"] = last_receipt;
  return t;
}

// Digits without their leading zeros ("00000012" and "12" are one number).
std::string Number(const std::string& text) {
  const std::size_t first = text.find_first_not_of('0');
  // Text of zeros only becomes "0", but empty text stays empty, so a missing figure does not pass
  // for zero.
  return first == std::string::npos ? (text.empty() ? text : "0") : text.substr(first);
}

// The last X report of the day with the journal's figures up to it and where they differ.
json XReport(const std::vector<JobRecord>& jobs, int decimals) {
  for (const JobRecord& r : jobs) {
    if (r.kind != "x_report" || r.state != JobState::kPrinted) continue;
    const json answer = Parsed(r.response).value_or(json::object());
    if (!answer.is_object()) continue;
    json x{{"job", r.id}, {"key", r.key.value_or("")}, {"at", r.finished_at}};
    for (const char* name : {"receipts", "last_receipt", "total", "next_closing"})
      if (answer.contains(name)) x[name] = answer[name];
    // Only jobs with an id below the report's are summed, so receipts printed after it do not show
    // up as differences.
    const json journal = Totals(jobs, decimals, r.id);
    json differences = json::array();
    const auto compare = [&](const char* figure, const std::string& ours,
                             const std::string& printers) {
      // Leading zeros are stripped on both sides, so padding is no difference: "0012.50" and
      // "12.50" agree, and "0.50" becomes ".50" on either side. A figure the printer did not give
      // is empty and differs even from "0".
      if (Number(ours) != Number(printers)) {
        differences.push_back({{"figure", figure}, {"journal", ours}, {"printer", printers}});
      }
    };
    compare("receipts", std::to_string(journal["receipts"].get<int>()), x.value("receipts", ""));
    compare("total", journal["receipts_total"], x.value("total", ""));
    compare("last_receipt", journal.value("last_receipt", ""), x.value("last_receipt", ""));
    x["journal"] = journal;
    x["differences"] = differences;
    return x;
  }
  return nullptr;
}

// What a person holds against the paper of a receipt in doubt: its items, adjustments
// and payments as the till sent them (the request's body), and the total they come to.
json SentOf(const JobRecord& r, const std::vector<StepRecord>& steps,
            const PrinterConfig& printer) {
  json sent = json::object();
  const std::size_t line = r.request.find('\n');
  const json body = line == std::string::npos ? json::object()
                                              : Parsed(r.request.substr(line + 1)).value_or(json());
  if (body.is_object()) {
    for (const char* name : {"items", "adjustments", "payments", "close"})
      if (body.contains(name)) sent[name] = body[name];
  }
  if (const auto total = TotalAsPlanned(r, steps, printer)) sent["total"] = *total;
  return sent;
}

// Fields without a value are left out, so a step with no outcome recorded can be told from one
// that ended; late_replies is written even at 0.
json StepJson(const StepRecord& s) {
  json step{{"n", s.n}, {"member", s.step.member}, {"params", ParamsJson(s.step.params)}};
  if (s.sequence) step["sequence"] = *s.sequence;
  if (s.outcome) step["outcome"] = *s.outcome;
  if (!s.reply.empty()) step["reply"] = Printable(s.reply);
  if (s.result) step["result"] = *s.result;
  step["late_replies"] = s.late_replies;
  return step;
}

}  // namespace

bool IsOperatorPagePath(const std::string& path) {
  for (const PageFile& f : kPageFiles)
    if (path == f.path) return true;
  return false;
}

void ServeOperatorPage(Router& router) {
  for (const PageFile& f : kPageFiles) {
    const page::EmbeddedFile* file = Embedded(f.name);
    if (file == nullptr) continue;
    Answer page;
    page.content = std::string(reinterpret_cast<const char*>(file->bytes), file->size);
    page.content_type = f.type;
    page.headers = {{"Content-Security-Policy", kPagePolicy},
                    {"X-Content-Type-Options", "nosniff"},
                    {"Referrer-Policy", "no-referrer"},
                    {"Cache-Control", "no-cache"}};
    router.Add(
        "GET", f.path,
        [page](const HttpRequest&, const Params&, const Respond& respond) { respond(page); },
        false);
  }
}

void AddOperatorRoutes(Router& router, Journal& journal, const ServiceConfig& config,
                       std::function<PrinterWorker*(const std::string& printer)> worker_of) {
  const std::string printer = "/v1/printers/{printer}";
  const auto printer_of = [&config](const Params& params) { return config.Printer(params[0]); };
  const auto no_printer = [](const Params& params) {
    return Answer::Of(
        NotFound("no printer \"" + params[0] + "\" is configured (GET /v1/printers lists them)"));
  };
  // The job `number` of the request's printer, if the journal holds it.
  const auto job_of = [&journal](const Params& params) -> std::optional<JobRecord> {
    const std::string& number = params[1];
    if (number.empty() || number.size() > 18 ||
        number.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    std::optional<JobRecord> r = journal.FindById(std::stoll(number));
    if (!r || r->printer != params[0]) return std::nullopt;
    return r;
  };

  router.Add(
      "GET", printer + "/day",
      [&journal, printer_of, no_printer](const HttpRequest& req, const Params& params,
                                         const Respond& respond) {
        const PrinterConfig* p = printer_of(params);
        if (p == nullptr) return respond(no_printer(params));
        const std::vector<JobRecord> jobs = journal.DayJobs(p->id);
        const std::string q = req.Query("q");
        json list = json::array();
        int left_out = 0;
        for (const JobRecord& r : jobs) {
          // A busy day's answer stays small for a page that asks every few seconds: the
          // newest jobs, and every job in doubt or unfinished however old.
          if (list.size() >= kListedJobs && IsFinished(r.state) && r.state != JobState::kInDoubt) {
            ++left_out;
            continue;
          }
          json summary = Summary(r);
          if (!q.empty() && !Holds(summary.value("key", ""), q) &&
              !(summary.contains("number") && summary["number"].is_string() &&
                (Holds(summary["number"], q) || Number(summary["number"]) == Number(q)))) {
            continue;
          }
          if (r.state == JobState::kInDoubt) {
            // What the printer's counters said before the job, to set beside what they say now.
            const std::optional<json> snapshot = journal.SnapshotOf(r.id);
            if (snapshot && snapshot->contains("counters"))
              summary["before"] = (*snapshot)["counters"];
            if (r.kind == "receipt" || r.kind == "credit_note")
              summary["sent"] = SentOf(r, journal.Steps(r.id), *p);
          }
          list.push_back(std::move(summary));
        }
        const int decimals = p->profile.amount_decimals;
        respond(Answer::Json(200, json{{"printer", p->id},
                                       {"jobs", list},
                                       {"jobs_left_out", left_out},
                                       {"totals", Totals(jobs, decimals, 0)},
                                       {"x_report", XReport(jobs, decimals)}}));
      });

  router.Add("GET", printer + "/jobs/{number}",
             [&journal, printer_of, no_printer, job_of](const HttpRequest&, const Params& params,
                                                        const Respond& respond) {
               if (printer_of(params) == nullptr) return respond(no_printer(params));
               const std::optional<JobRecord> r = job_of(params);
               if (!r) return respond(Answer::Of(NotFound("this printer has no such job")));
               json job = Summary(*r);
               job["printer"] = r->printer;
               if (IsFinished(r->state))
                 job["answer"] = Parsed(r->response).value_or(json::object());
               json steps = json::array();
               for (const StepRecord& s : journal.Steps(r->id)) steps.push_back(StepJson(s));
               job["steps"] = steps;
               if (const auto snapshot = journal.SnapshotOf(r->id)) job["snapshot"] = *snapshot;
               respond(Answer::Json(200, job));
             });

  router.Add(
      "POST", printer + "/jobs/{number}/settle",
      [printer_of, no_printer, job_of, worker_of](const HttpRequest& req, const Params& params,
                                                  const Respond& respond) {
        const PrinterConfig* const p = printer_of(params);
        PrinterWorker* const worker = p != nullptr ? worker_of(p->id) : nullptr;
        if (worker == nullptr) return respond(no_printer(params));
        const std::optional<json> body =
            ObjectBody(req, respond, "send {\"decision\": \"printed\", \"by\": NAME}");
        if (!body) return;
        const auto refuse = [&respond](const std::string& field, const std::string& detail) {
          respond(Answer::Of(Problem{422, ProblemType::kInvalidField, detail, field, nullptr}));
        };
        for (const auto& [name, value] : body->items()) {
          (void)value;
          if (name != "decision" && name != "by" && name != "number" && name != "total")
            return refuse("/" + name, "is not a member of this request");
        }
        const json decision = body->value("decision", json());
        if (decision != "printed" && decision != "not_printed")
          return refuse("/decision", "is \"printed\" or \"not_printed\"");
        // Who decided: the journal keeps the name the person gives with the decision.
        const json by = body->value("by", json());
        if (!by.is_string() || !IsPersonName(by.get<std::string>())) {
          return refuse("/by",
                        "the name of the person who looked at the paper: 1 to 64 characters, "
                        "no control characters");
        }
        const std::optional<JobRecord> r = job_of(params);
        if (!r) return respond(Answer::Of(NotFound("this printer has no such job")));
        PersonDecision person;
        person.printed = decision == "printed";
        person.by = by.get<std::string>();
        person.peer = req.peer;
        // A receipt printed has its number, the one on the paper; its total is worked
        // out from what was sent, or read from the paper where the service cannot.
        const bool numbered = person.printed && (r->kind == "receipt" || r->kind == "credit_note");
        if (body->contains("number")) {
          if (!numbered)
            return refuse("/number", "goes only with a receipt or credit note printed");
          const json& number = body->at("number");
          if (!number.is_string() || number.get<std::string>().empty() ||
              number.get<std::string>().size() > 8 ||
              number.get<std::string>().find_first_not_of("0123456789") != std::string::npos)
            return refuse("/number", "the number printed on the receipt: 1 to 8 digits");
          person.number = number.get<std::string>();
        } else if (numbered) {
          return refuse("/number", "the number printed on the receipt: 1 to 8 digits");
        }
        if (body->contains("total")) {
          if (!numbered) return refuse("/total", "goes only with a receipt or credit note printed");
          const json& total = body->at("total");
          const AmountRule rule{p->profile.amount_decimals, p->profile.amount_decimals, 13, false};
          if (!total.is_string() || !ParseAmount(total.get<std::string>(), rule))
            return refuse("/total", "the total printed on the receipt, a decimal string");
          person.total = total.get<std::string>();
        }
        worker->SettleByPerson(r->id, std::move(person),
                               [respond](JobOutcome outcome) { respond(Answer::Of(outcome)); });
      });

  // A person's word that the printer behind the port is another one: once they saw that
  // it is (a printer swapped, its memory wiped), the service prints on it again.
  router.Add("POST", printer + "/identity/confirm",
             [printer_of, no_printer, worker_of](const HttpRequest& req, const Params& params,
                                                 const Respond& respond) {
               const PrinterConfig* const p = printer_of(params);
               PrinterWorker* const worker = p != nullptr ? worker_of(p->id) : nullptr;
               if (worker == nullptr) return respond(no_printer(params));
               const std::optional<json> body = ObjectBody(req, respond, "send {\"by\": NAME}");
               if (!body) return;
               for (const auto& [name, value] : body->items()) {
                 (void)value;
                 if (name != "by") {
                   return respond(
                       Answer::Of(Problem{422, ProblemType::kInvalidField,
                                          "is not a member of this request", "/" + name, nullptr}));
                 }
               }
               const json by = body->value("by", json());
               if (!by.is_string() || !IsPersonName(by.get<std::string>())) {
                 return respond(Answer::Of(
                     Problem{422, ProblemType::kInvalidField,
                             "the name of the person who saw that the printer is another one: 1 "
                             "to 64 characters, no control characters",
                             "/by", nullptr}));
               }
               worker->ConfirmChange(
                   Settlement{UtcNow(), by.get<std::string>(), req.peer},
                   [respond](JobOutcome outcome) { respond(Answer::Of(outcome)); });
             });
}

}  // namespace fiscal::service

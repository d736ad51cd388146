#pragma once
// The operator's page and what it reads and does: a page served by the service itself
// (service/page/, built into the program) for the people who keep a store's tills
// running, and the routes behind it.
//
//   GET /                                         the page (its style and script beside it)
//   GET /v1/printers/{printer}/day?q=TEXT          the keyed jobs since the last daily
//       closing (q: those whose key or receipt number holds TEXT), the day's totals from
//       the journal, and the last X report's figures beside the journal's up to it
//   GET /v1/printers/{printer}/jobs/{number}       one job with its steps and snapshot
//   POST /v1/printers/{printer}/jobs/{number}/settle   {"decision": "printed" |
//       "not_printed", "by": NAME, "number": the receipt's number on the paper}: a
//       person's decision on a job in doubt (service/recovery.h), journaled with who made
//       it, its time and the address it came from
//
// The page holds no data: it and its files are served without a token, under a strict
// Content-Security-Policy (nothing but its own script, style and API). What it shows it
// fetches from the API under the API's rules (the token the operator types in, the
// origin it is served from).
#include <functional>
#include <string>

#include "service/config.h"
#include "service/journal.h"
#include "service/printer_worker.h"
#include "service/router.h"

namespace fiscal::service {

// Serves the page's files through `router` (outside the API's list of routes).
void ServeOperatorPage(Router& router);

// Adds the routes the page reads and acts with to `router`; a settlement goes to the
// worker of the job's printer (`worker_of`).
void AddOperatorRoutes(Router& router, Journal& journal, const ServiceConfig& config,
                       std::function<PrinterWorker*(const std::string& printer)> worker_of);

// True for the paths of the page's own files, which hold no data.
bool IsOperatorPagePath(const std::string& path);

}  // namespace fiscal::service

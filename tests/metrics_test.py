#!/usr/bin/python3
"""fiscald's /metrics read as a scraper reads it: parsed by prometheus_client's parser
(Debian's python3-prometheus-client), across a printed receipt, a condition set and
cleared on the virtual printer (fiscal-sim on a pty), and a receipt left in doubt by an
unanswered item; the answers of 500 or more by type, the service's own faults listed
at 0 from the start.

    tests/metrics_test.py FISCALD FISCAL_SIM SOURCE_DIR [--wine LOADER --com-link LINK]

With --wine, FISCALD is fiscald.exe, run by LOADER (wine64) in the Wine prefix of the
environment, where COM1 is mapped to LINK (tests/wine/test_fiscald_metrics.sh): the
printer's pty is linked there, and fiscald.exe serves COM1.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile

from prometheus_client.parser import text_string_to_metric_families

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import service_client  # noqa: E402

fiscald, fiscal_sim, root = sys.argv[1], sys.argv[2], sys.argv[3]
wine = sys.argv[sys.argv.index("--wine") + 1] if "--wine" in sys.argv else None
wine_link = sys.argv[sys.argv.index("--com-link") + 1] if wine else None
work = tempfile.mkdtemp(prefix="metrics-test-")
control = os.path.join(work, "printer.conditions")
programs = []


def start(command):
    """Starts a program that says "ready ..." on its first line once it serves."""
    errors = os.path.join(work, os.path.basename(command[0]) + ".err")
    with open(errors, "w") as err:
        program = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=err, text=True)
    programs.append(program)
    ready = program.stdout.readline().strip()
    if not ready.startswith("ready "):
        fail("%s said %r: %s" % (command[0], ready, open(errors).read()))
    return ready[len("ready "):]


def fail(what):
    print("FAIL:", what, file=sys.stderr)
    sys.exit(1)


try:
    # The virtual printer on a pty: its third item request is carried out and never
    # answered (the second receipt's first item).
    pty = start([fiscal_sim, "--fiscal", "--state", os.path.join(work, "printer.state"),
                 "--roll", os.path.join(work, "paper-roll.txt"), "--control", control,
                 "--unanswered", "B,3", "--log", os.path.join(work, "printer.log")]
                + (["--link", wine_link] if wine else []))
    with open(os.path.join(work, "fiscald.json"), "w") as f:
        json.dump({"listen": "127.0.0.1:0", "journal": os.path.join(work, "journal.db"),
                   "printers": [{"id": "till", "port": "COM1" if wine else pty,
                                 "class": "KR40"}]}, f)
    url = start(([wine] if wine else []) + [fiscald, "--config", os.path.join(work, "fiscald.json")])
    if not url.startswith("http://127.0.0.1:"):
        fail("fiscald listens at " + url)

    def call(method, path, body=None, key=None):
        return service_client.call(url, method, path, body, key)

    def metrics():
        status, headers, text = call("GET", "/metrics")
        if status != 200 or not headers["Content-Type"].startswith("text/plain; version=0.0.4"):
            fail("GET /metrics: %s %s" % (status, headers["Content-Type"]))
        families = {f.name: f for f in text_string_to_metric_families(text)}
        samples = {}
        for family in families.values():
            for s in family.samples:
                samples[(s.name, tuple(sorted(s.labels.items())))] = s.value
        return families, samples

    def value(samples, name, **labels):
        key = (name, tuple(sorted(labels.items())))
        if key not in samples:
            fail("no sample %s%s" % (name, labels))
        return samples[key]

    def conditions(text):
        with open(control, "w") as f:
            f.write(text)

    receipt = json.load(open(os.path.join(root, "samples/service/receipt.json")))
    status, _, body = call("POST", "/v1/printers/till/receipts", receipt, "m-1")
    if status != 200:
        fail("the first receipt: %s %s" % (status, body))

    families, samples = metrics()
    expected_types = {
        "fiscald_jobs": "gauge",
        "fiscald_jobs_waiting": "gauge",
        "fiscald_exchanges": "counter",  # fiscald_exchanges_total
        "fiscald_exchange_duration_seconds": "histogram",
        "fiscald_printer_condition": "gauge",
        "fiscald_printer_last_answer_timestamp_seconds": "gauge",
        "fiscald_journal_bytes": "gauge",
        "fiscald_http_server_errors": "counter",  # fiscald_http_server_errors_total
    }
    for name, kind in expected_types.items():
        if name not in families or families[name].type != kind:
            fail("%s is not a %s: %s" % (name, kind, sorted(families)))
    # Every family is described in docs/service.md.
    doc = open(os.path.join(root, "docs/service.md")).read()
    for family in families.values():
        shown = family.name + ("_total" if family.type == "counter" else "")
        if "`%s`" % shown not in doc:
            fail("docs/service.md does not describe %s" % shown)

    if value(samples, "fiscald_jobs", printer="till", state="printed") != 1:
        fail("one job printed")
    for state in ("queued", "printing", "refused", "voided", "not_sent", "in_doubt"):
        if value(samples, "fiscald_jobs", printer="till", state=state) != 0:
            fail("no job %s" % state)
    answered = value(samples, "fiscald_exchanges_total", printer="till", outcome="answered")
    # The status before the job, the receipt's commands: open, two items, a comment, the
    # subtotal, the payment (which closes it).
    if answered < 6:
        fail("answered exchanges: %s" % answered)
    if value(samples, "fiscald_exchanges_total", printer="till", outcome="no-answer") != 0:
        fail("no exchange unanswered yet")
    count = value(samples, "fiscald_exchange_duration_seconds_count", printer="till")
    if count != answered:
        fail("%s exchanges timed, %s answered" % (count, answered))
    if value(samples, "fiscald_exchange_duration_seconds_bucket", printer="till", le="+Inf") != count:
        fail("the +Inf bucket is not the count")
    if value(samples, "fiscald_exchange_duration_seconds_sum", printer="till") <= 0:
        fail("exchanges took no time")
    if value(samples, "fiscald_printer_condition", printer="till", condition="paper_out") != 0:
        fail("paper out before it ran out")
    if value(samples, "fiscald_printer_last_answer_timestamp_seconds", printer="till") <= 0:
        fail("no last answer")
    if value(samples, "fiscald_journal_bytes") <= 0:
        fail("an empty journal")
    for cause in ("journal-failed", "internal"):
        if value(samples, "fiscald_http_server_errors_total", type=cause) != 0:
            fail("answers of 500 %s before any" % cause)

    # A condition shows from the printer's next answer on, and goes with it.
    conditions("paper-out\n")
    status, _, body = call("GET", "/v1/printers/till/status?fresh=true")
    if status != 200 or not json.loads(body)["conditions"]["paper_out"]:
        fail("status with the paper out: %s %s" % (status, body))
    _, samples = metrics()
    if value(samples, "fiscald_printer_condition", printer="till", condition="paper_out") != 1:
        fail("the paper out is not shown")
    conditions("")
    call("GET", "/v1/printers/till/status?fresh=true")
    _, samples = metrics()
    if value(samples, "fiscald_printer_condition", printer="till", condition="paper_out") != 0:
        fail("the paper out is still shown")

    # The second receipt's first item is carried out and not answered: in doubt, after
    # the link's whole wait, with its receipt left open.
    status, _, body = call("POST", "/v1/printers/till/receipts", receipt, "m-2")
    if status != 502:
        fail("the second receipt: %s %s" % (status, body))
    call("GET", "/v1/printers/till/status")
    _, samples = metrics()
    if value(samples, "fiscald_jobs", printer="till", state="in_doubt") != 1:
        fail("no job in doubt")
    if value(samples, "fiscald_exchanges_total", printer="till", outcome="no-answer") != 1:
        fail("the unanswered item is not counted")
    longest = (value(samples, "fiscald_exchange_duration_seconds_bucket", printer="till", le="+Inf")
               - value(samples, "fiscald_exchange_duration_seconds_bucket", printer="till", le="5"))
    if longest != 1:
        fail("the unanswered exchange is not in a bucket over 5 s")
    if value(samples, "fiscald_printer_condition", printer="till", condition="document_open") != 1:
        fail("the receipt left open is not shown")
    print("metrics: parsed, counted, timed and documented")
finally:
    for program in reversed(programs):
        if wine and program.args[0] == wine:
            program.send_signal(signal.SIGINT)  # Wine's Ctrl+C: fiscald.exe stops well
        else:
            program.terminate()
        program.wait(timeout=60)
    shutil.rmtree(work, ignore_errors=True)

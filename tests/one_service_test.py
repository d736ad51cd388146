#!/usr/bin/python3
"""One service a journal, as a shop's box meets it: a second fiscald started on the same
configuration while the first's receipt is part-way (waiting for paper on the virtual
printer) exits at once with 1 and one line naming the first's process id and address,
never says ready and leaves the first's receipt alone, which prints once the paper is
back; then the first is killed (SIGKILL) and the next fiscald takes its lock over, says
so, and answers the first's key from the journal.

    tests/one_service_test.py FISCALD FISCAL_SIM
"""
import json
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import service_client  # noqa: E402

GIVE_UP = 120  # seconds after which a wait is a hang

fiscald, fiscal_sim = sys.argv[1], sys.argv[2]
work = tempfile.mkdtemp(prefix="one-service-test-")
programs = []


def fail(what):
    print("FAIL:", what, file=sys.stderr)
    sys.exit(1)


class Follower:
    """A program's stream, line by line, kept and waited on."""

    def __init__(self, stream):
        self.lines = []
        self.ended = False
        self.changed = threading.Condition()
        self.thread = threading.Thread(target=self.copy, args=(stream,), daemon=True)
        self.thread.start()

    def copy(self, stream):
        for raw in stream:
            with self.changed:
                self.lines.append(raw.decode("latin-1").rstrip("\n"))
                self.changed.notify_all()
        with self.changed:
            self.ended = True
            self.changed.notify_all()

    def wait(self, text):
        """The first line holding `text`, once it came; None when the stream ended first."""
        def found():
            return next((line for line in self.lines if text in line), None)
        with self.changed:
            self.changed.wait_for(lambda: found() is not None or self.ended, GIVE_UP)
            return found()


def run(command):
    program = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               env=dict(os.environ, FISCAL_LOCK_DIR=work))
    programs.append(program)
    return program, Follower(program.stdout), Follower(program.stderr)


def service():
    """fiscald on the shop's configuration, once it said it is ready: it, its log, its URL."""
    program, out, err = run([fiscald, "--config", config])
    ready = out.wait("ready ")
    if ready is None:
        fail("fiscald did not start: %s" % err.lines)
    return program, err, ready[len("ready "):]


def conditions(text):
    with open(control + ".new", "w") as f:
        f.write(text)
    os.replace(control + ".new", control)


def call(url, method, path, body=None, key=None):
    status, _, text = service_client.call(url, method, path, body, key, GIVE_UP)
    return status, json.loads(text)


try:
    control = os.path.join(work, "printer.conditions")
    roll = os.path.join(work, "paper-roll.txt")
    journal = os.path.join(work, "journal.db")
    # The virtual printer holds after the first item until its conditions change.
    printer, printer_log, _ = run([
        fiscal_sim, "--fiscal", "--state", os.path.join(work, "printer.state"), "--roll", roll,
        "--control", control, "--link", os.path.join(work, "printer.pty"), "--hold-after", "B,1"])
    if printer_log.wait("ready ") is None:
        fail("fiscal-sim did not start")
    config = os.path.join(work, "fiscald.json")
    with open(config, "w") as f:
        json.dump({"listen": "127.0.0.1:0", "journal": journal,
                   "printers": [{"id": "till", "port": os.path.join(work, "printer.pty"),
                                 "class": "KR40"}]}, f)
    first, first_log, url = service()

    receipt = {"items": [{"text": "Bread", "quantity": "2", "unit_price": "1.25",
                          "rate": "16.00"},
                         {"text": "Milk", "unit_price": "0.99", "rate": "8.00"}],
               "payments": [{"amount": "10.00"}]}
    answers = {}
    till = threading.Thread(target=lambda: answers.update(
        first=call(url, "POST", "/v1/printers/till/receipts", receipt, "till1-000001")))
    till.start()
    printer_log.wait("holding")
    conditions("paper-out\n")
    if first_log.wait("waiting_for_printer reason=paper_out") is None:
        fail("the receipt never waited for the paper: %s" % first_log.lines)

    # The second service, on the same configuration, while the first's receipt waits.
    second, second_out, second_err = run([fiscald, "--config", config])
    code = second.wait(timeout=GIVE_UP)
    second_out.thread.join()
    second_err.thread.join()
    if code != 1:
        fail("the second fiscald ended with %s" % code)
    if second_out.lines:
        fail("the second fiscald said %r" % second_out.lines)
    expected = "error journal %s is in use by fiscald process %d listening on %s (lock %s.lock)" % (
        journal, first.pid, url, os.path.realpath(journal))
    if len(second_err.lines) != 1 or not second_err.lines[0].endswith(expected):
        fail("the second fiscald's log: %r, not one line ending %r" % (second_err.lines, expected))

    status, job = call(url, "GET", "/v1/jobs/till1-000001")
    if (status, job.get("state")) != (200, "waiting_for_printer"):
        fail("the first's receipt after the second fiscald: %s %s" % (status, job))
    conditions("")
    till.join(GIVE_UP)
    status, answer = answers.get("first", (None, None))
    if status != 200 or answer.get("state") != "printed":
        fail("the first's receipt: %s %s" % (status, answer))
    status, again = call(url, "POST", "/v1/printers/till/receipts", receipt, "till1-000002")
    if status != 200 or int(again["number"]) != int(answer["number"]) + 1:
        fail("the next receipt: %s %s after number %s" % (status, again, answer["number"]))
    if open(roll, encoding="latin-1").read().count("FACTURA N.") != 2:
        fail("the paper does not hold two receipts")
    db = sqlite3.connect(journal)  # read while the service runs, as a person would
    states = db.execute("SELECT state, count(*) FROM jobs WHERE key IS NOT NULL "
                        "GROUP BY state").fetchall()
    db.close()
    if states != [("printed", 2)]:
        fail("the journal's jobs: %r" % states)

    # The first killed: the next one takes its lock over and says so.
    first.send_signal(signal.SIGKILL)
    first.wait(timeout=GIVE_UP)
    third, third_log, url = service()
    if third_log.wait("the journal's last service, process %d, ended without a stop" %
                      first.pid) is None:
        fail("no word of the lock taken over: %s" % third_log.lines)
    with open(journal + ".lock") as f:
        if f.read() != "%d\n%s\n" % (third.pid, url):
            fail("the lock does not name the service holding it")
    status, replayed = call(url, "POST", "/v1/printers/till/receipts", receipt, "till1-000001")
    if status != 200 or replayed["number"] != answer["number"]:
        fail("the first's key after the takeover: %s %s" % (status, replayed))
    third.send_signal(signal.SIGTERM)
    if third.wait(timeout=GIVE_UP) != 0:
        fail("fiscald did not stop cleanly")
    if os.path.getsize(journal + ".lock") != 0:
        fail("a clean stop left the lock naming a process")
    print("one service a journal: the second refused naming the first, the lock taken over")
finally:
    for p in programs:
        if p.poll() is None:
            p.kill()
            p.wait()
    shutil.rmtree(work, ignore_errors=True)

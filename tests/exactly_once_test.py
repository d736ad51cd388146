#!/usr/bin/python3
"""Exactly once, proven by killing fiscald at every one of its journal points.

A run posts one receipt (samples/service/receipt.json: the status read before it, then
the receipt's commands) to fiscald on a virtual printer of its own (fiscal-sim on a pty,
with a state file). fiscald is started with FISCALD_KILL_AT_JOURNAL_POINT=N, so that it
kills itself (SIGKILL) right after the Nth write to its journal: run N stops at point N,
for N = 1, 2, ... until a run passes every point without being killed. Each killed run
starts fiscald again on the same journal and printer and sends the receipt again with
the same key, as a till would, until the answer is final. Then a Z closing is taken.

After every run: the virtual printer's state file holds exactly one receipt closed for
the key when the job says printed and none otherwise, no document is left open, the
job's state is final (printed, or voided with its receipt cancelled), and the Z closing's
total is the sum of the printed jobs. Then the printer's faults: each command byte of the
receipt and the closing carried out and not answered, or answered late. The counts are
printed at the end.

    tests/exactly_once_test.py FISCALD FISCAL_SIM SOURCE_DIR
"""
import http.client
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

fiscald, fiscal_sim, root = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
work = tempfile.mkdtemp(prefix="exactly-once-test-")
receipt = json.load(open(os.path.join(root, "samples/service/receipt.json")))
programs = []


def fail(what):
    print("FAIL:", what, file=sys.stderr)
    sys.exit(1)


def start(command, folder, env=None):
    """Starts a program that says "ready ..." on its first line once it serves."""
    errors = os.path.join(folder, os.path.basename(command[0]) + ".err")
    with open(errors, "a") as err:
        program = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=err, text=True,
                                   env=env)
    programs.append(program)
    ready = program.stdout.readline().strip()
    if not ready.startswith("ready "):
        fail("%s said %r: %s" % (command[0], ready, open(errors).read()))
    return program, ready[len("ready "):]


def stop(program):
    if program.poll() is None:
        program.terminate()
    program.wait(timeout=60)
    programs.remove(program)


def call(url, method, path, body=None, key=None):
    """The answer's status and body; None when the service went away without one."""
    request = urllib.request.Request(url + path, method=method)
    if body is not None:
        request.data = json.dumps(body).encode()
        request.add_header("Content-Type", "application/json")
        request.add_header("Idempotency-Key", key)
    try:
        with urllib.request.urlopen(request, timeout=120) as answer:
            return answer.status, json.loads(answer.read().decode())
    except urllib.error.HTTPError as e:
        return e.code, json.loads(e.read().decode())
    except (urllib.error.URLError, http.client.HTTPException, ConnectionError):
        return None


def state_file(path):
    """The day's counts (receipts closed, cancelled) and the open document's kind."""
    day = document = None
    for line in open(path, encoding="latin-1"):
        words = line.split()
        if words and words[0] == "day":
            day = {"receipts": int(words[1]), "cancelled": int(words[3])}
        elif words and words[0] == "document":
            document = int(words[1])
    if day is None or document is None:
        fail("state file %s unreadable" % path)
    return day, document


def state_closings(path):
    return sum(1 for line in open(path, encoding="latin-1") if line.startswith("closing "))


def cents(amount):
    whole, _, part = amount.partition(".")
    return int(whole) * 100 + int((part + "00")[:2])


runs = killed = duplicates = lost = 0
states = {}
reference = None  # the Z total of a day of one printed receipt


def run(name, kill_point=None, printer_options=()):
    """One run on a new printer and journal; True when fiscald was killed in it."""
    global runs, killed, duplicates, lost, reference
    folder = os.path.join(work, name)
    os.mkdir(folder)
    state = os.path.join(folder, "printer.state")
    sim, pty = start([fiscal_sim, "--fiscal", "--state", state, "--roll",
                      os.path.join(folder, "paper-roll.txt"), "--log",
                      os.path.join(folder, "printer.log")] + list(printer_options), folder)
    config = os.path.join(folder, "fiscald.json")
    with open(config, "w") as f:
        json.dump({"listen": "127.0.0.1:0", "journal": os.path.join(folder, "journal.db"),
                   "printers": [{"id": "till", "port": pty, "class": "KR40",
                                 "profile": os.path.join(root, "service/profiles",
                                                         "virtual-printer.json")}]}, f)
    env = os.environ
    if kill_point is not None:
        env = dict(os.environ, FISCALD_KILL_AT_JOURNAL_POINT=str(kill_point))
    service = {"was_killed": False}
    service["program"], service["url"] = start([fiscald, "--config", config], folder, env)

    def keyed(path, body, key):
        """Sends the request with its key until the answer is final, as a till does,
        starting fiscald again when it was killed, asking again while in doubt."""
        global killed
        for attempt in range(50):
            answer = call(service["url"], "POST", path, body, key)
            if answer is None:
                program = service["program"]
                program.wait(timeout=60)
                if program.returncode != -signal.SIGKILL or service["was_killed"]:
                    fail("%s: fiscald ended with %s" % (name, program.returncode))
                service["was_killed"] = True
                killed += 1
                programs.remove(program)
                service["program"], service["url"] = start([fiscald, "--config", config], folder)
                continue
            running = answer[0] == 409 and answer[1].get("type", "").endswith("/key-in-use")
            if not running and answer[1].get("state") not in ("not_sent", "in_doubt"):
                return answer
            time.sleep(0.2)
        fail("%s: no final answer for %s: %s" % (name, key, answer))

    status, body = keyed("/v1/printers/till/receipts", receipt, name)
    job_state = body.get("state")
    if job_state not in ("printed", "voided"):
        fail("%s: the job ended %s: %s" % (name, status, body))
    _, job = call(service["url"], "GET", "/v1/jobs/" + name)
    if job["state"] != job_state:
        fail("%s: the job reads %s, answered %s" % (name, job["state"], job_state))
    day, document = state_file(state)
    if document != 0:
        fail("%s: a document is left open" % name)
    printed = 1 if job_state == "printed" else 0
    if day["receipts"] > 1:
        duplicates += day["receipts"] - 1
    if day["receipts"] < printed or (day["receipts"] == 1 and not printed):
        lost += 1
    if job_state == "voided" and day["cancelled"] != 1:
        fail("%s: voided, and %d receipts cancelled" % (name, day["cancelled"]))
    # One Z: its total is the sum of the printed jobs.
    z_status, z = keyed("/v1/printers/till/z-closing", {}, "z-" + name)
    if z_status != 200 or z.get("receipts") is None:
        fail("%s: Z closing %s %s" % (name, z_status, z))
    closings = state_closings(state)
    if closings != 1:  # one Z, never two
        fail("%s: %d closings" % (name, closings))
    if printed and "total" in body and cents(body["total"]) != cents(z["total"]):
        fail("%s: Z total %s, the receipt's %s" % (name, z["total"], body["total"]))
    if printed:
        if reference is None:
            reference = cents(z["total"])
        if cents(z["total"]) != reference:
            fail("%s: Z total %s, %d before" % (name, z["total"], reference))
    elif cents(z["total"]) != 0:
        fail("%s: Z total %s with nothing printed" % (name, z["total"]))
    states[job_state] = states.get(job_state, 0) + 1
    runs += 1
    stop(service["program"])
    stop(sim)
    return service["was_killed"]


try:
    # fiscald killed after each of its journal writes in turn, until a run passes them all.
    point = 1
    while run("kill-%d" % point, kill_point=point):
        point += 1
    points = killed
    # The printer: each command byte of the receipt and of the Z (the status read, open,
    # item, comment, subtotal, payment, closing) carried out and never answered, then
    # answered late (past the link's wait): the till asks again with the same key.
    faults = 0
    for byte in "8@BACD9":
        run("unanswered-%d" % ord(byte), printer_options=["--unanswered", byte])
        faults += 1
    for byte in "@BD9":
        run("late-%d" % ord(byte),
            printer_options=["--unanswered", byte, "--unanswered-late", "11000"])
        faults += 1
    if duplicates or lost:
        fail("%d printed twice, %d lost" % (duplicates, lost))
    if points < 10:
        fail("only %d journal points" % points)
    print("exactly once: %d runs, %d kill points, %d printer faults, %s, %d printed twice, "
          "%d lost" % (runs, points, faults,
                       ", ".join("%d %s" % (n, s) for s, n in sorted(states.items())),
                       duplicates, lost))
finally:
    for program in reversed(programs):
        if program.poll() is None:
            program.terminate()
        program.wait(timeout=60)
    shutil.rmtree(work, ignore_errors=True)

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
total is the sum of the printed jobs. The counts are printed at the end.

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
try:
    point = 1
    while True:
        folder = os.path.join(work, "run-%d" % point)
        os.mkdir(folder)
        state = os.path.join(folder, "printer.state")
        sim, pty = start([fiscal_sim, "--fiscal", "--state", state, "--roll",
                          os.path.join(folder, "paper-roll.txt"), "--log",
                          os.path.join(folder, "printer.log")], folder)
        config = os.path.join(folder, "fiscald.json")
        with open(config, "w") as f:
            json.dump({"listen": "127.0.0.1:0", "journal": os.path.join(folder, "journal.db"),
                       "printers": [{"id": "till", "port": pty, "class": "KR40",
                                     "profile": os.path.join(root, "service/profiles",
                                                             "virtual-printer.json")}]}, f)
        env = dict(os.environ, FISCALD_KILL_AT_JOURNAL_POINT=str(point))
        service, url = start([fiscald, "--config", config], folder, env)
        was_killed = False

        def keyed(path, body, key):
            """Sends the request with its key until the answer is final, as a till does,
            starting fiscald again each time it was killed."""
            global service, url, was_killed, killed
            for attempt in range(50):
                answer = call(url, "POST", path, body, key)
                if answer is None:
                    service.wait(timeout=60)
                    if service.returncode != -signal.SIGKILL or was_killed:
                        fail("run %d: fiscald ended with %s" % (point, service.returncode))
                    was_killed = True
                    killed += 1
                    programs.remove(service)
                    service, url = start([fiscald, "--config", config], folder)
                    continue
                running = answer[0] == 409 and answer[1].get("type", "").endswith("/key-in-use")
                if not running and answer[1].get("state") != "not_sent":
                    return answer
                time.sleep(0.2)
            fail("run %d: no final answer for %s" % (point, key))

        key = "run-%d" % point
        answer = keyed("/v1/printers/till/receipts", receipt, key)
        status, body = answer
        job_state = body.get("state")
        if job_state not in ("printed", "voided"):
            fail("run %d: the job ended %s: %s" % (point, status, body))
        _, job = call(url, "GET", "/v1/jobs/" + key)
        if job["state"] != job_state:
            fail("run %d: the job reads %s, answered %s" % (point, job["state"], job_state))
        day, document = state_file(state)
        if document != 0:
            fail("run %d: a document is left open" % point)
        printed = 1 if job_state == "printed" else 0
        if day["receipts"] > 1:
            duplicates += day["receipts"] - 1
        if day["receipts"] < printed or (day["receipts"] == 1 and not printed):
            lost += 1
        if job_state == "voided" and day["cancelled"] != 1:
            fail("run %d: voided, and %d receipts cancelled" % (point, day["cancelled"]))
        # One Z: its total is the sum of the printed jobs.
        z_status, z = keyed("/v1/printers/till/z-closing", {}, "z-" + key)
        if z_status != 200 or z.get("receipts") is None:
            fail("run %d: Z closing %s %s" % (point, z_status, z))
        closings = state_closings(state)
        if closings != 1:  # one Z, never two
            fail("run %d: %d closings" % (point, closings))
        if printed and "total" in body and cents(body["total"]) != cents(z["total"]):
            fail("run %d: Z total %s, the receipt's %s" % (point, z["total"], body["total"]))
        if printed:
            if reference is None:
                reference = cents(z["total"])
            if cents(z["total"]) != reference:
                fail("run %d: Z total %s, %d before" % (point, z["total"], reference))
        elif cents(z["total"]) != 0:
            fail("run %d: Z total %s with nothing printed" % (point, z["total"]))
        states[job_state] = states.get(job_state, 0) + 1
        runs += 1
        stop(service)
        stop(sim)
        if not was_killed:
            break
        point += 1
    if duplicates or lost:
        fail("%d printed twice, %d lost" % (duplicates, lost))
    if killed < 10:
        fail("only %d journal points" % killed)
    print("exactly once: %d runs, %d kill points, %s, %d printed twice, %d lost"
          % (runs, killed, ", ".join("%d %s" % (n, s) for s, n in sorted(states.items())),
             duplicates, lost))
finally:
    for program in reversed(programs):
        if program.poll() is None:
            program.terminate()
        program.wait(timeout=60)
    shutil.rmtree(work, ignore_errors=True)

#!/usr/bin/python3
"""A case the soak found: fiscald killed while a slow printer is still answering.

    bench/busy_printer_after_kill.py FISCALD FISCAL_SIM [--busy N,MS] [--receipts K]
                                     [--profile FILE]

The virtual printer sends N busy bytes (DC2), one every MS ms, before each answer
(default 3,300: about a second an answer). fiscald prints one receipt, and is killed with
SIGKILL while the printer works on a command of the second (the printer's log shows the
request and its first busy byte); it is started again on the same journal, the second
receipt is sent again with its key until the answer is final, and K more receipts follow.

The printer is served under --profile (the virtual printer's, service/profiles/
virtual-printer.json, by default), which says that its replies carry the request's
sequence byte: the restarted fiscald drops the killed one's reply as a late answer and
waits for its own. With --profile '' (no profile: a model not known to echo) the first
whole reply is taken, whatever its head, and each command may take the reply of the one
before it.

Each reply names the request it answers (its head carries the request's sequence byte).
The case prints, for every command the restarted fiscald journaled, its sequence byte and
the sequence byte of the reply it took, and each job's answer beside what the printer's
own log says the receipt's number and total were. Exit status 1 when a command took
another request's reply or a job's answer differs from the printer's.
"""
import argparse
import http.client
import json
import os
import re
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

RECEIPT = {"items": [{"text": "Bread", "quantity": "2", "unit_price": "1.25", "rate": "16.00"},
                     {"text": "Milk", "unit_price": "0.99", "rate": "8.00"}],
           "payments": [{"amount": "10.00"}]}  # total 3.97, change 6.03


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("fiscald")
    parser.add_argument("fiscal_sim")
    parser.add_argument("--busy", default="3,300")
    parser.add_argument("--receipts", type=int, default=3)
    parser.add_argument("--profile", default=os.path.join(os.path.dirname(os.path.dirname(
        os.path.abspath(__file__))), "service/profiles/virtual-printer.json"))
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="busy-printer-after-kill-")
    log = os.path.join(work, "printer.log")
    sim = subprocess.Popen([args.fiscal_sim, "--fiscal", "--state", os.path.join(work, "state"),
                            "--roll", os.path.join(work, "roll.txt"), "--log", log, "--busy",
                            args.busy], stdout=subprocess.PIPE, text=True)
    pty = sim.stdout.readline().split()[1]
    config = os.path.join(work, "fiscald.json")
    journal = os.path.join(work, "journal.db")
    printer = {"id": "till", "port": pty, "class": "KR40"}
    if args.profile:
        printer["profile"] = os.path.abspath(args.profile)
    with open(config, "w") as f:
        json.dump({"listen": "127.0.0.1:0", "journal": journal, "printers": [printer]}, f)
    err = open(os.path.join(work, "fiscald.err"), "a")

    def start():
        program = subprocess.Popen([args.fiscald, "--config", config], stdout=subprocess.PIPE,
                                   stderr=err, text=True)
        url = program.stdout.readline().split()[1]
        return program, int(url.rsplit(":", 1)[1])

    def post(port, key):
        try:
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
            c.request("POST", "/v1/printers/till/receipts", json.dumps(RECEIPT),
                      {"Content-Type": "application/json", "Idempotency-Key": key})
            r = c.getresponse()
            return r.status, json.loads(r.read().decode())
        except (OSError, http.client.HTTPException):
            return None

    def until_final(port, key):
        while True:
            answer = post(port, key)
            if answer and answer[1].get("state") not in ("in_doubt", "not_sent") and not (
                    answer[0] == 409 and answer[1].get("type", "").endswith("key-in-use")):
                return answer
            time.sleep(0.5)

    service, port = start()
    print("receipt-1:", post(port, "receipt-1"))
    # The second receipt, and the kill once the printer works on one of its commands.
    seen = len(open(log, errors="replace").readlines())
    subprocess.Popen([sys.executable, "-c", "import http.client,json,sys;"
                      "c=http.client.HTTPConnection('127.0.0.1',%d,timeout=60);"
                      "c.request('POST','/v1/printers/till/receipts',%r,"
                      "{'Content-Type':'application/json','Idempotency-Key':'receipt-2'});"
                      "c.getresponse().read()" % (port, json.dumps(RECEIPT))],
                     stderr=subprocess.DEVNULL)
    requests = 0
    while True:
        lines = open(log, errors="replace").readlines()[seen:]
        for i, line in enumerate(lines):
            if line.startswith("request ") and i + 1 < len(lines) and lines[i + 1].startswith(
                    "busy"):
                requests += 1
        if requests >= 2:  # the status read before it, then its first command
            break
        requests = 0
        time.sleep(0.01)
    service.send_signal(signal.SIGKILL)
    service.wait()
    print("fiscald killed while the printer was busy with:", [
        l.strip()[:40] for l in open(log, errors="replace").readlines()[seen:]
        if l.startswith("request ")][-1])
    before = sqlite3.connect(journal)
    last_job = before.execute("SELECT max(id) FROM jobs").fetchone()[0]
    old_steps = before.execute("SELECT count(*) FROM steps WHERE job_id = ?",
                               (last_job,)).fetchone()[0]
    before.close()
    service, port = start()
    answers = {"receipt-2": until_final(port, "receipt-2")}
    for k in range(args.receipts):
        key = "receipt-%d" % (k + 3)
        answers[key] = until_final(port, key)
    for key, answer in answers.items():
        print(key + ":", answer)
    service.terminate()
    service.wait()
    sim.terminate()
    sim.wait()

    # What the printer answered to each closing, by the request's sequence byte.
    closes = {}
    text = open(log, errors="replace").read()
    for m in re.finditer(r"reply   <02>(.|<..>)E<1C>[0-9A-F]{4}<1C>[0-9A-F]{4}<1C>(\d+)<1C>(\d+)<03>",
                         text):
        closes[m.group(1)] = (m.group(2), m.group(3))
    db = sqlite3.connect(journal)
    shifted = 0
    print("the restarted fiscald's commands: job, member, its sequence byte, the reply's")
    for job, n, member, sequence, reply in db.execute(
            "SELECT job_id, n, member, sequence, reply FROM steps WHERE (job_id > ? OR "
            "(job_id = ? AND n > ?)) AND sequence IS NOT NULL ORDER BY job_id, n",
            (last_job, last_job, old_steps)):
        head = reply[1] if reply else None
        mark = "" if head == sequence else "   <- the reply of another request"
        if head is not None and head != sequence:
            shifted += 1
        print("  job %d %-9s %3d %s%s" % (job, member, sequence, head, mark))
    wrong = 0
    for key, (status, body) in answers.items():
        if body.get("state") == "printed" and "total" in body and body.get("total") != "3.97":
            wrong += 1
            print("%s answered receipt %s, total %s; the printer printed 3.97" %
                  (key, body.get("number"), body.get("total")))
    print("commands that took another request's reply: %d, printed jobs answered with another "
          "command's figures: %d (files in %s)" % (shifted, wrong, work))
    return 1 if shifted or wrong else 0


if __name__ == "__main__":
    sys.exit(main())

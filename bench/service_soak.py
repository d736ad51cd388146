#!/usr/bin/python3
"""service_soak: receipts from many tills through fiscald while everything fails at random.

    bench/service_soak.py FISCALD FISCAL_SIM [--receipts N] [--clients C] [--printers P]
                          [--seed S] [--kill-every A,B] [--fault-every A,B]
                          [--late-share X] [--wait-for-printer S] [--outlast-share X]
                          [--refused-pause S] [--work DIR] [--keep]

C clients (8) post N receipts (10,000) across P virtual printers (2): one fiscal-sim
process each on a pty (under a fixed link, so that it can be stopped and started again on
the same state file), one fiscald serving them all from a --config file. Each client
behaves as a till: every receipt has an Idempotency-Key of its own; on in_doubt, not_sent,
409 key-in-use, a refused connection or a connection dropped it sends the same request
with the same key again until the answer is final; refused and voided are recorded and
it goes on with its next receipt (after --refused-pause seconds, 1, when refused).

Meanwhile, at random points (every A to B receipts finished on that printer, then a
random moment), each printer gets a fault: a command byte carried out and never
answered, or answered 10.5 to 15 s late (--late-share of the faults); busy bytes, answers
cut in pieces, garbage around the answers or answers late by up to 0.8 s, for 2 to 10 s;
every answer cut short, or none sent, for a few seconds; the printer restarted, or gone for a
few seconds and back; paper out, cover open, a mechanical error or paper low switched on
through its --control file and off again (a receipt part-way waits for paper out and
cover open to clear, up to --wait-for-printer seconds, the service's
wait_for_printer_seconds: --outlast-share of them last longer, and the receipt caught
by one is voided). Every A to B receipts finished in all, fiscald
is killed with SIGKILL at a random moment and started again on the same journal, at
times (--point-share) so that it kills itself after a random number of its journal writes
(FISCALD_KILL_AT_JOURNAL_POINT, which only fiscald-faults, the tests' build, heeds: it is
the FISCALD to give). timeline.txt in the work folder says what was done when.

At the end the faults are taken away, the state of every key is read back from the
service, and a Z closing is taken on each printer. The invariants, from the printers' own
records: for each key exactly one fiscal receipt closed on the printer's paper (the
receipt carries the key as the customer's name, and its number is the one the job gave)
when the job says printed, none otherwise; the receipts closed in each printer's state
file equal the printed jobs; no document left open; each Z total equal to the sum of the
totals of the printed jobs (computed here from the items, as the printer rounds). It
prints the receipts by how they ended, the faults by kind, the kills, duplicates and lost
receipts, fiscald's resident memory, open descriptors and the journal's size per receipt
at the start and at the end, and the wall time. The exit status is 0 only when every
invariant held.

The seed makes the receipts, the keys and the plan of faults (kinds, parameters, the
points at which they come) the same in every run; the interleaving of the clients and
the moments the faults hit are the machine's.
"""
import argparse
import collections
import http.client
import json
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "support"))
import service_client  # noqa: E402

PRINTER_BYTES = "8@BACDE"  # status, open, item, comment, subtotal, payment, close
RATES = {"16.00": 1600, "8.00": 800, "12.00": 1200, "0.00": 0}
ITEM_TEXTS = ["Bread", "Milk", "Coffee 500 g", "Apples", "Rice 1 kg", "Soap", "Eggs x12",
              "Tea", "Butter", "Salt", "Cheese", "Juice 1 l"]
QUANTITIES = {"1": 1000, "2": 2000, "3": 3000, "0.5": 500, "1.25": 1250, "0.333": 333}


def half_away(numerator, denominator):
    """numerator / denominator rounded half away from zero (both >= 0)."""
    return (2 * numerator + denominator) // (2 * denominator)


def money(cents):
    return "%d.%02d" % (cents // 100, cents % 100)


def cents_of(amount):
    whole, _, part = amount.partition(".")
    return int(whole) * 100 + int((part + "00")[:2])


def make_receipt(rng, key):
    """A receipt's body and its total in cents, as the printer adds it up."""
    items, bases, exempt = [], {}, 0
    for _ in range(rng.randint(1, 4)):
        quantity = rng.choice(list(QUANTITIES))
        price = rng.randint(10, 2500)
        rate = rng.choice(list(RATES))
        item = {"text": rng.choice(ITEM_TEXTS), "unit_price": money(price), "rate": rate}
        if quantity != "1":
            item["quantity"] = quantity
        items.append(item)
        amount = half_away(QUANTITIES[quantity] * price, 1000)
        if RATES[rate] == 0:
            exempt += amount
        else:
            bases[rate] = bases.get(rate, 0) + amount
        if rng.random() < 0.15:
            items.append({"comment": "soak %s" % key[-5:]})
    total = exempt + sum(b + half_away(b * RATES[r], 10000) for r, b in bases.items())
    body = {"customer": {"name": key}, "items": items}
    if rng.random() < 0.3:
        body["subtotal"] = True
    body["payments"] = [{"amount": money((total // 100 + rng.randint(1, 5)) * 100)}]
    return body, total


class Soak:
    def __init__(self, args):
        self.args = args
        self.rng = random.Random(args.seed)
        self.lock = threading.Lock()
        self.failures = []
        self.work = args.work or tempfile.mkdtemp(prefix="service-soak-")
        os.makedirs(self.work, exist_ok=True)
        # What was done when: the printers' options, the faults, the kills.
        self.timeline = open(os.path.join(self.work, "timeline.txt"), "a")
        self.printers = ["p%d" % (i + 1) for i in range(args.printers)]
        self.sims = {}
        self.finished = 0
        self.finished_on = collections.Counter()
        self.results = {}  # key -> (printer, state, answer)
        self.plans = {}  # key -> (printer, body, total)
        self.faults = collections.Counter()
        self.kills = collections.Counter()
        self.retries = collections.Counter()
        self.stop_faults = threading.Event()
        self.service = None
        self.killed = set()  # the pids of the fiscald processes this soak killed
        self.service_ready = threading.Event()
        self.samples = []
        self.clients_done = threading.Event()

    # --- processes -----------------------------------------------------------------

    def fail(self, what):
        with self.lock:
            self.failures.append(what)
        print("FAIL:", what, file=sys.stderr, flush=True)

    def start_sim(self, printer, options=()):
        folder = os.path.join(self.work, printer)
        with self.lock:
            self.timeline.write("%.3f %s fiscal-sim %s\n" % (time.time(), printer, " ".join(options)))
            self.timeline.flush()
        command = [self.args.fiscal_sim, "--fiscal", "--state", os.path.join(folder, "printer.state"),
                   "--roll", os.path.join(folder, "paper-roll.txt"), "--log",
                   os.path.join(folder, "printer.log"), "--control",
                   os.path.join(folder, "printer.conditions"), "--link",
                   os.path.join(folder, "printer.pty")] + list(options)
        with open(os.path.join(folder, "fiscal-sim.err"), "a") as err:
            sim = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=err, text=True)
        ready = sim.stdout.readline()
        if not ready.startswith("ready "):
            raise RuntimeError("fiscal-sim %s said %r" % (printer, ready))
        self.sims[printer] = sim

    def stop_sim(self, printer):
        sim = self.sims.pop(printer)
        sim.terminate()
        sim.wait(timeout=120)
        if sim.returncode != 0:
            self.fail("fiscal-sim %s ended with %s" % (printer, sim.returncode))

    def start_service(self, kill_point=None):
        env = dict(os.environ)
        env.pop("FISCALD_KILL_AT_JOURNAL_POINT", None)
        if kill_point is not None:
            env["FISCALD_KILL_AT_JOURNAL_POINT"] = str(kill_point)
        with open(os.path.join(self.work, "fiscald.err"), "a") as err:
            for _ in range(50):
                program = subprocess.Popen([self.args.fiscald, "--config", self.config],
                                           stdout=subprocess.PIPE, stderr=err, text=True, env=env)
                ready = program.stdout.readline().strip()
                if ready.startswith("ready "):
                    break
                program.wait()  # the port still held by the killed one: again
                time.sleep(0.2)
            else:
                raise RuntimeError("fiscald does not start: %r" % ready)
        self.service = program
        self.service_started = time.time()
        self.service_ready.set()

    def supervise(self):
        """Starts fiscald again whenever it was killed; any other end is a failure."""
        while True:
            program = self.service
            program.wait()
            if self.service is not program:
                return
            if program.returncode != -signal.SIGKILL:
                if program.returncode != 0 or not self.clients_done.is_set():
                    self.fail("fiscald ended with %s" % program.returncode)
                return
            self.service_ready.clear()
            if program.pid not in self.killed and not self.stop_faults.is_set():
                with self.lock:
                    self.kills["at a journal point"] += 1
                    self.timeline.write("%.3f fiscald %d killed itself at its journal point\n" %
                                        (time.time(), program.pid))
            if self.stop_faults.is_set():
                self.start_service()
                continue
            kill_point = self.pending_kill_point
            self.pending_kill_point = None
            self.start_service(kill_point)

    # --- the tills -----------------------------------------------------------------

    def post(self, path, body, key, timeout=300):
        """(status, answer) or None when no answer came (refused, dropped, timed out)."""
        try:
            connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
            try:
                connection.request("POST", path, json.dumps(body),
                                   {"Content-Type": "application/json", "Idempotency-Key": key})
                answer = connection.getresponse()
                text = answer.read().decode()
            finally:
                connection.close()
        except (OSError, http.client.HTTPException):
            return None
        self.held_to_the_description("POST", path, answer, text)
        try:
            return answer.status, json.loads(text)
        except ValueError:
            return answer.status, {"unparsed": text}

    def held_to_the_description(self, method, path, answer, text):
        """Every answer is one docs/openapi.json describes (tests/support/service_client.py)."""
        why = service_client.mismatch(method, path.split("?")[0], answer.status,
                                      dict(answer.getheaders()), text)
        if why:
            self.fail("%s %s answered %d, which docs/openapi.json does not describe: %s"
                      % (method, path, answer.status, why))

    def get(self, path):
        for _ in range(600):
            try:
                connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)
                try:
                    connection.request("GET", path)
                    answer = connection.getresponse()
                    text = answer.read().decode()
                    self.held_to_the_description("GET", path, answer, text)
                    return answer.status, json.loads(text)
                finally:
                    connection.close()
            except (OSError, http.client.HTTPException):
                time.sleep(0.2)
        raise RuntimeError("GET %s: no answer" % path)

    def keyed(self, path, body, key, patience):
        """Sends the request with its key until the answer is final, as a till does.
        (status, answer), or None when it stayed in doubt or running past `patience`
        seconds of the printer's time."""
        started = time.time()
        while True:
            answer = self.post(path, body, key)
            if answer is None:
                with self.lock:
                    self.retries["no answer"] += 1
                time.sleep(0.2)
                continue
            status, reply = answer
            state = reply.get("state")
            running = status == 409 and reply.get("type", "").endswith("/key-in-use")
            if running:
                what = "running"
            elif state in ("not_sent", "in_doubt"):
                what = state
            else:
                return answer
            with self.lock:
                self.retries[what] += 1
            if time.time() - started > patience:
                return None
            time.sleep(0.5 if what != "running" else 1.0)

    def client(self, number):
        rng = random.Random("%s-client-%d" % (self.args.seed, number))
        count = self.args.receipts // self.args.clients + (
            1 if number < self.args.receipts % self.args.clients else 0)
        for i in range(count):
            key = "soak%s-c%d-%05d" % (self.args.seed, number, i)
            printer = rng.choice(self.printers)
            body, total = make_receipt(rng, key)
            with self.lock:
                self.plans[key] = (printer, body, total)
            answer = self.keyed("/v1/printers/%s/receipts" % printer, body, key,
                                self.args.patience)
            if answer is None:
                state, reply = "stuck", {}
            else:
                status, reply = answer
                state = reply.get("state")
                if state not in ("printed", "voided", "refused"):
                    self.fail("%s: answered %s %s" % (key, status, reply))
                    state = "unexpected"
                if state == "printed" and "total" in reply and cents_of(reply["total"]) != total:
                    self.fail("%s: total %s, %s expected" % (key, reply["total"], money(total)))
            with self.lock:
                self.results[key] = (printer, state, reply)
                self.finished += 1
                self.finished_on[printer] += 1
            if state == "refused":
                # The cashier reads why (paper out, cover open, a document open) before
                # the next receipt: a printer in a fault is not flooded with refusals.
                time.sleep(self.args.refused_pause)

    # --- the faults ----------------------------------------------------------------

    def wait_finished(self, target, printer=None):
        """Waits until `target` receipts finished (on `printer`); False when stopping."""
        while not self.stop_faults.is_set():
            with self.lock:
                done = self.finished_on[printer] if printer else self.finished
            if done >= target:
                return True
            self.stop_faults.wait(0.05)
        return False

    def printer_faults(self, printer, rng):
        folder = os.path.join(self.work, printer)
        conditions = os.path.join(folder, "printer.conditions")
        low, high = self.args.fault_every
        target = 0
        kinds = [("unanswered", 14), ("late", 0), ("busy", 6), ("split", 6), ("noise", 6),
                 ("delay", 6), ("truncated", 6), ("silent", 6), ("restart", 8), ("vanish", 8),
                 ("paper-out", 10), ("cover-open", 6), ("mechanical-error", 4), ("paper-low", 4)]
        others = sum(w for _, w in kinds)
        share = self.args.late_share
        kinds[1] = ("late", others * share / (1 - share) if share < 1 else 1)
        names, weights = [k for k, _ in kinds], [w for _, w in kinds]
        while True:
            target += rng.randint(low, high)
            moment = rng.uniform(0, 0.5)
            kind = rng.choices(names, weights)[0]
            if not self.wait_finished(target, printer):
                break
            time.sleep(moment)
            with self.lock:
                self.faults[kind] += 1
                self.timeline.write("%.3f %s %s finished=%d\n" % (
                    time.time(), printer, kind, self.finished_on[printer]))
                self.timeline.flush()
            if kind in ("unanswered", "late"):
                option = ["--unanswered", "%s,%d" % (rng.choice(PRINTER_BYTES), rng.randint(1, 3))]
                if kind == "late":
                    option += ["--unanswered-late", str(rng.randint(10500, 15000))]
                self.restart_sim(printer, option)
            elif kind in ("busy", "split", "noise", "delay"):
                option = {
                    "busy": ["--busy", "%d,%d" % (rng.randint(1, 3), rng.randint(50, 150))],
                    "split": ["--split", "1,%d,%d" % (rng.randint(2, 8), rng.randint(9, 20)),
                              "--split-pause", str(rng.randint(5, 60))],
                    "noise": ["--before", rng.choice(["xx", "<00><15>", "<06>"]), "--after",
                              rng.choice(["zz", "<15>", "<00><00>"])],
                    "delay": ["--delay", str(rng.randint(100, 800))],
                }[kind]
                self.restart_sim(printer, option)
                time.sleep(rng.uniform(2, 10))
                self.restart_sim(printer)
            elif kind in ("truncated", "silent"):
                option = ["--truncate", str(rng.randint(1, 12))] if kind == "truncated" else [
                    "--silent"]
                self.restart_sim(printer, option)
                time.sleep(rng.uniform(1, 5))
                self.restart_sim(printer)
            elif kind == "restart":
                self.restart_sim(printer)
            elif kind == "vanish":
                self.stop_sim(printer)
                time.sleep(rng.uniform(0.5, 5))
                self.start_sim(printer)
            else:
                # Paper out and cover open hold a receipt part-way until they clear: most
                # clear within its wait, some outlast it (the receipt is then voided).
                lasting = rng.uniform(0.5, 8)
                if kind == "paper-low":
                    lasting = rng.uniform(0.5, 20)
                elif kind in ("paper-out", "cover-open") and rng.random() < self.args.outlast_share:
                    lasting = self.args.wait_for_printer + rng.uniform(2, 10)
                with open(conditions, "w") as f:
                    f.write(kind + "\n")
                with self.lock:
                    self.timeline.write("%.3f %s %s for %.1f s\n" % (time.time(), printer, kind,
                                                                      lasting))
                    self.timeline.flush()
                time.sleep(lasting)
                with open(conditions, "w") as f:
                    f.write("")
        with open(conditions, "w") as f:
            f.write("")

    def restart_sim(self, printer, options=()):
        self.stop_sim(printer)
        self.start_sim(printer, options)

    def killer(self, rng):
        low, high = self.args.kill_every
        target = 0
        while True:
            target += rng.randint(low, high)
            moment = rng.uniform(0, 1.5)
            at_point = rng.random() < self.args.point_share
            point = rng.randint(1, 400)
            if not self.wait_finished(target):
                return
            if at_point:
                # The next fiscald kills itself after `point` journal writes.
                self.pending_kill_point = point
            time.sleep(moment)
            with self.lock:
                self.kills["at a random moment"] += 1
            self.service_ready.wait()
            program = self.service
            with self.lock:
                self.timeline.write("%.3f fiscald %d %s\n" % (
                    time.time(), program.pid,
                    "kill at journal point %d" % point if at_point else "SIGKILL"))
                self.timeline.flush()
            if program.poll() is None:
                self.killed.add(program.pid)
                program.send_signal(signal.SIGKILL)
            # Wait for the restart before the next plan.
            while self.service is program and not self.stop_faults.is_set():
                time.sleep(0.05)

    # --- figures -------------------------------------------------------------------

    def journal_bytes(self, suffixes=("", "-wal", "-shm")):
        total = 0
        for suffix in suffixes:
            try:
                total += os.path.getsize(self.journal + suffix)
            except OSError:
                pass
        return total

    def measure(self):
        program = self.service
        try:
            with open("/proc/%d/status" % program.pid) as f:
                rss = next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
            fds = len(os.listdir("/proc/%d/fd" % program.pid))
        except (OSError, StopIteration):
            return None
        with self.lock:
            finished = self.finished
        return {"pid": program.pid, "rss_kib": rss, "fds": fds, "journal": self.journal_bytes(),
                "database": self.journal_bytes(("",)),
                "finished": finished, "uptime": time.time() - self.service_started}

    def sampler(self):
        while not self.clients_done.wait(2):
            sample = self.measure()
            if sample:
                self.samples.append(sample)

    # --- the run -------------------------------------------------------------------

    def run(self):
        args = self.args
        started = time.time()
        for printer in self.printers:
            os.makedirs(os.path.join(self.work, printer), exist_ok=True)
            self.start_sim(printer)
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        self.journal = os.path.join(self.work, "journal.db")
        self.config = os.path.join(self.work, "fiscald.json")
        profile = os.path.join(args.source, "service/profiles/virtual-printer.json")
        with open(self.config, "w") as f:
            json.dump({"listen": "127.0.0.1:%d" % self.port, "journal": self.journal,
                       "wait_for_printer_seconds": args.wait_for_printer,
                       "printers": [{"id": p, "port": os.path.join(self.work, p, "printer.pty"),
                                     "class": "KR40", "profile": profile}
                                    for p in self.printers]}, f, indent=1)
        self.pending_kill_point = None
        self.start_service()
        print("soak: %d receipts, %d clients, %d printers, seed %s, in %s" %
              (args.receipts, args.clients, args.printers, args.seed, self.work), flush=True)
        first = self.measure()
        threads = [threading.Thread(target=self.supervise, daemon=True),
                   threading.Thread(target=self.sampler, daemon=True)]
        faulters = [threading.Thread(target=self.printer_faults,
                                     args=(p, random.Random("%s-faults-%s" % (args.seed, p))))
                    for p in self.printers]
        faulters.append(threading.Thread(target=self.killer,
                                         args=(random.Random("%s-kills" % args.seed),)))
        clients = [threading.Thread(target=self.client, args=(c,)) for c in range(args.clients)]
        for t in threads + faulters + clients:
            t.start()
        last_report = time.time()
        while any(t.is_alive() for t in clients):
            time.sleep(1)
            if time.time() - last_report >= 60:
                last_report = time.time()
                with self.lock:
                    print("soak: %d finished after %.0f s, %s, kills %d" %
                          (self.finished, time.time() - started,
                           ", ".join("%s %d" % kv for kv in sorted(self.faults.items())),
                           sum(self.kills.values())), flush=True)
        clients_time = time.time() - started
        last = self.measure()  # the fiscald that served the last receipts
        # The faults are taken away: clean printers, a fiscald that lives on.
        self.stop_faults.set()
        for t in faulters:
            t.join()
        # A fiscald started to kill itself at a journal point is replaced (not counted).
        self.service_ready.wait()
        program = self.service
        self.killed.add(program.pid)
        program.send_signal(signal.SIGKILL)
        while self.service is program:
            time.sleep(0.05)
        self.service_ready.wait()
        for printer in self.printers:
            self.restart_sim(printer)
        self.clients_done.set()
        self.check(first, last)
        self.service.terminate()
        self.service.wait(timeout=120)
        for printer in list(self.sims):
            self.stop_sim(printer)
        wall = time.time() - started
        print("wall time: %.0f s (clients %.0f s)" % (wall, clients_time))
        if self.failures:
            print("FAILED: %d: %s" % (len(self.failures), "; ".join(self.failures[:20])))
            print("files kept in", self.work)
            return 1
        if not args.keep and not args.work:
            shutil.rmtree(self.work, ignore_errors=True)
        return 0

    # --- the invariants -------------------------------------------------------------

    def read_state(self, printer):
        path = os.path.join(self.work, printer, "printer.state")
        day, document, closings = None, None, []
        for line in open(path, encoding="latin-1"):
            words = line.split()
            if not words:
                continue
            if words[0] == "day":
                day = [int(w) for w in words[1:]]
            elif words[0] == "document":
                document = int(words[1])
            elif words[0] == "closing":
                closings.append([int(w) for w in words[1:]])
        return day, document, closings

    @staticmethod
    def day_total(day):
        # receipts credit_notes cancelled non_fiscal first last opened, then the sales:
        # exempt, base and tax of each of three rates.
        return sum(day[7:14])

    def read_roll(self, printer):
        """{key: [(number, 'closed' | 'cancelled'), ...]} from the paper, and receipts
        closed for no key."""
        path = os.path.join(self.work, printer, "paper-roll.txt")
        found, strays = collections.defaultdict(list), 0
        number = key = None
        cancelled = False
        head = re.compile(r"^FACTURA {2,}N\. (\d{8})$")
        foot = re.compile(r"^FACTURA N\. +(\d{8})$")
        for line in open(path, encoding="utf-8", errors="replace"):
            line = line.rstrip("\n")
            m = head.match(line)
            if m:
                number, key, cancelled = int(m.group(1)), None, False
                continue
            if number is None:
                continue
            if line.startswith("RAZON SOCIAL: ") and key is None:
                key = line[len("RAZON SOCIAL: "):].strip()
            elif "DOCUMENTO CANCELADO" in line:
                cancelled = True
            else:
                m = foot.match(line)
                if m:
                    if int(m.group(1)) != number:
                        self.fail("%s: receipt %d ends as %s" % (printer, number, m.group(1)))
                    if key is None and not cancelled:
                        strays += 1
                    elif key is not None:
                        found[key].append((number, "cancelled" if cancelled else "closed"))
                    number = None
        return found, strays

    def check(self, first, last):
        args = self.args
        # What the service says of every key, after all its restarts.
        rolls = {p: self.read_roll(p)[0] for p in self.printers}
        self.gave_up = collections.Counter()
        for key, (printer, state, reply) in sorted(self.results.items()):
            status, job = self.get("/v1/jobs/" + key)
            if state == "stuck":
                # The till gave up. The service's last word on it, and what is still in
                # doubt settled as its operator would: by the paper, a receipt closed
                # under the key printed, none not printed.
                now = job.get("state")
                if now == "in_doubt":
                    closed = [n for n, how in rolls[printer].get(key, []) if how == "closed"]
                    decision = "printed" if closed else "not_printed"
                    # A receipt printed is settled with its number, as the paper shows it.
                    settlement = {"decision": decision, "by": "service_soak"}
                    if closed:
                        settlement["number"] = "%08d" % closed[0]
                    answer = None
                    for _ in range(100):
                        answer = self.post("/v1/printers/%s/jobs/%s/settle" % (printer, job["job"]),
                                           settlement, "soak-settle-%s" % key)
                        if answer is not None:
                            break
                        time.sleep(0.2)
                    if answer is None or answer[0] != 200:
                        self.fail("%s: settling it %s answered %s" % (key, decision, answer))
                        self.results[key] = (printer, "stuck:in_doubt", reply)
                        continue
                    now = answer[1].get("state")
                    self.gave_up["in doubt, settled by the paper: " + decision] += 1
                    reply = answer[1]
                else:
                    self.gave_up["%s after the till gave up" % now] += 1
                    reply = job.get("answer") or {}
                self.results[key] = (printer, now, reply)
                continue
            if status != 200 or job.get("state") != state:
                self.fail("%s: the job reads %s %s, answered %s" %
                          (key, status, job.get("state"), state))
        states = collections.Counter(s for _, s, _ in self.results.values())
        before_z = {p: self.read_state(p) for p in self.printers}
        duplicates = lost = phantoms = 0
        zs = {}
        for printer in self.printers:
            day, document, closings = before_z[printer]
            printed = {k: r for k, (p, s, r) in self.results.items()
                       if p == printer and s == "printed"}
            if document != 0:
                self.fail("%s: a document is left open (%d)" % (printer, document))
            if day[0] != len(printed):
                self.fail("%s: %d receipts closed in the state file, %d jobs printed" %
                          (printer, day[0], len(printed)))
            roll, strays = self.read_roll(printer)
            phantoms += strays
            for key, (p, state, reply) in self.results.items():
                if p != printer:
                    continue
                closed = [n for n, how in roll.get(key, []) if how == "closed"]
                if state == "printed":
                    if not closed:
                        lost += 1
                        self.fail("%s: printed, and no receipt on %s's paper" % (key, printer))
                    elif len(closed) > 1:
                        duplicates += len(closed) - 1
                        self.fail("%s: printed %d times: %s" % (key, len(closed), closed))
                    elif "number" in reply and int(reply["number"]) != closed[0]:
                        self.fail("%s: the job says receipt %s, the paper %d" %
                                  (key, reply["number"], closed[0]))
                elif state.startswith("stuck"):
                    if len(closed) > 1:
                        duplicates += len(closed) - 1
                        self.fail("%s: in doubt and printed %d times" % (key, len(closed)))
                elif closed:
                    duplicates += len(closed)
                    self.fail("%s: %s, and %d receipts on the paper" % (key, state, len(closed)))
            closed_on_roll = sum(1 for v in roll.values() for _, how in v if how == "closed")
            if closed_on_roll != day[0]:
                self.fail("%s: %d receipts closed on the paper, %d in the state file" %
                          (printer, closed_on_roll, day[0]))
            # The day's closing: one Z, its total the sum of the printed jobs.
            z_key = "soak%s-z-%s" % (args.seed, printer)
            answer = self.keyed("/v1/printers/%s/z-closing" % printer, {}, z_key, 600)
            if answer is None or answer[0] != 200:
                self.fail("%s: the Z closing answered %s" % (printer, answer))
                continue
            z = answer[1]
            expected = sum(self.plans[k][2] for k in printed)
            _, _, closings = self.read_state(printer)
            if len(closings) != 1:
                self.fail("%s: %d closings in the fiscal memory" % (printer, len(closings)))
            memory_total = self.day_total(closings[-1][5:]) if closings else None
            if cents_of(z.get("total", "0")) != expected or memory_total != expected:
                self.fail("%s: Z total %s (fiscal memory %s), the printed jobs %s" %
                          (printer, z.get("total"), memory_total, money(expected)))
            if int(z.get("receipts", -1)) != len(printed):
                self.fail("%s: the Z counts %s receipts, %d printed" %
                          (printer, z.get("receipts"), len(printed)))
            zs[printer] = (z.get("total"), money(expected), len(printed))

        fired = collections.Counter()
        for printer in self.printers:
            for line in open(os.path.join(self.work, printer, "printer.log"), errors="replace"):
                if "carried out, not answered" in line:
                    fired["unanswered"] += 1
                elif "carried out, answering late" in line:
                    fired["late"] += 1
        print("receipts: %d (%s)" % (len(self.results), ", ".join(
            "%d %s" % (n, s) for s, n in sorted(states.items()))))
        print("left in doubt past the till's patience (%d s): %d%s" % (
            args.patience, sum(self.gave_up.values()), "".join(
                ", %d %s" % (n, s) for s, n in sorted(self.gave_up.items()))))
        reasons = collections.Counter()
        for _, s, r in self.results.values():
            if s in ("refused", "voided"):
                why = (r.get("reason") or {}).get("code")
                if why is None:
                    why = "after a fault" if r.get("settled") else "-"
                reasons["%s %s" % (s, why)] += 1
        print("refused and voided by reason: %s" % ", ".join(
            "%d %s" % (n, s) for s, n in sorted(reasons.items())))
        print("faults injected: %d (%s); commands carried out and not answered: %d, answered "
              "late: %d" % (sum(self.faults.values()), ", ".join(
                  "%s %d" % kv for kv in sorted(self.faults.items())), fired["unanswered"],
                  fired["late"]))
        print("service kills: %d (%s)" % (sum(self.kills.values()), ", ".join(
            "%s %d" % kv for kv in sorted(self.kills.items()))))
        print("till retries: %s" % ", ".join("%s %d" % kv for kv in sorted(self.retries.items())))
        for printer, (z_total, expected, n) in sorted(zs.items()):
            print("%s: Z total %s, the %d printed jobs %s" % (printer, z_total, n, expected))
        print("duplicates: %d, lost: %d, receipts closed for no key: %d" %
              (duplicates, lost, phantoms))
        start = next((s for s in self.samples if s["finished"] >= max(50, args.receipts // 100)),
                     first)
        for name, s in (("start", start), ("end", last)):
            if s is None:
                continue
            per = s["journal"] / max(1, s["finished"])
            print("fiscald at the %s (%d receipts finished; pid %d, up %.0f s): VmRSS %d KiB, "
                  "%d open descriptors, journal %d bytes with its log (%.0f a receipt), its "
                  "database %d (%.0f a receipt)" %
                  (name, s["finished"], s["pid"], s["uptime"], s["rss_kib"], s["fds"],
                   s["journal"], per, s["database"], s["database"] / max(1, s["finished"])))
        if self.samples:
            print("fiscald over the run: VmRSS at most %d KiB, at most %d descriptors" %
                  (max(s["rss_kib"] for s in self.samples), max(s["fds"] for s in self.samples)))
        if duplicates or lost or phantoms:
            self.fail("%d printed twice, %d lost, %d for no key" % (duplicates, lost, phantoms))


def pair(text):
    low, _, high = text.partition(",")
    return int(low), int(high or low)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("fiscald")
    parser.add_argument("fiscal_sim")
    parser.add_argument("--source", default=os.path.dirname(os.path.dirname(
        os.path.abspath(__file__))), help="the source tree (for the printer's profile)")
    parser.add_argument("--receipts", type=int, default=10000)
    parser.add_argument("--clients", type=int, default=8)
    parser.add_argument("--printers", type=int, default=2)
    parser.add_argument("--seed", default=None)
    parser.add_argument("--kill-every", type=pair, default=(150, 450),
                        help="receipts finished between two kills of fiscald: A,B")
    parser.add_argument("--point-share", type=float, default=0.3,
                        help="share of the kills made at a journal point")
    parser.add_argument("--fault-every", type=pair, default=(40, 120),
                        help="receipts finished on a printer between two of its faults: A,B")
    parser.add_argument("--late-share", type=float, default=0.08,
                        help="share of the printer's faults that are late answers")
    parser.add_argument("--wait-for-printer", type=int, default=20,
                        help="the service's wait_for_printer_seconds")
    parser.add_argument("--outlast-share", type=float, default=0.25,
                        help="share of paper out and cover open that outlast that wait")
    parser.add_argument("--refused-pause", type=float, default=1.0,
                        help="seconds a till waits after a refusal before its next receipt")
    parser.add_argument("--patience", type=float, default=180,
                        help="seconds a till asks again for a job in doubt before it gives up")
    parser.add_argument("--work", help="the folder for the printers' files and the journal")
    parser.add_argument("--keep", action="store_true", help="keep the files")
    args = parser.parse_args()
    if args.seed is None:
        args.seed = str(random.SystemRandom().randint(1, 999999))
    soak = Soak(args)
    try:
        return soak.run()
    finally:
        for sim in soak.sims.values():
            if sim.poll() is None:
                sim.terminate()
        if soak.service is not None and soak.service.poll() is None:
            soak.service.kill()


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""The receipt service against the line's own speed: fiscald on loopback in front of
`fiscal-sim --fiscal --baud 9600` on a pty, every figure beside what it is held to.

    bench/service_line_bench.py FISCALD FISCAL_SIM FISCAL [--figures abcde] [--baud 9600]
                                [--receipts 50] [--pollers 50] [--label TEXT] [--keep]

The receipt is two items and one payment (that of bench/service_bench): open, item, item,
payment, close, five commands of its own. The line's figures come from the printer's log:
every request byte and every reply byte (busy bytes included), ten bits a byte at the
line's rate (bench/printer_line.py). The limit of a receipt is the wire time of its own
commands alone; wire time counted above the time taken is no result but a fault of
the bench, which then stops with exit status 3.

Each figure has a printer and a fiscald of its own (new state, new journal), the printer
under the virtual printer's profile (service/profiles/virtual-printer.json), the port
locks in the work folder (FISCAL_LOCK_DIR); every client talks to 127.0.0.1.

(a) One till posting --receipts receipts one after another on a keep-alive connection,
    and one that opens a connection for each: receipts per second, as a share of the
    limit of the receipt's own commands, and every exchange's wire time as a share of the
    time taken. Held to: at least 97 % of the limit, each.
(c) For the same two tills: fiscald's processor time a receipt (utime + stime, from
    /proc/PID/stat before the first receipt and after the last) and its context switches
    (of its threads, /proc/PID/task). Held to: at most 3 ms a receipt.
(e) For the same two tills: the exchanges a receipt in the printer's log, by command.
(b) Two keep-alive tills posting to one printer, some --receipts / 2 receipts each, alone and
    while --pollers keep-alive clients (in a process of their own) ask that printer's
    status back to back, in two rounds of each in turn: the tills' receipts per second,
    and the status answers' p50 and p99 of the requests made while the tills printed.
    Held to: status p99 at most 50 ms, the tills' receipts per second within 3 % of those
    without pollers.
(d) A `fiscal status` loop on the printer's port (FISCAL's runs one after another) while
    one keep-alive till posts 20 receipts: how each receipt ended and what each run of
    the loop was told. Held to: 20 of 20 printed, and every run told that the port is
    busy.

c and e are printed with a; `--figures` takes the letters in any order. The lines the
bench prints end with a table of the figures in docs/development.md's form, one row a
figure, its column headed by --label. --keep leaves the work folder (the printers' logs,
fiscald's logs) and names it. Exit status 1 when a figure misses what it is held to.
"""
import argparse
import asyncio
import glob
import http.client
import json
import multiprocessing
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import printer_line  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROFILE = os.path.join(ROOT, "service/profiles/virtual-printer.json")
RECEIPT = json.dumps({
    "items": [{"text": "Bread", "quantity": "2", "unit_price": "1.25", "rate": "16.00"},
              {"text": "Milk", "unit_price": "0.99", "rate": "8.00"}],
    "payments": [{"amount": "10.00"}]})
TICK = os.sysconf("SC_CLK_TCK")


def percentile(values, p):
    """The nearest-rank percentile, None for no values."""
    if not values:
        return None
    ranked = sorted(values)
    return ranked[min(len(ranked) - 1, max(0, int(round(p * len(ranked) + 0.5)) - 1))]


def ms(seconds):
    return "none" if seconds is None else "%.1f ms" % (1e3 * seconds)


# ---- the programs ----

class Setup:
    """Printers and a fiscald of a figure's own, in a folder of the work folder."""

    def __init__(self, bench, figure):
        self.bench, self.args = bench, bench.args
        self.folder = os.path.join(bench.work, figure)
        os.makedirs(self.folder)
        self.env = dict(os.environ, FISCAL_LOCK_DIR=bench.locks)
        self.programs = []
        self.printers = {}
        for name in ("till",):
            log = os.path.join(self.folder, name + ".log")
            _, pty = self.launch([self.args.fiscal_sim, "--fiscal", "--baud", str(self.args.baud),
                                  "--state", os.path.join(self.folder, name + ".state"),
                                  "--roll", os.path.join(self.folder, name + ".roll"),
                                  "--log", log], name + "-sim")
            self.printers[name] = (pty, log)
        config = os.path.join(self.folder, "fiscald.json")
        with open(config, "w") as f:
            json.dump({"listen": "127.0.0.1:0", "journal": os.path.join(self.folder, "journal.db"),
                       "printers": [{"id": name, "port": pty, "class": "KR40",
                                     "profile": self.args.profile}
                                    for name, (pty, _) in self.printers.items()]}, f)
        self.fiscald, url = self.launch([self.args.fiscald, "--config", config], "fiscald")
        self.port = int(url.rsplit(":", 1)[1])

    def launch(self, command, name):
        errors = open(os.path.join(self.folder, name + ".err"), "a")
        program = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=errors, text=True,
                                   env=self.env)
        self.programs.append(program)
        ready = program.stdout.readline().split()
        if not ready or ready[0] != "ready":
            self.stop()
            sys.exit("%s did not start: %s" % (name, open(errors.name).read()))
        return program, ready[1]

    def log(self, name="till"):
        return self.printers[name][1]

    def stop(self):
        for program in reversed(self.programs):  # fiscald first
            program.terminate()
            try:
                program.wait(timeout=120)
            except subprocess.TimeoutExpired:
                program.kill()
                program.wait()


def processor(pid):
    """fiscald's user and system time so far, seconds, and its threads' context switches
    by thread."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    switches = {}
    for status in glob.glob("/proc/%d/task/*/status" % pid):
        try:
            with open(status) as f:
                text = f.read()
        except OSError:
            continue  # the thread ended
        switches[status] = sum(int(n) for n in re.findall(
            r"(?m)^(?:non)?voluntary_ctxt_switches:\s+(\d+)", text))
    return int(fields[11]) / TICK, int(fields[12]) / TICK, switches


def post_receipt(connection, key):
    """One receipt to till: (HTTP status, what the answer says it is) or (None, why)."""
    try:
        connection.request("POST", "/v1/printers/till/receipts", RECEIPT,
                           {"Content-Type": "application/json", "Idempotency-Key": key})
        r = connection.getresponse()
        body = json.loads(r.read().decode() or "{}")
        return r.status, body.get("state") or body.get("type") or str(r.status)
    except (OSError, http.client.HTTPException, ValueError) as e:
        connection.close()
        return None, "no answer (%s)" % e.__class__.__name__


class Till:
    """Posts receipts one after another, on one keep-alive connection or a connection
    each; keeps how each ended."""

    def __init__(self, port, prefix, keep_alive=True):
        self.port, self.prefix, self.keep_alive = port, prefix, keep_alive
        self.connection = None
        self.sent = 0
        self.ended = {}

    def post(self, count):
        for _ in range(count):
            if self.connection is None:
                self.connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)
            status, state = post_receipt(self.connection, "%s-%d" % (self.prefix, self.sent))
            self.sent += 1
            self.ended[state] = self.ended.get(state, 0) + 1
            if not self.keep_alive:
                self.connection.close()
                self.connection = None
        return self

    def printed(self):
        return self.ended.get("printed", 0)

    def close(self):
        if self.connection:
            self.connection.close()


def measured(setup, tills, count):
    """Each till posts `count` receipts, at once, once the printer's log is settled: the
    window of their exchanges, and fiscald's processor time over it."""
    log = setup.log()
    start_at = printer_line.settled(log)
    printed = -sum(t.printed() for t in tills)
    before = processor(setup.fiscald.pid)
    start = time.monotonic()
    threads = [threading.Thread(target=t.post, args=(count,)) for t in tills]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    seconds = time.monotonic() - start
    after = processor(setup.fiscald.pid)
    printer_line.settled(log)
    printed += sum(t.printed() for t in tills)
    window = printer_line.Window(printer_line.exchanges(log, start_at), printed, seconds,
                                 setup.args.baud)
    user, system = after[0] - before[0], after[1] - before[1]
    switches = sum(n - before[2].get(thread, 0) for thread, n in after[2].items())
    return window, (user, system, switches)


# ---- the status pollers, in a process of their own ----

def run_pollers(port, count, ready, stop, results):
    """`count` keep-alive clients asking till's status back to back until `stop` is set;
    `ready` once each has had an answer. Puts (when asked, seconds) of every 200 answer
    and the count of every other."""
    latencies, other = [], {}
    answered = set()
    request = b"GET /v1/printers/till/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"

    async def poller(client):
        while not stop.is_set():
            try:
                reader, writer = await asyncio.open_connection("127.0.0.1", port)
            except OSError:
                other["refused"] = other.get("refused", 0) + 1
                await asyncio.sleep(0.1)
                continue
            try:
                while not stop.is_set():
                    asked = time.monotonic()
                    writer.write(request)
                    head = await reader.readuntil(b"\r\n\r\n")
                    length = re.search(rb"(?i)\r\ncontent-length: *(\d+)", head)
                    await reader.readexactly(int(length.group(1)) if length else 0)
                    status = head.split(b" ", 2)[1].decode()
                    if status == "200":
                        latencies.append((asked, time.monotonic() - asked))
                        answered.add(client)
                    else:
                        other[status] = other.get(status, 0) + 1
                    if b"connection: close" in head.lower():
                        break
            except (OSError, asyncio.IncompleteReadError, asyncio.LimitOverrunError):
                other["connection lost"] = other.get("connection lost", 0) + 1
            writer.close()

    async def main():
        tasks = [asyncio.ensure_future(poller(i)) for i in range(count)]
        while not stop.is_set():
            if len(answered) == count:
                ready.set()
            await asyncio.sleep(0.05)
        await asyncio.gather(*tasks, return_exceptions=True)

    asyncio.run(main())
    results.put((latencies, other))


class Pollers:
    def __init__(self, port, count):
        context = multiprocessing.get_context("fork")
        self.ready, self.stop, self.results = context.Event(), context.Event(), context.Queue()
        self.process = context.Process(target=run_pollers, daemon=True, args=(
            port, count, self.ready, self.stop, self.results))
        self.process.start()
        if not self.ready.wait(120):
            print("    (not every poller had an answer after 120 s; measured all the same)")

    def end(self):
        self.stop.set()
        seen = self.results.get(timeout=300)
        self.process.join(timeout=60)
        return seen


# ---- the figures ----

class Bench:
    def __init__(self, args):
        self.args = args
        self.work = tempfile.mkdtemp(prefix="service-line-bench-")
        self.locks = os.path.join(self.work, "locks")
        os.makedirs(self.locks)
        self.rows = []
        self.verdicts = []

    def figure(self, name, text, row, goal=None, met=True):
        """Prints a figure, and what it is held to with the verdict; keeps its row."""
        print("%s: %s" % (name, text), flush=True)
        if goal:
            print("    held to %s: %s" % (goal, "met" if met else "NOT MET"), flush=True)
            self.verdicts.append(met)
        self.rows.append((name, goal or "", row))

    def tills(self, figures):
        for keep_alive in (True, False):
            name = "one keep-alive till" if keep_alive else "a till, a connection a receipt"
            setup = Setup(self, "a-keep-alive" if keep_alive else "a-connection-each")
            try:
                till = Till(setup.port, "a", keep_alive)
                till.post(1)  # the journal and the printer under way
                window, (user, system, switches) = measured(setup, [till], self.args.receipts)
                till.close()
            finally:
                setup.stop()
            n = window.receipts
            per = max(n, 1)  # none printed: the figures a receipt stand at what one would cost
            if "a" in figures:
                self.figure(
                    "(a) " + name,
                    "%d of %d printed in %.2f s, %.2f receipts/s; the limit of the receipt's own "
                    "commands %.2f/s: %.1f %% of it; every exchange's wire time %.1f %% of the "
                    "time taken" % (n, self.args.receipts, window.seconds, window.rate(),
                                    window.limit(), 100 * window.own_share(),
                                    100 * window.all_share()),
                    "%.2f receipts/s of %.2f (%.1f %%), every exchange %.1f %%" % (
                        window.rate(), window.limit(), 100 * window.own_share(),
                        100 * window.all_share()),
                    ">= 97 % of the receipt's own commands' wire time",
                    n == self.args.receipts and window.own_share() >= 0.97)
            if "c" in figures:
                cpu = (user + system) / per
                self.figure(
                    "(c) " + name,
                    "fiscald's processor time %.2f ms a receipt (user %.2f, system %.2f), %.1f "
                    "context switches a receipt (its threads alive at the end)" % (
                        1e3 * cpu, 1e3 * user / per, 1e3 * system / per, switches / per),
                    "%.1f ms a receipt, %.0f context switches" % (1e3 * cpu, switches / per),
                    "<= 3 ms a receipt", n > 0 and cpu <= 0.003)
            if "e" in figures:
                total, by = window.per_receipt()
                self.figure("(e) " + name, "%.2f exchanges a receipt (%s)" % (total, by),
                            "%.2f (%s)" % (total, by))

    def pollers(self, rounds=2):
        """Two tills alone and while polled, in turn `rounds` times, so that a change of the
        machine's load meets both alike."""
        setup = Setup(self, "b")
        each = max(1, self.args.receipts // (2 * rounds))
        windows = {"alone": [], "polled": []}
        during, other = [], {}
        try:
            Till(setup.port, "b-warm").post(1).close()
            for r in range(rounds):
                for kind in ("alone", "polled"):
                    load = Pollers(setup.port, self.args.pollers) if kind == "polled" else None
                    tills = [Till(setup.port, "b-%s-%d-%d" % (kind, r, i)) for i in range(2)]
                    begun = time.monotonic()
                    window, _ = measured(setup, tills, each)
                    done = time.monotonic()
                    for t in tills:
                        t.close()
                    windows[kind].append(window)
                    if load:
                        latencies, seen = load.end()
                        during += [took for asked, took in latencies if begun <= asked <= done]
                        for what, n in seen.items():
                            other[what] = other.get(what, 0) + n
        finally:
            setup.stop()
        alone, polled = (printer_line.Window.joined(windows[k]) for k in ("alone", "polled"))
        each *= rounds
        p50, p99 = percentile(during, 0.5), percentile(during, 0.99)
        change = polled.rate() / alone.rate() - 1 if alone.rate() else float("nan")
        total, by = polled.per_receipt()
        self.figure(
            "(b) two keep-alive tills, %d status pollers" % self.args.pollers,
            "%d receipts each: %.2f receipts/s alone, %.2f while the pollers ask the printer's "
            "status (%+.1f %%); status while they print: p50 %s, p99 %s, %d answers%s; %.2f "
            "exchanges a receipt while polled (%s)" % (
                each, alone.rate(), polled.rate(), 100 * change, ms(p50), ms(p99), len(during),
                "; other answers %s" % other if other else "", total, by),
            "%.2f receipts/s alone, %.2f polled (%+.1f %%); status p50 %s, p99 %s" % (
                alone.rate(), polled.rate(), 100 * change, ms(p50), ms(p99)),
            "status p99 <= 50 ms, the tills within 3 % of no pollers",
            p99 is not None and p99 <= 0.05 and abs(change) <= 0.03 and
            polled.receipts == 2 * each)

    def fiscal_loop(self, receipts=20):
        setup = Setup(self, "d")
        told = {}
        runs, printing, stop = threading.Event(), threading.Event(), threading.Event()
        pty = setup.printers["till"][0]

        def loop():
            while not stop.is_set():
                counted = printing.is_set()  # the runs begun while the till posts
                run = subprocess.run([self.args.fiscal, "--port", pty, "--json", "status"],
                                     capture_output=True, text=True, env=setup.env)
                try:
                    error = json.loads(run.stdout).get("error")
                except ValueError:
                    error = {"number": "exit %d" % run.returncode, "description": run.stderr}
                # What a person reads: the error and its cause, the lock folder and every
                # number (process ids, the pty's) left out so that alike answers count
                # together.
                what = "answered" if not error else "error %s, %s" % (
                    error.get("number"), re.sub(r"\d+", "N", (
                        error.get("cause") or error.get("description", "")).replace(
                            self.locks, "$FISCAL_LOCK_DIR")))
                if counted:
                    told[what] = told.get(what, 0) + 1
                runs.set()

        try:
            Till(setup.port, "d-warm").post(1).close()
            looping = threading.Thread(target=loop)
            looping.start()
            runs.wait(120)
            printing.set()
            till = Till(setup.port, "d").post(receipts)
            stop.set()
            till.close()
            looping.join()
        finally:
            setup.stop()
        busy = sum(n for what, n in told.items() if "in use by another program" in what)
        loop = ", ".join("%s: %d" % kv for kv in sorted(told.items()))
        self.figure(
            "(d) a `fiscal status` loop on the port",
            "while the till posts %d receipts: %d of %d printed (%s); the loop's %d runs: %s" % (
                receipts, till.printed(), receipts,
                ", ".join("%s %d" % kv for kv in sorted(till.ended.items())), sum(told.values()),
                loop),
            "%d of %d printed; the loop: %s" % (till.printed(), receipts, loop),
            "20 of 20 printed, every run of the loop told the port is busy",
            till.printed() == receipts and busy == sum(told.values()))

    def table(self):
        """The figures as rows of docs/development.md's table, the command above them."""
        command = "bench/service_line_bench.py FISCALD FISCAL_SIM FISCAL"
        if sys.argv[4:]:
            command += " " + shlex.join(sys.argv[4:])
        print("\n%s (%d receipts a till, %d pollers, %d baud):\n" % (
            command, self.args.receipts, self.args.pollers, self.args.baud))
        print("| Figure | Held to | %s |\n|---|---|---|" % self.args.label)
        for name, goal, row in self.rows:
            print("| %s | %s | %s |" % (name, goal, row))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("fiscald")
    parser.add_argument("fiscal_sim")
    parser.add_argument("fiscal")
    parser.add_argument("--figures", default="abcde")
    parser.add_argument("--baud", type=int, default=9600)
    parser.add_argument("--receipts", type=int, default=50)
    parser.add_argument("--pollers", type=int, default=50)
    parser.add_argument("--profile", default=PROFILE)
    parser.add_argument("--label", default="This run")
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    if args.receipts < 2 or args.pollers < 1 or args.baud < 1 or set(args.figures) - set("abcde"):
        parser.error("--receipts at least 2, --pollers at least 1, --figures of abcde")
    bench = Bench(args)
    started = time.monotonic()
    try:
        if set(args.figures) & set("ace"):
            bench.tills(args.figures)
        if "b" in args.figures:
            bench.pollers()
        if "d" in args.figures:
            bench.fiscal_loop()
    except printer_line.BenchFault as fault:
        print("BENCH FAULT: %s" % fault, flush=True)
        return 3
    finally:
        if args.keep:
            print("the files are in", bench.work)
        else:
            shutil.rmtree(bench.work, ignore_errors=True)
    bench.table()
    print("service line bench: %.0f s" % (time.monotonic() - started))
    return 0 if all(bench.verdicts) else 1


if __name__ == "__main__":
    sys.exit(main())

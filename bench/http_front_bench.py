#!/usr/bin/python3
"""fiscald's HTTP front under the loads of a shop's network, each figure beside what it is
held to.

    bench/http_front_bench.py FISCALD FISCAL_SIM [--figures abcde] [--baud 9600] [--keep]

fiscald serves two virtual printers (`fiscal-sim --fiscal --baud 9600` on ptys): `till`,
which prints, and `poll`, whose status the pollers ask. It listens on 127.0.0.1 with a
token, which every client but the attackers sends; a client that stands for another peer
binds another address of 127/8 as its source. Each figure starts a fiscald of its own (a
new journal, the same printers), so that one load does not linger into the next. The loads
run in a process of their own (asyncio), apart from the client that measures.

(a) 300 idle connections and 100 slowloris connections (a header line every 2 s), from
    127.0.0.2 to 127.0.0.9, kept open (opened again when the service ends one): GET
    /v1/printers from 127.0.0.1, a new connection each time, 50 times or for 60 s (each
    given 20 s).
    Held to: p99 <= 200 ms, every request answered.
(b) 400 keep-alive clients (8 a peer, from 127.0.1.1 on) polling `poll`'s status for 15 s.
    Held to: every client answered.
(c) 20 receipts posted to `till` one after another on a keep-alive connection (each given
    30 s, the 20 60 s), their median time, without pollers and while 200 pollers (8 a
    peer) ask `poll`'s status.
    Held to: the median with the pollers at most 10 % above the one without.
(d) 4 connections without a token, each sending 64 MiB of header lines: fiscald's resident
    memory (VmRSS, /proc) sampled while they send. Held to: it grows by less than 32 MiB.
(e) one keep-alive till posting 30 receipts one after another: receipts per second against
    the printer's own time per receipt (the bytes of every request and reply in the
    printer's log, ten bits a byte at the line's rate), and what is outside the job (the
    client's time less the job's, queued to printed, in fiscald's log: the HTTP layer, the
    body's reading and the key's journal write), with GET /v1/printers on the same
    connection for the HTTP layer alone. Held to: outside the job at most 2 % of a
    receipt's time, GET /v1/printers at most 5 ms (median).

Exit status 1 when a figure misses what it is held to. --keep leaves the work folder (the
printers' logs, fiscald's logs) and names it.
"""
import argparse
import asyncio
import http.client
import json
import multiprocessing
import os
import re
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from line_time import wire_seconds  # noqa: E402

TOKEN = "bench-token-0123456789"
AUTH = "Authorization: Bearer " + TOKEN
RECEIPT = json.load(open(os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(
    __file__))), "samples/service/receipt.json")))


def percentile(values, p):
    """The nearest-rank percentile; None stands for no answer and ranks above all."""
    if not values:
        return None
    ranked = sorted(values, key=lambda v: float("inf") if v is None else v)
    return ranked[min(len(ranked) - 1, max(0, int(round(p * len(ranked) + 0.5)) - 1))]


def ms(seconds):
    return "no answer" if seconds is None else "%.1f ms" % (1e3 * seconds)


def peer(first, index, per_peer):
    """The source address of client `index`, `per_peer` clients an address from `first`."""
    a, b, c, d = (int(x) for x in first.split("."))
    n = d + index // per_peer
    return "%d.%d.%d.%d" % (a, b, c + n // 256, n % 256)


# ---- the programs ----

class Bench:
    def __init__(self, args):
        self.args = args
        self.work = tempfile.mkdtemp(prefix="http-front-bench-")
        self.programs = []
        self.printers = {}
        self.verdicts = []
        for name in ("till", "poll"):
            log = os.path.join(self.work, name + ".log")
            sim = self.launch([args.fiscal_sim, "--fiscal", "--baud", str(args.baud),
                               "--state", os.path.join(self.work, name + ".state"),
                               "--roll", os.path.join(self.work, name + ".roll"),
                               "--log", log], name + "-sim")
            self.printers[name] = (sim[1], log)
        self.fiscald = None
        self.runs = 0

    def launch(self, command, name):
        errors = open(os.path.join(self.work, name + ".err"), "a")
        program = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=errors, text=True)
        ready = program.stdout.readline().split()
        if not ready or ready[0] != "ready":
            sys.exit("%s did not start: %s" % (name, open(errors.name).read()))
        self.programs.append(program)
        return program, ready[1]

    def start_fiscald(self, figure):
        """A fiscald of its own for the figure; its log (standard error) in the folder."""
        self.stop_fiscald()
        config = os.path.join(self.work, "fiscald-%s.json" % figure)
        with open(config, "w") as f:
            json.dump({"listen": "127.0.0.1:0", "token": TOKEN,
                       "journal": os.path.join(self.work, "journal-%s.db" % figure),
                       "printers": [{"id": name, "port": port, "class": "KR40"}
                                    for name, (port, _) in self.printers.items()]}, f)
        self.log = os.path.join(self.work, "fiscald-%s.err" % figure)
        self.fiscald, url = self.launch([self.args.fiscald, "--config", config],
                                        "fiscald-%s" % figure)
        self.port = int(url.rsplit(":", 1)[1])

    def stop_fiscald(self):
        """SIGTERM, and fiscald's stop held to 120 s: one that does not end is killed, and
        the figure it served is not met."""
        if self.fiscald:
            self.fiscald.terminate()
            try:
                self.fiscald.wait(timeout=120)
            except subprocess.TimeoutExpired:
                self.fiscald.kill()
                self.fiscald.wait()
                self.held("-", "fiscald did not stop within 120 s of SIGTERM", False,
                          "a stop that ends")
            self.programs.remove(self.fiscald)
            self.fiscald = None

    def stop(self):
        self.stop_fiscald()
        for program in self.programs:
            program.terminate()
        for program in self.programs:
            try:
                program.wait(timeout=60)
            except subprocess.TimeoutExpired:
                program.kill()
        if self.args.keep:
            print("the files are in", self.work)
        else:
            shutil.rmtree(self.work, ignore_errors=True)

    def held(self, figure, text, met, goal):
        print("(%s) %s\n    held to %s: %s" % (figure, text, goal, "met" if met else "NOT MET"),
              flush=True)
        self.verdicts.append(met)

    def resident(self):
        """fiscald's VmRSS and VmHWM, KiB."""
        fields = {}
        with open("/proc/%d/status" % self.fiscald.pid) as f:
            for line in f:
                name, _, value = line.partition(":")
                if name in ("VmRSS", "VmHWM"):
                    fields[name] = int(value.split()[0])
        return fields["VmRSS"], fields["VmHWM"]


def get(port, path, timeout, connection=None, source="127.0.0.1"):
    """One GET with the token: (status or None, seconds)."""
    start = time.monotonic()
    c = connection or http.client.HTTPConnection("127.0.0.1", port, timeout=timeout,
                                                 source_address=(source, 0))
    try:
        c.request("GET", path, headers={"Authorization": "Bearer " + TOKEN})
        r = c.getresponse()
        r.read()
        return r.status, time.monotonic() - start
    except (OSError, http.client.HTTPException):
        return None, None
    finally:
        if connection is None:
            c.close()


def post_receipt(connection, key):
    """One receipt to `till` on a keep-alive connection: (status or None, seconds)."""
    start = time.monotonic()
    try:
        connection.request("POST", "/v1/printers/till/receipts", json.dumps(RECEIPT),
                           {"Authorization": "Bearer " + TOKEN,
                            "Content-Type": "application/json", "Idempotency-Key": key})
        r = connection.getresponse()
        r.read()
        return r.status, time.monotonic() - start
    except (OSError, http.client.HTTPException):
        connection.close()  # a new connection for the next one
        return None, None


# ---- the loads, in a process of their own ----

def run_load(kind, port, count, run_for, ready, stop, results):
    """Runs `count` clients of `kind` ("attackers", "pollers") until `stop` is set or
    `run_for` seconds have passed; sets `ready` once each has made its first connection
    (pollers: and one has been answered); puts what they saw into `results`."""
    asyncio.run(Load(kind, port, count, run_for, ready, stop).run(results))


class Load:
    def __init__(self, kind, port, count, run_for, ready, stop):
        self.kind, self.port, self.count, self.run_for = kind, port, count, run_for
        self.ready, self.stop = ready, stop
        self.connected = set()
        self.stats = {"opened": 0, "ended by the service": 0, "refused": 0}
        self.answers = [0] * count
        self.other = {}
        self.latencies = []

    async def open(self, client, source):
        while True:
            try:
                reader, writer = await asyncio.open_connection("127.0.0.1", self.port,
                                                               local_addr=(source, 0))
                self.stats["opened"] += 1
                self.connected.add(client)
                return reader, writer
            except OSError:
                self.stats["refused"] += 1
                await asyncio.sleep(0.1)

    async def ended(self, writer):
        self.stats["ended by the service"] += 1
        writer.close()
        await asyncio.sleep(0.1)  # then opened again, as an attacker does

    async def idle(self, client, source):
        while True:
            reader, writer = await self.open(client, source)
            try:
                while await reader.read(65536):
                    pass
            except OSError:
                pass
            await self.ended(writer)

    async def slowloris(self, client, source):
        head = b"GET /v1/printers HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % self.port
        while True:
            reader, writer = await self.open(client, source)
            writer.write(head)
            line = 0
            try:
                while True:
                    try:
                        if not await asyncio.wait_for(reader.read(65536), 2.0):
                            break
                    except asyncio.TimeoutError:
                        line += 1
                        writer.write(b"X-Slow-%d: x\r\n" % line)
                        await writer.drain()
            except OSError:
                pass
            await self.ended(writer)

    async def poller(self, client, source):
        request = ("GET /v1/printers/poll/status HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n%s\r\n\r\n"
                   % (self.port, AUTH)).encode()
        while True:
            reader, writer = await self.open(client, source)
            try:
                while True:
                    start = time.monotonic()
                    writer.write(request)
                    head = await reader.readuntil(b"\r\n\r\n")
                    status = int(head.split(b" ", 2)[1])
                    length = re.search(rb"(?i)\r\ncontent-length: *(\d+)", head)
                    await reader.readexactly(int(length.group(1)) if length else 0)
                    if status == 200:
                        self.answers[client] += 1
                        self.latencies.append(time.monotonic() - start)
                    else:
                        self.other[status] = self.other.get(status, 0) + 1
                    if b"connection: close" in head.lower():
                        break
            except (OSError, asyncio.IncompleteReadError, asyncio.LimitOverrunError,
                    ValueError):
                pass
            await self.ended(writer)

    async def run(self, results):
        clients = []
        for i in range(self.count):
            if self.kind == "attackers":  # 300 idle, then 100 slowloris, 127.0.0.2 to .9
                source = "127.0.0.%d" % (2 + i % 8)
                clients.append(self.idle(i, source) if i < 300 else self.slowloris(i, source))
            else:
                clients.append(self.poller(i, peer("127.0.1.1", i, 8)))
        tasks = [asyncio.ensure_future(c) for c in clients]
        start = time.monotonic()
        while not self.stop.is_set() and time.monotonic() - start < self.run_for:
            if len(self.connected) == self.count and (
                    self.kind == "attackers" or sum(self.answers) > 0):
                self.ready.set()
            await asyncio.sleep(0.05)
        for t in tasks:
            t.cancel()
        await asyncio.gather(*tasks, return_exceptions=True)
        results.put({"stats": self.stats, "answers": self.answers, "other": self.other,
                     "latencies": self.latencies, "connected": len(self.connected)})


class Background:
    """A load running in its own process while the bench measures."""

    def __init__(self, kind, port, count, run_for=3600):
        context = multiprocessing.get_context("fork")
        self.ready, self.stop, self.results = context.Event(), context.Event(), context.Queue()
        self.process = context.Process(target=run_load, daemon=True, args=(
            kind, port, count, run_for, self.ready, self.stop, self.results))
        self.process.start()

    def wait_ready(self, guard=120):
        if not self.ready.wait(guard):
            print("    (the load was not under way after %d s; measured all the same)" % guard)

    def end(self):
        self.stop.set()
        outcome = self.results.get(timeout=120)
        self.process.join(timeout=60)
        return outcome


# ---- the figures ----

def figure_a(bench):
    bench.start_fiscald("a")
    load = Background("attackers", bench.port, 400)
    load.wait_ready()
    times, start = [], time.monotonic()
    while len(times) < 50 and time.monotonic() - start < 60:
        left = 60 - (time.monotonic() - start)
        _, took = get(bench.port, "/v1/printers", max(1, min(20, left)))
        times.append(took)
    seen = load.end()
    answered = sum(t is not None for t in times)
    p99 = percentile(times, 0.99)
    bench.held("a", "GET /v1/printers from 127.0.0.1 while 300 idle and 100 slowloris "
               "connections from 127.0.0.2-9 are open: %d of %d answered, p50 %s, p99 %s\n"
               "    the attackers' connections: %s" % (
                   answered, len(times), ms(percentile(times, 0.5)), ms(p99),
                   ", ".join("%s %d" % kv for kv in seen["stats"].items())),
               answered == len(times) and p99 is not None and p99 <= 0.2,
               "p99 <= 200 ms, every request answered")


def figure_b(bench):
    bench.start_fiscald("b")
    load = Background("pollers", bench.port, 400, run_for=15)
    seen = load.results.get(timeout=120)
    load.process.join(timeout=60)
    none = sum(1 for a in seen["answers"] if a == 0)
    bench.held("b", "400 keep-alive clients polling poll's status for 15 s: %d got no answer; "
               "%d answers in all, p50 %s, p99 %s%s\n    their connections: %s" % (
                   none, sum(seen["answers"]), ms(percentile(seen["latencies"], 0.5)),
                   ms(percentile(seen["latencies"], 0.99)),
                   "; other answers %s" % seen["other"] if seen["other"] else "",
                   ", ".join("%s %d" % kv for kv in seen["stats"].items())),
               none == 0, "every client answered")


def receipts(bench, prefix, count=20, within=60):
    """`count` receipts to till one after another on a keep-alive connection, each given
    30 s, all of them `within` seconds: their times, None for each not answered."""
    connection = http.client.HTTPConnection("127.0.0.1", bench.port)
    times, start = [], time.monotonic()
    for i in range(count):
        left = within - (time.monotonic() - start)
        if left <= 0:
            times.append(None)
            continue
        connection.timeout = min(30, left)
        if connection.sock:
            connection.sock.settimeout(connection.timeout)
        status, took = post_receipt(connection, "%s-%d" % (prefix, i))
        times.append(took if status == 200 else None)
    connection.close()
    return times


def figure_c(bench):
    bench.start_fiscald("c")
    alone = receipts(bench, "c-alone")
    load = Background("pollers", bench.port, 200)
    load.wait_ready()
    polled = receipts(bench, "c-polled")
    seen = load.end()
    a, b = percentile(alone, 0.5), percentile(polled, 0.5)
    ratio = b / a if a and b else None
    bench.held("c", "a receipt to till, median of 20: %s alone, %s while 200 pollers ask poll's "
               "status (%s; %d of 20 answered; %d answers to the pollers meanwhile)" % (
                   ms(a), ms(b), "+%.0f %%" % (100 * (ratio - 1)) if ratio else "not answered",
                   sum(t is not None for t in polled), sum(seen["answers"])),
               ratio is not None and ratio <= 1.10 and None not in polled,
               "at most 10 % slower")


def figure_d(bench):
    bench.start_fiscald("d")
    get(bench.port, "/v1/printers", 30)
    before, _ = bench.resident()
    line = b"X-Header-Line: " + b"a" * 1000 + b"\r\n"
    batch = line * 64
    total = 64 * 1024 * 1024
    outcomes = [None] * 4

    def attacker(i):
        s = socket.create_connection(("127.0.0.1", bench.port), timeout=60)
        sent, status = 0, None
        try:
            s.sendall(b"GET /v1/printers HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % bench.port)
            while sent < total:
                sent += s.send(batch)
            s.sendall(b"\r\n")
        except OSError:
            pass
        try:
            answer = s.recv(200)
            status = answer.split(b" ", 2)[1].decode() if answer else "closed"
        except socket.timeout:
            status = "no answer in 60 s"
        except OSError as e:
            status = "closed (%s)" % e.__class__.__name__
        s.close()
        outcomes[i] = (sent, status)

    threads = [threading.Thread(target=attacker, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    peak = before
    while any(t.is_alive() for t in threads):
        peak = max(peak, bench.resident()[0])
        time.sleep(0.02)
    rss, hwm = bench.resident()
    peak = max(peak, hwm)
    grew = (peak - before) / 1024
    bench.held("d", "4 connections without a token sending 64 MiB of header lines each: "
               "fiscald from %.1f MiB to a peak of %.1f MiB (+%.1f MiB), %.1f MiB after; "
               "each sent %s before its answer: %s" % (
                   before / 1024, peak / 1024, grew, rss / 1024,
                   ", ".join("%.1f MiB" % (o[0] / 2 ** 20) for o in outcomes),
                   ", ".join(str(o[1]) for o in outcomes)),
               grew < 32, "less than 32 MiB more")


def job_times(log, prefix):
    """Each job's time from queued to printed in fiscald's log, by key."""
    queued, took = {}, {}
    with open(log) as f:
        for line in f:
            m = re.match(r"(\d{4}-\d\d-\d\dT\d\d:\d\d:(\d\d\.\d{3}))Z \w+ job \d+ \w+ printer=\S+ "
                         r"key=(%s\S*) (queued|printed)" % re.escape(prefix), line)
            if not m:
                continue
            stamp = time.mktime(time.strptime(m.group(1)[:16], "%Y-%m-%dT%H:%M")) + float(
                m.group(2))
            (queued if m.group(4) == "queued" else took)[m.group(3)] = stamp
    return {k: took[k] - queued[k] for k in took if k in queued}


def figure_e(bench, count=30):
    bench.start_fiscald("e")
    printer_log = bench.printers["till"][1]
    connection = http.client.HTTPConnection("127.0.0.1", bench.port, timeout=60)
    post_receipt(connection, "e-warm")  # the connection and the journal under way
    log_start = os.path.getsize(printer_log)
    times = {}
    start = time.monotonic()
    for i in range(count):
        key = "e-%d" % i
        status, took = post_receipt(connection, key)
        if status == 200:
            times[key] = took
    elapsed = time.monotonic() - start
    gets = [get(bench.port, "/v1/printers", 30, connection)[1] for _ in range(20)]
    connection.close()
    bench.stop_fiscald()  # its log written out
    line = wire_seconds(printer_log, log_start, bench.args.baud) / count
    jobs = job_times(bench.log, "e-")
    outside = [(times[k] - jobs[k]) / times[k] for k in times if k in jobs]
    achieved = len(times) / elapsed
    share = percentile(outside, 0.5)
    get_p50 = percentile(gets, 0.5)
    bench.held("e", "one keep-alive till, %d receipts one after another: %.2f receipts/s, the "
               "line's figure %.2f (%.0f ms of line a receipt at %d baud): %.1f %% of it\n"
               "    a receipt: %s from the till, %s queued to printed in fiscald's log; "
               "outside the job %s (%.1f %% of the receipt's time, median); GET /v1/printers "
               "on the same connection p50 %s, p99 %s" % (
                   count, achieved, 1 / line, 1e3 * line, bench.args.baud,
                   100 * achieved * line, ms(percentile(list(times.values()), 0.5)),
                   ms(percentile(list(jobs.values()), 0.5)),
                   ms(percentile([times[k] - jobs[k] for k in times if k in jobs], 0.5)),
                   100 * share if share is not None else float("nan"), ms(get_p50),
                   ms(percentile(gets, 0.99))),
               len(times) == count and share is not None and share <= 0.02 and
               get_p50 is not None and get_p50 <= 0.005,
               "outside the job <= 2 % of a receipt, GET /v1/printers p50 <= 5 ms")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("fiscald")
    parser.add_argument("fiscal_sim")
    parser.add_argument("--figures", default="abcde")
    parser.add_argument("--baud", type=int, default=9600)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    # Some 500 connections at a time, on the bench's side and on fiscald's (which inherits
    # the limit).
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 4096)), hard))
    bench = Bench(args)
    started = time.monotonic()
    try:
        for figure in args.figures:
            {"a": figure_a, "b": figure_b, "c": figure_c, "d": figure_d,
             "e": figure_e}[figure](bench)
    finally:
        bench.stop()
    print("http front bench: %.0f s" % (time.monotonic() - started))
    return 0 if all(bench.verdicts) else 1


if __name__ == "__main__":
    sys.exit(main())

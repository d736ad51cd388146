#!/usr/bin/python3
"""The head office's collector, measured: events a second into PostgreSQL and the lag of
each event from its end at the store to its row, with STORES stores (fiscald --virtual on
loopback) and fiscal-collect on a throwaway cluster of Debian's postgresql-15
(tests/support/pg_cluster.py; its defaults, fsync on).

    bench/head_office_bench.py FISCALD FISCAL_COLLECT [--stores 20] [--backlog 250]
                               [--live 20] [--baud 9600] [--batch 500]

a  the backlog: every store prints BACKLOG receipts (and a Z closing after each 50) with
   the collector stopped, its printer answering as fast as it can; then the collector
   starts and takes it all. Events a second from its "ready" (its schema made) to the last store's cursor at
   its last number: what one collector keeps when it is behind, bounded by the database
   and the collector, no printer's line in the way.
b  live: the stores' printers answer at BAUD (ten bits a byte), each store's till prints
   LIVE receipts one after the other while the collector follows. Events a second over the
   run, held to the line's limit (every request and reply byte of the printers' logs at
   BAUD: no store prints faster than its line lets it, and a figure above the limit is a
   fault of the bench), and the lag of each event (its row's kept_at less its at) at the
   50th and 99th percentiles and the largest.
c  the rows' size: the bytes of fiscal_events and event_rates with their indexes, over the
   events kept: what a day of events takes in the database.
"""
import argparse
import json
import os
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "support"))
import pg_cluster  # noqa: E402
from chain import Collector, Store, journal_outbox, lock, stop_all, submit  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from printer_line import wire_seconds  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("fiscald")
parser.add_argument("collect")
parser.add_argument("--stores", type=int, default=20)
parser.add_argument("--backlog", type=int, default=250)
parser.add_argument("--live", type=int, default=20)
parser.add_argument("--baud", type=int, default=9600)
parser.add_argument("--batch", type=int, default=500)
args = parser.parse_args()
command = " ".join(["bench/head_office_bench.py"] + sys.argv[1:])
work = tempfile.mkdtemp(prefix="head-office-bench-")
DB = "head_office"


def receipt(n):
    return {"items": [{"text": "Bread %d" % n, "quantity": "2", "unit_price": "1.25",
                       "rate": "16.00"},
                      {"text": "Milk", "unit_price": "0.99", "rate": "8.00"},
                      {"text": "Salt", "unit_price": "0.50", "rate": "0.00"}],
            "payments": [{"amount": "10.00"}]}


def print_receipts(stores, count, z_every, prefix):
    """Each store's till prints `count` receipts one after the other, all stores at once."""
    failures = []

    def till(store):
        try:
            for n in range(count):
                state, _ = submit(store, "/v1/printers/till/receipts",
                                  "%s-%s-%04d" % (store.id, prefix, n), receipt(n))
                if state != "printed":
                    raise AssertionError("%s ended %s" % (store.id, state))
                if z_every and (n + 1) % z_every == 0:
                    submit(store, "/v1/printers/till/z-closing",
                           "%s-%s-z%04d" % (store.id, prefix, n), {})
        except Exception as e:  # noqa: BLE001
            failures.append(repr(e))
    threads = [threading.Thread(target=till, args=(s,)) for s in stores]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if failures:
        raise AssertionError("; ".join(failures))


def lasts(stores):
    return {s.id: journal_outbox(s)[0] for s in stores}


def caught_up(cluster, want):
    """Asks the database until every store's cursor is at its last number; the time then."""
    while True:
        rows = dict(cluster.query("SELECT store, cursor_seq FROM stores", DB))
        if all(int(rows.get(k, -1)) == v for k, v in want.items()):
            return time.monotonic()


cluster = None
stores = []
collector = None
try:
    cluster = pg_cluster.Cluster()
    cluster.query("CREATE DATABASE " + DB)
    stores = [Store(args.fiscald, work, n) for n in range(1, args.stores + 1)]
    for s in stores:
        s.start()
    config = os.path.join(work, "collect.json")
    with open(config, "w") as f:
        json.dump({"database": cluster.conninfo(DB), "batch": args.batch, "wait_seconds": 20,
                   "stores": [{"id": s.id, "url": s.url} for s in stores]}, f)

    # a: the backlog.
    print_receipts(stores, args.backlog, 50, "a")
    want = lasts(stores)
    events_a = sum(want.values())
    collector = Collector(args.collect, work, config)
    collector.start()
    with lock:
        while not collector.ready:
            lock.wait()
    started = time.monotonic()
    done = caught_up(cluster, want)
    rate_a = events_a / (done - started)
    print("a  backlog: %d events of %d stores kept in %.2f s: %.0f events/s into PostgreSQL "
          "(one collector, batch %d)\n   %s" % (events_a, len(stores), done - started, rate_a,
                                                 args.batch, command), flush=True)

    # b: live, the printers at the line's rate.
    for s in stores:
        s.stop()
        s.baud = args.baud
        s.start()
    logs = {s.id: os.path.join(s.dir, "printer.log") for s in stores}
    marks = {k: os.path.getsize(v) for k, v in logs.items()}
    since = cluster.query("SELECT clock_timestamp()", DB)[0][0]
    started = time.monotonic()
    print_receipts(stores, args.live, 0, "b")
    want = lasts(stores)
    done = caught_up(cluster, want)
    events_b = sum(want.values()) - events_a
    rate_b = events_b / (done - started)
    line = {k: wire_seconds(v, marks[k], args.baud) for k, v in logs.items()}
    # No store's printer prints faster than its line: each store's events over its line time.
    limit = sum((args.live / line[k]) for k in line if line[k] > 0)
    lag = cluster.query(
        "SELECT percentile_cont(0.5) WITHIN GROUP (ORDER BY extract(epoch FROM kept_at - at)), "
        "percentile_cont(0.99) WITHIN GROUP (ORDER BY extract(epoch FROM kept_at - at)), "
        "max(extract(epoch FROM kept_at - at)) FROM fiscal_events WHERE kept_at > '%s'" % since,
        DB)[0]
    print("b  live: %d events of %d stores at %d baud in %.2f s: %.1f events/s, the lines' limit "
          "%.1f events/s (%.0f ms of line a receipt): %.0f %% of it; lag from the store's end to "
          "the row: p50 %.1f ms, p99 %.1f ms, largest %.1f ms\n   %s" % (
              events_b, len(stores), args.baud, done - started, rate_b, limit,
              1e3 * sum(line.values()) / (args.live * len(line)), 100 * rate_b / limit,
              1e3 * float(lag[0]), 1e3 * float(lag[1]), 1e3 * float(lag[2]), command), flush=True)
    if rate_b > limit:
        print("FAULT OF THE BENCH: live events a second above the lines' limit", file=sys.stderr)
        sys.exit(1)

    # c: the rows' size.
    count, rates, size = cluster.query(
        "SELECT (SELECT count(*) FROM fiscal_events), (SELECT count(*) FROM event_rates), "
        "pg_total_relation_size('fiscal_events') + pg_total_relation_size('event_rates')", DB)[0]
    print("c  rows: %s events and %s rate rows take %.1f MiB with their indexes: %.0f bytes an "
          "event\n   %s" % (count, rates, int(size) / 2 ** 20, int(size) / int(count), command),
          flush=True)
finally:
    stop_all(collector, stores, cluster)
    shutil.rmtree(work, ignore_errors=True)

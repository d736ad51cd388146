#!/usr/bin/python3
"""The head office's chain end to end, on a real PostgreSQL: every printed receipt and
every closing of every store kept exactly once, whatever is killed on the way.

A throwaway cluster of Debian's postgresql-15 (tests/support/pg_cluster.py: a Unix socket
in a temporary folder, no TCP, run as nobody under root), STORES stores (fiscald
--virtual on loopback, each with its store id, a till's token and an ack_token of its
own) and fiscal-collect following them all with their ack_tokens.
A till a store prints RECEIPTS receipts, a Z closing after every Z_EVERY of them; a
receipt's request goes again with its key until its answer is final, as a till's does.
Meanwhile the chaos, drawn from the seed printed first: the collector killed (SIGKILL)
and started again, a store killed and started again on its journal and printer, the
PostgreSQL server stopped as a crash would and started again once the collector has
met its absence, and a store made unreachable (killed and kept down) until the collector
reports it down and the other stores printed on, then started again. Each fires once the
tills together have printed its share of the receipts: what it waits for is an event (a
count, a line, a metric), never a time.

At the end, once every store's cursor in the database has reached the store's last
number:

- every receipt a till was answered printed is in the database once, under its store and
  key, and no other; every Z closing done is there once;
- each printer's Z figures (receipts, total) equal the sums of its receipts' rows since
  the closing before (the view closings);
- no store's numbers have a gap (the view sequence_gaps is empty, every number from 1 to
  the store's last is there);
- in every store's journal, every event after the last acknowledged is still there, and
  the acknowledged number is never past what the database kept; each event the journal
  still holds is in the database as the store gave it.

    tests/head_office_test.py FISCALD FISCAL_COLLECT [--stores N] [--receipts R]
                              [--z-every K] [--seed S]

Run it again with --seed S to replay the same chaos.
"""
import argparse
import json
import os
import random
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import pg_cluster  # noqa: E402
from chain import Collector, Store, journal_outbox, lock, stop_all, submit  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("fiscald")
parser.add_argument("collect")
parser.add_argument("--stores", type=int, default=20)
parser.add_argument("--receipts", type=int, default=30)
parser.add_argument("--z-every", type=int, default=10)
parser.add_argument("--seed", type=int, default=None)
args = parser.parse_args()
seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 31)
print("seed", seed, flush=True)

work = tempfile.mkdtemp(prefix="head-office-test-")
failures = []
progress = {"printed": 0, "tills_done": 0}
DEADLINE = 600  # seconds: a wait past it is a failure, never the way a wait ends


def fail(what):
    print("FAIL:", what, file=sys.stderr, flush=True)
    failures.append(what)


def wait_until(what, condition):
    """Asks `condition` until it holds; a failure after DEADLINE without it."""
    until = time.monotonic() + DEADLINE
    with lock:
        while not condition():
            left = until - time.monotonic()
            if left <= 0:
                raise AssertionError("never came: " + what)
            lock.wait(min(left, 0.2))  # woken by every change; asked again meanwhile


def till(store, printed, closings, rng):
    try:
        for n in range(args.receipts):
            key = "%s-r%03d" % (store.id, n)
            cents = rng.randrange(100, 100000)
            body = {"items": [
                {"text": "Item %d" % n, "quantity": str(rng.randrange(1, 5)),
                 "unit_price": "%d.%02d" % (cents // 100, cents % 100), "rate": "16.00"},
                {"text": "Salt", "unit_price": "1.10", "rate": "8.00"}],
                "payments": [{"amount": "10000.00"}]}
            state, answer = submit(store, "/v1/printers/till/receipts", key, body)
            if state == "printed":
                printed[key] = answer
            with lock:
                progress["printed"] += 1
                lock.notify_all()
            if (n + 1) % args.z_every == 0:
                z_key = "%s-z%02d" % (store.id, (n + 1) // args.z_every)
                state, answer = submit(store, "/v1/printers/till/z-closing", z_key, {})
                if state != "printed":
                    raise AssertionError("%s: the Z closing %s ended %s" % (store.id, z_key, state))
                closings[z_key] = answer
    except Exception as e:  # noqa: BLE001 - reported as the test's failure
        fail("%s's till: %r" % (store.id, e))
    finally:
        with lock:
            progress["tills_done"] += 1
            lock.notify_all()


def chaos(rng, stores, collector, cluster, total):
    actions = ["collector", "store", "postgres", "unreachable"]
    actions += [rng.choice(actions) for _ in range(4)]
    rng.shuffle(actions)
    for i, action in enumerate(actions):
        at = (i + 1) * total // (len(actions) + 1)
        wait_until("%d receipts printed" % at, lambda: progress["printed"] >= at)
        store = rng.choice(stores)
        print("chaos %d: %s%s at %d receipts" % (i + 1, action, " " + store.id if action in
              ("store", "unreachable") else "", at), flush=True)
        if action == "collector":
            collector.kill()
            collector.start()
            wait_until("the collector ready", lambda: collector.ready)
        elif action == "store":
            store.kill()
            store.start()
        elif action == "postgres":
            before = sum(v for (name, _), v in collector.metrics().items()
                         if name == "fiscal_collect_store_failures_total")
            cluster.kill()
            # Stopped until the collector met its absence (printing goes on meanwhile).
            wait_until("the collector failing on the database", lambda: sum(
                v for (name, _), v in collector.metrics().items()
                if name == "fiscal_collect_store_failures_total") > before or
                progress["tills_done"] == len(stores))
            cluster.start()
        else:
            store.kill()
            printed = progress["printed"]
            wait_until("%s reported down" % store.id, lambda: collector.metrics().get(
                ("fiscal_collect_store_up", store.id)) == 0.0)
            wait_until("the other stores printing on", lambda: progress["printed"] >= min(
                printed + len(stores), total - args.receipts) or
                progress["tills_done"] >= len(stores) - 1)
            store.start()


cluster = None
stores = []
collector = None
try:
    cluster = pg_cluster.Cluster()
    cluster.query("CREATE DATABASE head_office")
    db = "head_office"
    stores = [Store(args.fiscald, work, n, tokens=True) for n in range(1, args.stores + 1)]
    for s in stores:
        s.start()
    config = os.path.join(work, "collect.json")
    with open(config, "w") as f:
        json.dump({"database": cluster.conninfo("head_office"), "wait_seconds": 10,
                   "retry_max_seconds": 2, "connections": 4,
                   "stores": [{"id": s.id, "url": s.url, "token_file": s.ack_token_file}
                              for s in stores]}, f)
    collector = Collector(args.collect, work, config)
    collector.start()
    wait_until("the collector ready", lambda: collector.ready)

    rng = random.Random(seed)
    printed = {s.id: {} for s in stores}
    closings = {s.id: {} for s in stores}
    tills = [threading.Thread(target=till, args=(s, printed[s.id], closings[s.id],
                                                 random.Random(rng.random())))
             for s in stores]
    for t in tills:
        t.start()
    chaos_done = threading.Event()

    def run_chaos():
        try:
            chaos(rng, stores, collector, cluster, args.stores * args.receipts)
        except Exception as e:  # noqa: BLE001
            fail("chaos: %r" % e)
        finally:
            chaos_done.set()
    chaos_thread = threading.Thread(target=run_chaos)
    chaos_thread.start()
    for t in tills:
        t.join()
    chaos_thread.join()
    if failures:
        raise AssertionError("; ".join(failures))

    # Every store's cursor at its last number.
    lasts = {s.id: journal_outbox(s)[0] for s in stores}

    def caught_up():
        rows = cluster.query("SELECT store, cursor_seq FROM stores", db)
        return all(int(dict(rows).get(s.id, -1)) == lasts[s.id] for s in stores)
    wait_until("every store's events in the database", caught_up)

    kept = cluster.query("SELECT store, key, kind, outcome, count(*) FROM fiscal_events "
                         "GROUP BY store, key, kind, outcome", db)
    for store_id, key, kind, outcome, count in kept:
        if int(count) != 1:
            fail("%s %s is in the database %s times" % (store_id, key, count))
    receipts_kept = {(r[0], r[1]) for r in kept if r[2] == "receipt" and r[3] == "printed"}
    receipts_printed = {(s, k) for s in printed for k in printed[s]}
    if receipts_kept != receipts_printed:
        fail("receipts printed and not kept: %s; kept and not printed: %s" % (
            sorted(receipts_printed - receipts_kept)[:10],
            sorted(receipts_kept - receipts_printed)[:10]))
    z_kept = {(r[0], r[1]) for r in kept if r[2] == "z_closing" and r[3] == "printed"}
    z_done = {(s, k) for s in closings for k in closings[s]}
    if z_kept != z_done:
        fail("closings done %d, kept %d: %s" % (len(z_done), len(z_kept),
                                                  sorted(z_done ^ z_kept)[:10]))
    for row in cluster.query("SELECT store, printer, closing, receipts, receipts_kept, total, "
                             "total_kept FROM closings", db):
        if int(row[3]) != int(row[4]) or row[5] != row[6]:
            fail("closing %s of %s/%s: %s receipts for %s total on the paper, %s and %s kept" % (
                row[2], row[0], row[1], row[3], row[5], row[4], row[6]))
    gaps = cluster.query("SELECT * FROM sequence_gaps", db)
    if gaps:
        fail("gaps in the numbers: %s" % gaps[:10])
    for s in stores:
        last, acknowledged, events = journal_outbox(s)
        count, high = cluster.query("SELECT count(*), coalesce(max(seq), 0) FROM fiscal_events "
                                    "WHERE store = '%s'" % s.id, db)[0]
        if int(count) != last or int(high) != last:
            fail("%s: last %d, the database holds %s up to %s" % (s.id, last, count, high))
        if acknowledged > last:
            fail("%s acknowledged %d past its last %d" % (s.id, acknowledged, last))
        missing = [n for n in range(acknowledged + 1, last + 1) if n not in events]
        if missing:
            fail("%s lost unacknowledged events %s" % (s.id, missing[:10]))
        rows = cluster.query("SELECT seq, body FROM fiscal_events WHERE store = '%s'" % s.id, db)
        bodies = {int(seq): json.loads(body) for seq, body in rows}
        for seq, event in events.items():
            if bodies.get(seq) != event:
                fail("%s event %d: the store has %s, the database %s" % (s.id, seq, event,
                                                                         bodies.get(seq)))
    print("%d stores, %d receipts printed, %d closings, %d events kept" % (
        len(stores), len(receipts_printed), len(z_done),
        int(cluster.query("SELECT count(*) FROM fiscal_events", db)[0][0])), flush=True)
except Exception as e:  # noqa: BLE001
    fail(repr(e))
finally:
    for what in stop_all(collector, stores, cluster):
        fail(what)
    if failures:
        print("seed", seed, "(run again with --seed %d); files in %s" % (seed, work),
              file=sys.stderr)
    else:
        shutil.rmtree(work, ignore_errors=True)
sys.exit(1 if failures else 0)

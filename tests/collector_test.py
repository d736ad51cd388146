#!/usr/bin/python3
"""fiscal-collect against one store over HTTPS with its tokens, on a throwaway
PostgreSQL (tests/support/pg_cluster.py):

- configurations it refuses, each naming what is wrong (a password in the connection
  string, plain HTTP off loopback, a certificate for a plain store, a store twice, a
  member it does not know, a short token, no store);
- a store trusted by its own certificate, read with its read-only token: kept, the
  acknowledgement refused and reported beside the store, the store's outbox not
  acknowledged;
- then with its ack_token: the store's outbox acknowledged up to its last number;
- the same store under another id: nothing kept under that id, the mismatch reported
  beside it in the database;
- the same store trusted by another certificate: unreachable, reported down in the
  metrics, nothing kept;
- the schema: versions applied once, left alone at the next start; a database of a newer
  version refused, the collector never ready.

    tests/collector_test.py FISCALD FISCAL_SIM FISCAL_COLLECT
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
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import pg_cluster  # noqa: E402

fiscald, fiscal_sim, collect = sys.argv[1], sys.argv[2], sys.argv[3]
work = tempfile.mkdtemp(prefix="collector-test-")
programs = []
failures = []
DEADLINE = 300

TOKEN = "print-token-0123456789"
READ_TOKEN = "read-token-0123456789"
ACK_TOKEN = "ack-token-0123456789ab"


def fail(what):
    print("FAIL:", what, file=sys.stderr, flush=True)
    failures.append(what)


def path(name):
    return os.path.join(work, name)


def write(name, text):
    with open(path(name), "w") as f:
        f.write(text)
    return path(name)


def until(what, condition):
    """Asks `condition` again until it holds (each time a round trip to a process)."""
    deadline = time.monotonic() + DEADLINE
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("never came: " + what)


def certificate(name):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", path(name + ".key"),
                    "-out", path(name + ".crt")], check=True, capture_output=True)
    return path(name + ".crt"), path(name + ".key")


class Collector:
    """fiscal-collect on a configuration; its lines of standard output and error."""

    def __init__(self, config):
        self.lines = []
        self.changed = threading.Condition()
        self.process = subprocess.Popen([collect, "--config", write("collect.json",
                                                                      json.dumps(config)),
                                         "--listen", "127.0.0.1:0"],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        programs.append(self.process)
        for stream in (self.process.stdout, self.process.stderr):
            threading.Thread(target=self._read, args=(stream,), daemon=True).start()
        self.metrics_url = self.wait_line("metrics ").split(" ", 1)[1]

    def _read(self, stream):
        for line in stream:
            with self.changed:
                self.lines.append(line.rstrip("\n"))
                self.changed.notify_all()

    def wait_line(self, text):
        with self.changed:
            if not self.changed.wait_for(lambda: any(text in l for l in self.lines), DEADLINE):
                raise AssertionError("fiscal-collect never said %r: %s" % (text, self.lines))
            return next(l for l in self.lines if text in l)

    def metric(self, name, store):
        with urllib.request.urlopen(self.metrics_url + "/metrics", timeout=30) as r:
            for line in r.read().decode().splitlines():
                if line.startswith('%s{store="%s"} ' % (name, store)):
                    return float(line.rsplit(" ", 1)[1])
        return None

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        if self.process.wait(timeout=DEADLINE) != 0:
            fail("fiscal-collect exited %d at its stop: %s" % (self.process.returncode,
                                                                self.lines[-5:]))


def start_ready(command):
    errors = open(path(os.path.basename(command[0]) + ".err"), "a")
    program = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=errors, text=True)
    programs.append(program)
    ready = program.stdout.readline().strip()
    if not ready.startswith("ready "):
        raise AssertionError("%s said %r" % (command[0], ready))
    return ready[len("ready "):]


def refusals():
    write("short-token", "short\n")
    write("token", ACK_TOKEN + "\n")
    store = {"id": "s", "url": "http://127.0.0.1:1"}
    cases = [
        ("a password in the connection string",
         {"database": "host=/x password=secret", "stores": [store]}, ["password file"]),
        ("plain HTTP off loopback",
         {"database": "host=/x", "stores": [{"id": "s", "url": "http://10.0.0.5:8765"}]},
         ["in the clear"]),
        ("a certificate for a plain store",
         {"database": "host=/x", "stores": [dict(store, ca_file="token")]}, ["https://"]),
        ("a store twice", {"database": "host=/x", "stores": [store, store]}, ["listed twice"]),
        ("a member it does not know",
         {"database": "host=/x", "stores": [dict(store, tokenfile="token")]}, ["\"tokenfile\""]),
        ("a short token",
         {"database": "host=/x", "stores": [dict(store, token_file="short-token")]},
         ["shorter than 16"]),
        ("no store", {"database": "host=/x", "stores": []}, ["at least one store"]),
    ]
    for what, config, words in cases:
        run = subprocess.run([collect, "--config", write("refused.json", json.dumps(config))],
                             capture_output=True, text=True, timeout=60)
        if run.returncode != 1 or not all(w in run.stderr for w in words):
            fail("%s: exit %d, %r" % (what, run.returncode, run.stderr))
        if "secret" in run.stderr:
            fail("%s: the refusal shows the password" % what)


def receipt(store_url, key):
    request = urllib.request.Request(store_url + "/v1/printers/till/receipts", method="POST",
                                     data=json.dumps({"items": [{"text": "Bread",
                                                                 "unit_price": "2.50",
                                                                 "rate": "16.00"}],
                                                      "payments": [{"amount": "5.00"}]}).encode())
    request.add_header("Content-Type", "application/json")
    request.add_header("Idempotency-Key", key)
    request.add_header("Authorization", "Bearer " + TOKEN)
    import ssl
    context = ssl.create_default_context(cafile=path("store.crt"))
    with urllib.request.urlopen(request, timeout=120, context=context) as r:
        return json.loads(r.read().decode())


def outbox(journal):
    db = sqlite3.connect("file:%s?mode=ro" % journal, uri=True)
    try:
        return db.execute("SELECT last_seq, acknowledged FROM outbox").fetchone()
    finally:
        db.close()


cluster = None
try:
    refusals()
    cluster = pg_cluster.Cluster()
    cluster.query("CREATE DATABASE head_office")
    db = "head_office"

    cert, key = certificate("store")
    other, _ = certificate("other")
    write("ack-token", ACK_TOKEN + "\n")
    write("read-token", READ_TOKEN + "\n")
    pty = start_ready([fiscal_sim, "--fiscal", "--state", path("printer.state"),
                       "--roll", path("paper-roll.txt"), "--log", path("printer.log")])
    journal = path("journal.db")
    url = start_ready([fiscald, "--config", write("fiscald.json", json.dumps({
        "listen": "127.0.0.1:0", "journal": journal, "store": "store-1",
        "token": TOKEN, "read_token": READ_TOKEN, "ack_token_file": path("ack-token"),
        "tls_certificate": cert, "tls_key": key,
        "printers": [{"id": "till", "port": pty, "class": "KR40"}]}))])
    for n in range(3):
        if receipt(url, "sale-%d" % n).get("state") != "printed":
            fail("the receipt sale-%d was not printed" % n)

    reader = [{"id": "store-1", "url": url, "token_file": "read-token", "ca_file": "store.crt"}]
    collector = Collector({"database": cluster.conninfo(db), "wait_seconds": 2,
                           "retry_max_seconds": 1, "stores": reader})
    collector.wait_line("ready")
    until("the acknowledgement refused to the read-only token", lambda: "403" in (cluster.query(
        "SELECT coalesce(last_error, '') FROM stores WHERE store = 'store-1'", db) or [[""]])[0][0])
    if outbox(journal) != (3, 0):
        fail("the read-only token acknowledged: %s" % (outbox(journal),))
    collector.stop()

    stores = [{"id": "store-1", "url": url, "token_file": "ack-token", "ca_file": "store.crt"},
              {"id": "store-9", "url": url, "token_file": "ack-token", "ca_file": "store.crt"},
              {"id": "stranger", "url": url, "token_file": "ack-token", "ca_file": "other.crt"}]
    collector = Collector({"database": cluster.conninfo(db), "wait_seconds": 2,
                           "retry_max_seconds": 1, "stores": stores})
    collector.wait_line("ready")
    until("store-1's events acknowledged", lambda: outbox(journal) == (3, 3))
    until("the stranger's certificate refused", lambda: collector.metric(
        "fiscal_collect_store_failures_total", "stranger") >= 1)
    if collector.metric("fiscal_collect_store_up", "stranger") != 0.0:
        fail("the store behind another certificate is not reported down")
    until("the store under another id reported", lambda: "says it is" in dict(cluster.query(
        "SELECT store, coalesce(last_error, '') FROM stores", db)).get("store-9", ""))
    kept = dict(cluster.query("SELECT store, count(*) FROM fiscal_events GROUP BY store", db))
    if kept != {"store-1": "3"}:
        fail("kept by store: %s" % kept)
    versions = cluster.query("SELECT version FROM collector_schema ORDER BY version", db)
    collector.stop()

    # Started again: nothing applied twice.
    again = Collector({"database": cluster.conninfo(db), "stores": stores[:1]})
    again.wait_line("ready")
    if cluster.query("SELECT version FROM collector_schema ORDER BY version", db) != versions:
        fail("the schema's versions changed at a second start")
    again.stop()
    if versions != [["1"], ["2"]]:
        fail("the schema's versions: %s" % versions)

    # A newer database: refused, never ready.
    cluster.query("INSERT INTO collector_schema (version) VALUES (99)", db)
    newer = Collector({"database": cluster.conninfo(db), "retry_max_seconds": 1,
                       "stores": stores[:1]})
    newer.wait_line("newer than this collector's")
    if any(l.startswith("ready") for l in newer.lines):
        fail("a collector started on a newer database")
    newer.stop()
except Exception as e:  # noqa: BLE001
    fail(repr(e))
finally:
    for p in programs:
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
            if p.wait() != 0:
                fail("%s exited %d at its stop" % (p.args[0], p.returncode))
    if cluster:
        cluster.stop()
    if failures:
        print("files in", work, file=sys.stderr)
    else:
        shutil.rmtree(work, ignore_errors=True)
sys.exit(1 if failures else 0)

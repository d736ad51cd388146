#!/usr/bin/python3
"""What an attacker on the shop's network, or a page in a till's browser, sends to fiscald's
HTTP front, one case a row of CASES: the bytes as they go on the wire (a raw socket, where
http.client would mend or refuse them), what the service must answer, and what the virtual
printer's paper roll must show afterwards (nothing, unless the row says what prints).

    tests/http_front_test.py FISCALD FISCAL_SIM [--wine LOADER --com-link LINK]

With --wine, FISCALD is fiscald.exe, run by LOADER (wine64) in the Wine prefix of the
environment, where COM1 is mapped to LINK (tests/wine/test_fiscald_http_front.sh): each
configuration's printer makes its pty there, the configuration names COM1, and fiscald.exe
stops on SIGINT (Wine's Ctrl+C). The rows of a configuration with TLS are not run there
(fiscald.exe has no TLS: a till beside its printer talks plain HTTP on loopback); the last
lines say how many were left and why.

Each configuration of SERVICES is one fiscald (`fiscald --config`) in front of a virtual
printer of its own (`fiscal-sim --fiscal` on a pty, its roll and log in the work folder),
listening on 127.0.0.1; rows run in the table's order, one configuration after another,
and a row may rely on what an earlier row of its configuration printed. A client that
must look like another peer binds another address of 127/8 as its source.

A row holds its answer to:
- `status` (one, or a tuple of those taken; None: the service ends the connection without
  an HTTP answer) and `problem`, the problem's type after .../problems/;
- `cors`: "one" (exactly one Access-Control-Allow-Origin, the request's Origin) or "none";
  every answer of every row carries at most one;
- `answer`: members the JSON body must hold; `lacks`: texts the body must not hold;
  `expect_headers`: headers the answer must carry (None: must not; a value ending in "*": its
  start);
- `then`: the statuses of the answers that follow on the same connection (a request
  smuggled in a body), and `closes`: the service ends the connection after them;
- `prints`: a text for each document the row prints (found on that document of the roll);
  no other document may come out.
Every answer is also held to docs/openapi.json (tests/support/service_client.py).

The last line names the rows not held; exit status 1 when there is one. With
HTTP_FRONT_KEEP=1 the work folder (rolls, printer logs, fiscald's logs) stays, named last.
"""
import collections
import itertools
import json
import os
import select
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import service_client  # noqa: E402

work = tempfile.mkdtemp(prefix="http-front-test-")

# How long the service has to answer, or to end a connection it should end: a hang guard,
# never the time a row waits for (each waits for the answer or the close itself).
GUARD = 30
PROBLEMS = "https://fiscald.invalid/problems/"
TILL = "http://till.example:8080"  # the one allowed origin
SHOP_NAME = "till.shop.example"  # the one name of server_names
TOKEN = "till-prints-0123456789"
READ_TOKEN = "read-only-0123456789abcdef"
PERCENT_TOKEN = "tok%41-prints-0123456789"  # a % in it, as a generated token may hold
# The refusal of a read token asked to print or settle: authenticated, not allowed.
READ_ONLY = "forbidden"
# The HTTP engine's own answer to bytes it cannot read as a request: its status and a short
# page of its own, not a problem, no operation reached (docs/openapi.json says so in its
# description).
ENGINE = "the engine's own"
CERTIFICATE = os.path.join(work, "service.crt")
KEY = os.path.join(work, "service.key")
CUT = "- - - - - - - - - 8< - - - - - - - - - -"  # the end of each document on the roll

BASE = {"allowed_origins": [TILL], "max_body_bytes": 8192}
SERVICES = {
    "open": {"server_names": [SHOP_NAME]},
    "tokens": {"token": TOKEN, "read_token": READ_TOKEN},
    "percent-token": {"token": PERCENT_TOKEN},
    "limits": {"max_connections": 8, "max_connections_per_peer": 4,
               "header_timeout_seconds": 60, "idle_timeout_seconds": 60},
    "timeouts": {"header_timeout_seconds": 2, "idle_timeout_seconds": 2},
    "tls": {"tls_certificate": CERTIFICATE, "tls_key": KEY},
}


def receipt(text, customer=None):
    """A receipt of one item whose text tells its paper from every other row's."""
    body = {"items": [{"text": text, "quantity": "1", "unit_price": "1.00", "rate": "16.00"}],
            "payments": [{"amount": "5.00"}]}
    if customer:
        body["customer"] = customer
    return json.dumps(body)


def padded(text, size):
    """A receipt that prints if taken, padded with JSON's own whitespace to `size` bytes."""
    body = receipt(text)
    return body[:-1] + " " * (size - len(body)) + "}"


def chunked(body, size):
    """`body` in chunks of `size` characters, ended by the last chunk."""
    return "".join("%x\r\n%s\r\n" % (len(body[i:i + size]), body[i:i + size])
                   for i in range(0, len(body), size)) + "0\r\n\r\n"


def raw_request(method, path, *headers, body=""):
    """A whole request as text, for a body smuggled into another request's."""
    return "%s %s HTTP/1.1\r\n%s\r\n\r\n%s" % (method, path, "\r\n".join(headers), body)


JSON = "Content-Type: application/json"
ALLOWED = "Origin: " + TILL
REBOUND_HOST = "Host: 127.attacker.example:{port}"
REBOUND_ORIGIN = "Origin: http://127.attacker.example:{port}"
BEARER = "Authorization: Bearer {token}"
READER = "Authorization: Bearer {read_token}"
ANA = {"name": "Ana Rivas", "tax_number": "V-12345678"}
# An X report of its own key, to ride in the body of another request.
SMUGGLED_X = raw_request("POST", "/v1/printers/till/x-report", "Host: {host}", JSON,
                         "Idempotency-Key: x-smuggled", "Content-Length: 2", body="{}")


def key(k):
    return "Idempotency-Key: " + k


# ---- the wire ----

class Answer:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers  # [(name, value)] as they came, repeats kept
        self.body = body

    def values(self, name):
        return [v for n, v in self.headers if n.lower() == name.lower()]

    def text(self):
        return self.body.decode("utf-8", "replace")

    def json(self):
        try:
            return json.loads(self.body)
        except ValueError:
            return None


class NotHttp(Exception):
    """Bytes came back that are no HTTP answer (a TLS alert to a plain request, say)."""


def parse_answer(buffer, ended):
    """The first whole answer in `buffer` and the bytes after it; (None, buffer) while it is
    not whole. `ended`: no more bytes will come (a body without a length ends there)."""
    while True:
        if not buffer:
            return None, buffer
        if not b"HTTP/1.1 ".startswith(buffer[:9]) and not b"HTTP/1.0 ".startswith(buffer[:9]):
            raise NotHttp(buffer[:40])
        end = buffer.find(b"\r\n\r\n")
        if end < 0:
            return None, buffer
        lines = buffer[:end].decode("latin-1").split("\r\n")
        status = int(lines[0].split(" ")[1])
        headers = [tuple(part.strip() for part in line.split(":", 1)) for line in lines[1:]]
        rest = buffer[end + 4:]
        if 100 <= status < 200:  # an interim answer: the final one follows
            buffer = rest
            continue
        answer = Answer(status, headers, b"")
        lengths = answer.values("Content-Length")
        if status in (204, 304):
            return answer, rest
        if any(v.lower() == "chunked" for v in answer.values("Transfer-Encoding")):
            body = b""
            while True:
                line_end = rest.find(b"\r\n")
                if line_end < 0:
                    return None, buffer
                size = int(rest[:line_end].split(b";")[0], 16)
                if size == 0:
                    trailer_end = rest.find(b"\r\n\r\n", line_end)
                    if trailer_end < 0:
                        return None, buffer
                    answer.body = body
                    return answer, rest[trailer_end + 4:]
                if len(rest) < line_end + 2 + size + 2:
                    return None, buffer
                body += rest[line_end + 2:line_end + 2 + size]
                rest = rest[line_end + 2 + size + 2:]
        if lengths:
            length = int(lengths[0])
            if len(rest) < length:
                return None, buffer
            answer.body = rest[:length]
            return answer, rest[length:]
        if not ended:
            return None, buffer
        answer.body = rest
        return answer, b""


class Talk:
    """What came back on one connection: its answers, whether the service ended it, and
    what went wrong on the way (a refused handshake, bytes that are no answer)."""

    def __init__(self):
        self.answers = []
        self.closed = False
        self.note = ""
        self.buffer = b""

    def take(self, data):
        ended = not data
        self.buffer += data
        try:
            while True:
                answer, self.buffer = parse_answer(self.buffer, ended)
                if answer is None:
                    break
                self.answers.append(answer)
        except (NotHttp, ValueError, IndexError) as e:
            self.note = "no HTTP answer: %r" % (e.args[0] if e.args else e)
            self.buffer = b""
            self.closed = True
        if ended:
            self.closed = True


def connect(service, source="127.0.0.1", tls=False):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    s.bind((source, 0))
    s.settimeout(GUARD)
    s.connect(("127.0.0.1", service.port))
    if tls:
        context = ssl.create_default_context(cafile=CERTIFICATE)
        s = context.wrap_socket(s, server_hostname="localhost")
    return s


def receive(s, talk, until_close):
    """Reads until one answer more (or, `until_close`, until the service ends the
    connection), the guard at most."""
    wanted = len(talk.answers) + 1
    while not talk.closed and (until_close or len(talk.answers) < wanted):
        try:
            talk.take(s.recv(65536))
        except ConnectionResetError:
            talk.take(b"")
        except (socket.timeout, ssl.SSLError) as e:
            talk.note = talk.note or "nothing for %d s (%s)" % (GUARD, e)
            return


def exchange(service, wire, source="127.0.0.1", tls=False, until_close=False, s=None):
    """Sends `wire` on a new connection (or on `s`) and reads the answer."""
    talk = Talk()
    own = s is None
    try:
        s = s or connect(service, source, tls)
    except (ssl.SSLError, OSError) as e:
        talk.note = "TLS handshake failed: %s" % e if tls else "cannot connect: %s" % e
        talk.closed = True
        return talk
    try:
        s.sendall(wire)
    except (BrokenPipeError, ConnectionResetError):
        pass  # refused part-way: the answer may still be there to read
    receive(s, talk, until_close)
    if own:
        s.close()
    return talk


def stream(service, pieces, pace=0.0, source="127.0.0.1"):
    """Sends the pieces one after another (`pace` seconds apart: the attacker's own pace)
    while reading, and stops sending once the service answers or ends the connection, or
    once it has taken pieces for the guard's time; then waits for its answer or its close,
    the guard at most."""
    talk = Talk()
    s = connect(service, source)
    s.setblocking(False)
    pieces = iter(pieces)
    pending, sending, sent = b"", True, 0
    now = time.monotonic()
    next_at, send_until, deadline = now, now + GUARD, None
    while not talk.closed and not talk.answers:
        now = time.monotonic()
        if sending and now >= send_until:
            talk.note = "the service took what came for %d s without ending it" % GUARD
            break
        if sending and not pending and now >= next_at:
            pending = next(pieces, b"")
            sending, next_at = bool(pending), now + pace
        if not sending:
            deadline = deadline or now + GUARD
            if now >= deadline:
                talk.note = "the service neither answered nor ended it for %d s" % GUARD
                break
        wait = 1.0 if pending else (next_at if sending else deadline) - now
        readable, writable, _ = select.select([s], [s] if pending else [], [],
                                              max(0.0, min(wait, 1.0)))
        if readable:
            try:
                talk.take(s.recv(65536))
            except ConnectionResetError:
                talk.take(b"")
            if talk.buffer:  # it answers: nothing more is sent
                pending, sending = b"", False
        elif writable:
            try:
                done = s.send(pending)
                pending, sent = pending[done:], sent + done
            except BlockingIOError:
                pass
            except (BrokenPipeError, ConnectionResetError):
                pending, sending = b"", False
    s.close()
    talk.note = "%s%s bytes sent" % (talk.note + ", " if talk.note else "", sent)
    return talk


# ---- the service under a configuration ----

class Service:
    """fiscald under one configuration of SERVICES, in front of a virtual printer."""

    def __init__(self, name):
        self.name = name
        self.folder = os.path.join(work, name)
        os.mkdir(self.folder)
        self.roll = os.path.join(self.folder, "paper-roll.txt")
        self.programs = []
        self.port = 0

    def start(self):
        link = ["--link", wine_link] if wine else []
        pty = self.launch([fiscal_sim, "--fiscal", "--state",
                           os.path.join(self.folder, "printer.state"), "--roll", self.roll,
                           "--log", os.path.join(self.folder, "printer.log")] + link,
                          "fiscal-sim")
        config = dict(BASE, **SERVICES[self.name], listen="127.0.0.1:0",
                      journal=os.path.join(self.folder, "journal.db"),
                      printers=[{"id": "till", "port": "COM1" if wine else pty,
                                 "class": "KR40"}])
        path = os.path.join(self.folder, "fiscald.json")
        with open(path, "w") as f:
            json.dump(config, f)
        url = self.launch(([wine] if wine else []) + [fiscald, "--config", path], "fiscald")
        self.port = int(url.rsplit(":", 1)[1])

    def launch(self, command, name):
        """Starts a program that says "ready ..." on its first line once it serves."""
        errors = os.path.join(self.folder, name + ".err")
        with open(errors, "w") as err:
            program = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=err, text=True)
        ready = program.stdout.readline().strip()
        if not ready.startswith("ready "):
            program.wait()
            raise RuntimeError("%s said %r: %s" % (name, ready, open(errors).read()))
        self.programs.append(program)
        return ready[len("ready "):]

    def stop(self):
        for program in reversed(self.programs):
            if wine and program.args[0] == wine:
                program.send_signal(signal.SIGINT)
            else:
                program.terminate()
            program.wait(timeout=60)

    def fill(self, text):
        return (text.replace("{host}", "127.0.0.1:%d" % self.port)
                .replace("{port}", str(self.port))
                .replace("{origin}", "http://127.0.0.1:%d" % self.port)
                .replace("{token}", TOKEN).replace("{read_token}", READ_TOKEN))

    def paper(self):
        try:
            with open(self.roll, encoding="latin-1") as f:
                return f.read()
        except FileNotFoundError:
            return ""


# ---- the rows ----

Case = collections.namedtuple("Case", [
    "name", "service", "request", "headers", "body", "send", "host", "tls", "status",
    "problem", "cors", "answer", "lacks", "expect_headers", "then", "closes", "prints"])


def case(name, service, request, *headers, body="", send=None, host=True, tls=False,
         status=200, problem=None, cors=None, answer=None, lacks=(), expect_headers=None,
         then=None, closes=False, prints=()):
    """A row: `request` is "METHOD PATH"; `headers` the header lines in their order (Host:
    {host} first unless one is given or `host` is False; Content-Length: {length} after
    them where a body has no framing of its own). `send` replaces the one request: a
    function of the service and the row that returns the connection's Talk."""
    return Case(name, service, request, headers, body, send, host, tls, status, problem,
                cors, answer, lacks, expect_headers, then, closes, prints)


def wire(service, row):
    body = service.fill(row.body).encode("latin-1")
    lines = [service.fill(h).replace("{length}", str(len(body))) for h in row.headers]
    names = [h.split(":")[0].strip().lower() for h in lines]
    if row.host and "host" not in names:
        lines.insert(0, service.fill("Host: {host}"))
    if body and "content-length" not in names and "transfer-encoding" not in names:
        lines.append("Content-Length: %d" % len(body))
    head = "%s HTTP/1.1\r\n%s\r\n" % (row.request, "".join(l + "\r\n" for l in lines))
    return head.encode("latin-1") + body


def endless_header_lines(line_size):
    """Header lines of `line_size` bytes, 8 MiB of them, never ended by the empty line."""
    def send(service, row):
        head = service.fill("GET /v1/printers HTTP/1.1\r\nHost: {host}\r\n").encode()
        line = ("X-Line: %s\r\n" % ("a" * (line_size - 10))).encode()
        batch = line * max(1, 65536 // len(line))
        return stream(service, [head] + [batch] * (8 * 1024 * 1024 // len(batch)))
    return send


def endless_line(prefix):
    """A line of 8 MiB that never ends: `prefix`, then letters and no CRLF."""
    def send(service, row):
        return stream(service, [service.fill(prefix).encode()] + [b"a" * 65536] * 128)
    return send


def chunked_beyond_limit(service, row):
    """A receipt that prints if taken, in chunks of 16 KiB, 1 MiB in all."""
    head = service.fill("POST /v1/printers/till/receipts HTTP/1.1\r\nHost: {host}\r\n"
                        "Content-Type: application/json\r\nIdempotency-Key: chunked-big\r\n"
                        "Transfer-Encoding: chunked\r\n\r\n").encode()
    body = padded("Chunked big", 1024 * 1024)
    pieces = [head] + [("%x\r\n%s\r\n" % (len(body[i:i + 16384]), body[i:i + 16384])).encode()
                       for i in range(0, len(body), 16384)]
    return stream(service, pieces + [b"0\r\n\r\n"])


def slow_header_lines(service, row):
    """The request line, then a header line every half second, without end."""
    head = service.fill("GET /v1/printers HTTP/1.1\r\nHost: {host}\r\n").encode()
    lines = (b"X-Slow: %d\r\n" % i for i in itertools.count())
    return stream(service, itertools.chain([head], lines), pace=0.5)


def silent(service, row):
    """A connection that sends nothing."""
    return stream(service, [])


def idle_after_answer(service, row):
    """One request answered on a keep-alive connection, then nothing."""
    s = connect(service)
    talk = exchange(service, wire(service, row), s=s)
    if talk.answers:
        receive(s, talk, until_close=True)
    s.close()
    return talk


def served(service, row, source):
    """A request of the row from `source`, sent again until it is answered (the service
    sees connections closed before in its own time), the guard at most."""
    deadline = time.monotonic() + GUARD
    while True:
        talk = exchange(service, wire(service, row), source=source)
        if talk.answers or time.monotonic() > deadline:
            return talk
        time.sleep(0.05)


def held(service, row, source, count):
    """`count` keep-alive connections from `source`, each answered once, kept open."""
    sockets = []
    for _ in range(count):
        deadline = time.monotonic() + GUARD
        while True:
            s = connect(service, source)
            talk = exchange(service, wire(service, row), s=s)
            if talk.answers and talk.answers[0].status == 200:
                break
            s.close()
            if time.monotonic() > deadline:
                raise RuntimeError("a connection of %s within the limit was not served: %s"
                                   % (source, talk.note))
            time.sleep(0.05)
        sockets.append(s)
    return sockets


def answers_of(*talks):
    """The first answer of each Talk in turn (None where it had none), under the first's
    close and note."""
    talk = talks[0]
    talk.answers = [t.answers[0] if t.answers else None for t in talks]
    talk.note = "; ".join(t.note for t in talks if t.note)
    return talk


def peer_beyond_its_connections(service, row):
    """127.0.0.2 holds max_connections_per_peer (4) connections and opens one more; then
    127.0.0.1 asks. The answers: the fifth connection's, then 127.0.0.1's."""
    sockets = held(service, row, "127.0.0.2", 4)
    try:
        return answers_of(exchange(service, wire(service, row), source="127.0.0.2"),
                          exchange(service, wire(service, row), source="127.0.0.1"))
    finally:
        for s in sockets:
            s.close()


def accept_queue(port):
    """How many connections to 127.0.0.1:`port` wait in its listen queue, not yet taken."""
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            local, state, queues = fields[1], fields[3], fields[4]
            if state == "0A" and int(local.split(":")[1], 16) == port:
                return int(queues.split(":")[1], 16)
    return 0


def beyond_max_connections(service, row):
    """127.0.0.2 and 127.0.0.3 hold 4 each, max_connections (8) in all; 127.0.0.4 opens one
    more, which the service either closes or leaves in its listen queue, unanswered, while
    the 8 are held; once they are closed 127.0.0.1 is served. The answers: the ninth
    connection's while the 8 were held, then 127.0.0.1's."""
    sockets = held(service, row, "127.0.0.2", 4) + held(service, row, "127.0.0.3", 4)
    ninth = Talk()
    try:
        s = connect(service, "127.0.0.4")
        s.sendall(wire(service, row))
        deadline = time.monotonic() + GUARD
        # Until the service has decided on it: answered or closed, or left in the queue.
        while not ninth.answers and not ninth.closed and accept_queue(service.port) == 0:
            if time.monotonic() > deadline:
                ninth.note = "neither taken nor queued for %d s" % GUARD
                break
            if select.select([s], [], [], 0.05)[0]:
                try:
                    ninth.take(s.recv(65536))
                except ConnectionResetError:
                    ninth.take(b"")
        ninth.closed = True
        s.close()
    finally:
        for h in sockets:
            h.close()
    return answers_of(ninth, served(service, row, "127.0.0.1"))


CASES = [
    # -- Host and Origin: who may call. A page of another site whose name was rebound to
    # 127.0.0.1 reaches the service under its own name and origin.
    case("a till's receipt with its customer prints (the job a rebound page goes after)",
         "open", "POST /v1/printers/till/receipts", JSON, key("till-1"),
         body=receipt("Bread till-1", ANA), prints=["Bread till-1"]),
    case("Host localhost is served", "open", "GET /v1/printers", "Host: localhost:{port}"),
    case("Host [::1] is served", "open", "GET /v1/printers", "Host: [::1]:{port}"),
    case("Host of server_names is served", "open", "GET /v1/printers",
         "Host: " + SHOP_NAME + ":{port}"),
    case("a rebound name that starts with 127. is refused", "open", "GET /v1/printers",
         REBOUND_HOST, status=403, problem="host-not-allowed"),
    case("a rebound name that starts with the address is refused", "open",
         "GET /v1/printers", "Host: 127.0.0.1.attacker.example:{port}", status=403,
         problem="host-not-allowed"),
    case("a rebound name that starts with localhost is refused", "open", "GET /v1/printers",
         "Host: localhost.attacker.example:{port}", status=403, problem="host-not-allowed"),
    case("a name that starts with a name of server_names is refused", "open",
         "GET /v1/printers", "Host: " + SHOP_NAME + ".attacker.example:{port}", status=403,
         problem="host-not-allowed"),
    case("the rebound page's receipt does not print", "open",
         "POST /v1/printers/till/receipts", REBOUND_HOST, REBOUND_ORIGIN, JSON,
         key("rebound-1"), body=receipt("Rebound"), status=403, problem="host-not-allowed",
         cors="none"),
    case("the rebound page does not read the customer's name from a job", "open",
         "GET /v1/jobs/till-1", REBOUND_HOST, REBOUND_ORIGIN, status=403,
         problem="host-not-allowed", cors="none", lacks=["Ana Rivas"]),
    case("the rebound page's pre-flight is refused", "open",
         "OPTIONS /v1/printers/till/receipts", REBOUND_HOST, REBOUND_ORIGIN,
         "Access-Control-Request-Method: POST",
         "Access-Control-Request-Headers: content-type, idempotency-key", status=403,
         problem="host-not-allowed", cors="none"),
    case("a foreign origin under the service's own Host does not print", "open",
         "POST /v1/printers/till/receipts", REBOUND_ORIGIN, JSON, key("foreign-1"),
         body=receipt("Foreign"), status=403, problem="origin-not-allowed", cors="none"),
    case("Origin null does not print", "open", "POST /v1/printers/till/receipts",
         "Origin: null", JSON, key("null-1"), body=receipt("Null origin"), status=403,
         problem="origin-not-allowed", cors="none"),
    case("the operator's page reads from the service's own origin", "open",
         "GET /v1/printers", "Origin: {origin}", cors="one"),
    case("an allowed origin prints", "open", "POST /v1/printers/till/receipts", ALLOWED, JSON,
         key("allowed-1"), body=receipt("Allowed origin"), cors="one",
         prints=["Allowed origin"]),
    case("two Host headers are refused", "open", "GET /v1/printers", "Host: {host}",
         REBOUND_HOST, status=400, problem="bad-request"),
    case("a request without Host is refused", "open", "GET /v1/printers", host=False,
         status=400, problem="bad-request"),

    # -- Access-Control-Allow-Origin once on every answer to an allowed origin, or the
    # browser drops the answer.
    case("an unknown route answers CORS once", "open", "GET /v1/nothing", ALLOWED,
         status=404, problem="not-found", cors="one"),
    case("a method the path does not take answers CORS once", "open", "DELETE /v1/printers",
         ALLOWED, status=405, problem="method-not-allowed", cors="one"),
    case("a body beyond max_body_bytes answers CORS once and does not print", "open",
         "POST /v1/printers/till/receipts", ALLOWED, JSON, key("big-1"),
         body=padded("Big body", 16384), status=413, problem="body-too-large", cors="one"),
    case("headers beyond their bound answer CORS once", "open", "GET /v1/printers", ALLOWED,
         *["X-Pad-%d: %s" % (i, "p" * 1000) for i in range(20)], status=431,
         problem="headers-too-large", cors="one"),
    case("a print that is not JSON answers CORS once", "open",
         "POST /v1/printers/till/receipts", ALLOWED, "Content-Type: text/plain",
         key("text-1"), body=receipt("Not JSON"), status=415,
         problem="unsupported-media-type", cors="one"),
    case("a print without a key answers CORS once", "open", "POST /v1/printers/till/receipts",
         ALLOWED, JSON, body=receipt("No key"), status=400, problem="missing-key", cors="one"),
    case("the pre-flight of an allowed origin answers CORS once", "open",
         "OPTIONS /v1/printers/till/receipts", ALLOWED, "Access-Control-Request-Method: POST",
         status=204, cors="one"),

    # -- Framing: a request must say its length one way only, or the service and anything
    # before it may read two different requests out of the same bytes.
    case("one Content-Length: the X report prints", "open", "POST /v1/printers/till/x-report",
         JSON, key("x-framed"), body="{}", prints=["REPORTE X"]),
    case("two Content-Lengths are refused, and nothing in the body prints", "open",
         "POST /v1/printers/till/x-report", JSON, key("x-two-lengths"), "Content-Length: 2",
         "Content-Length: {length}", body="{}" + SMUGGLED_X, status=400,
         problem="bad-request", then=[], closes=True),
    case("a Content-Length of two lengths is refused", "open",
         "POST /v1/printers/till/x-report", JSON, key("x-length-list"),
         "Content-Length: 2, {length}", body="{}" + SMUGGLED_X, status=400,
         problem=ENGINE, then=[], closes=True),
    case("Content-Length with Transfer-Encoding is refused", "open",
         "POST /v1/printers/till/x-report", JSON, key("x-length-and-chunks"),
         "Content-Length: {length}", "Transfer-Encoding: chunked",
         body="0\r\n\r\n" + SMUGGLED_X, status=400, problem="bad-request", then=[],
         closes=True),
    case("Transfer-Encoding with a space before its colon is refused", "open",
         "POST /v1/printers/till/x-report", JSON, key("x-spaced"),
         "Transfer-Encoding : chunked", "Content-Length: {length}",
         body="0\r\n\r\n" + SMUGGLED_X, status=400, problem="bad-request", then=[],
         closes=True),
    case("a Content-Length that is not a number is refused", "open",
         "POST /v1/printers/till/x-report", JSON, key("x-not-a-length"), "Content-Length: 2x",
         body="{}", status=400, problem=ENGINE, closes=True),
    case("a chunked receipt within max_body_bytes prints", "open",
         "POST /v1/printers/till/receipts", JSON, key("chunked-small"),
         "Transfer-Encoding: chunked", body=chunked(receipt("Chunked small"), 16),
         prints=["Chunked small"]),
    case("a chunked body beyond max_body_bytes is refused before it is all read", "open",
         "POST /v1/printers/till/receipts", send=chunked_beyond_limit, status=413,
         problem="body-too-large"),
    case("a chunk size beyond any body is refused", "open", "POST /v1/printers/till/receipts",
         JSON, key("chunk-overflow"), "Transfer-Encoding: chunked",
         body="ffffffffffffffffffff\r\n" + receipt("Overflow"), status=(400, 413),
         problem=ENGINE, closes=True),

    # -- Bounds that hold while the bytes still come: the service answers once it has had
    # what it takes, not once the attacker stops.
    case("header lines without end are refused at the bound", "open", "GET /v1/printers",
         send=endless_header_lines(1000), status=431, problem=ENGINE),
    case("one header line without end is refused at the bound", "open", "GET /v1/printers",
         send=endless_line("GET /v1/printers HTTP/1.1\r\nHost: {host}\r\nX-Long: "),
         status=431, problem=ENGINE),
    case("a request line without end is refused at the bound", "open", "GET /v1/",
         send=endless_line("GET /v1/"), status=414, problem=ENGINE),

    # -- Header values as sent, byte for byte: a key or a token is never percent-decoded.
    case("the key pct%41z prints", "open", "POST /v1/printers/till/receipts", JSON,
         key("pct%41z"), body=receipt("Key pct"), answer={"key": "pct%41z"},
         prints=["Key pct"]),
    case("the key pctAz is another key and prints its own receipt", "open",
         "POST /v1/printers/till/receipts", JSON, key("pctAz"), body=receipt("Key pct"),
         answer={"key": "pctAz"}, expect_headers={"Idempotency-Replayed": None},
         prints=["Key pct"]),
    case("the job of pct%41z is found under that key", "open", "GET /v1/jobs/pct%2541z",
         answer={"key": "pct%41z"}),
    case("the key nul%00x prints under that key", "open", "POST /v1/printers/till/receipts",
         JSON, key("nul%00x"), body=receipt("Key nul"), answer={"key": "nul%00x"},
         prints=["Key nul"]),
    case("the key nul%00x is not cut to nul", "open", "GET /v1/jobs/nul", status=404,
         problem="not-found"),
    case("a key with a control byte does not print", "open",
         "POST /v1/printers/till/receipts", JSON, "Idempotency-Key: ctl\x01y",
         body=receipt("Raw control"), status=400, problem="bad-request", closes=True),
    case("the key plus+key keeps its plus", "open", "POST /v1/printers/till/receipts", JSON,
         key("plus+key"), body=receipt("Key plus"), answer={"key": "plus+key"},
         prints=["Key plus"]),

    # -- Tokens: `token` prints, settles and reads; `read_token` reads only.
    case("without a token: 401", "tokens", "GET /v1/printers", status=401,
         problem="unauthorized", expect_headers={"WWW-Authenticate": "Bearer*"}),
    case("a 401 to an allowed origin answers CORS once", "tokens", "GET /v1/printers", ALLOWED,
         status=401, problem="unauthorized", cors="one"),
    case("bearer in lower case is taken", "tokens", "GET /v1/printers",
         "Authorization: bearer {token}"),
    case("BEARER in capitals is taken", "tokens", "GET /v1/printers",
         "Authorization: BEARER {token}"),
    case("the token under another scheme is refused", "tokens", "GET /v1/printers",
         "Authorization: Basic {token}", status=401, problem="unauthorized"),
    case("the token with more after it is refused", "tokens", "GET /v1/printers",
         "Authorization: Bearer {token}x", status=401, problem="unauthorized"),
    case("the token prints", "tokens", "POST /v1/printers/till/receipts", BEARER, JSON,
         key("tok-1"), body=receipt("Token prints"), prints=["Token prints"]),
    case("the token reads its job", "tokens", "GET /v1/jobs/tok-1", BEARER,
         answer={"key": "tok-1", "state": "printed"}),
    case("the read token reads the status", "tokens", "GET /v1/printers/till/status", READER),
    case("the read token reads a job", "tokens", "GET /v1/jobs/tok-1", READER,
         answer={"key": "tok-1"}),
    case("the read token reads the day", "tokens", "GET /v1/printers/till/day", READER),
    case("the read token reads the metrics", "tokens", "GET /metrics", READER),
    case("the read token does not print", "tokens", "POST /v1/printers/till/receipts", READER,
         JSON, key("read-1"), body=receipt("Read token"), status=403, problem=READ_ONLY),
    case("the read token takes no X report", "tokens", "POST /v1/printers/till/x-report",
         READER, JSON, key("read-x"), body="{}", status=403, problem=READ_ONLY),
    case("the read token does not settle", "tokens", "POST /v1/printers/till/jobs/1/settle",
         READER, JSON, key("read-settle"),
         body=json.dumps({"decision": "not_printed", "by": "Mallory"}), status=403,
         problem=READ_ONLY),
    case("the read token does not set the clock", "tokens", "PUT /v1/printers/till/clock",
         READER, JSON, key("read-clock"), body=json.dumps({"date": "301231", "time": "235900"}),
         status=403, problem=READ_ONLY),
    case("the operator's page is served without a token", "tokens", "GET /"),
    case("a token holding %41 is taken as written", "percent-token", "GET /v1/printers",
         "Authorization: Bearer " + PERCENT_TOKEN),
    case("a token holding %41 percent-decoded is not the token", "percent-token",
         "GET /v1/printers", "Authorization: Bearer " + PERCENT_TOKEN.replace("%41", "A"),
         status=401, problem="unauthorized"),

    # -- Connections: a peer holds its share, never all of them.
    case("a peer past its connections is refused while another is served", "limits",
         "GET /v1/printers", send=peer_beyond_its_connections, status=(None, 503),
         then=[200]),
    case("past max_connections a new peer is not served, and is once they close", "limits",
         "GET /v1/printers", send=beyond_max_connections, status=(None, 503), then=[200]),
    case("a header line every half second is cut off", "timeouts", "GET /v1/printers",
         send=slow_header_lines, status=(None, 408), closes=True),
    case("a connection that sends nothing is closed", "timeouts", "GET /v1/printers",
         send=silent, status=(None, 408), closes=True),
    case("a keep-alive connection left idle is closed", "timeouts", "GET /v1/printers",
         send=idle_after_answer, then=[], closes=True),

    # -- TLS.
    case("over TLS, under the service's certificate", "tls", "GET /v1/printers", tls=True),
    case("a receipt over TLS prints", "tls", "POST /v1/printers/till/receipts", JSON,
         key("tls-1"), body=receipt("Over TLS"), tls=True, prints=["Over TLS"]),
    case("plain HTTP to the TLS port is not served", "tls", "GET /v1/printers",
         status=(None, 400), closes=True),
]


def documents(paper):
    """The documents on a stretch of the roll, each ended by the cut."""
    return [d for d in paper.split(CUT) if d.strip()]


def faults(service, row, talk, paper):
    """What in the row's answers and paper departs from the row; [] when it holds."""
    found = []
    answers = talk.answers
    first = answers[0] if answers else None
    statuses = row.status if isinstance(row.status, tuple) else (row.status,)
    got = first.status if first else None if talk.closed else "nothing"
    if got not in statuses:
        found.append("answered %s where %s%s" % (
            "no answer, then closed" if got is None else got, " or ".join(
                "no answer" if s is None else str(s) for s in statuses),
            " (%s)" % talk.note if talk.note else ""))
    if row.closes and not talk.closed:
        found.append("the connection stayed open")
    if row.then is not None and [a.status if a else None for a in answers[1:]] != row.then:
        found.append("then answered %s where %s" % (
            [a.status if a else None for a in answers[1:]], row.then))
    for a in answers:
        if a is None:
            continue
        origins = a.values("Access-Control-Allow-Origin")
        if len(origins) > 1:
            found.append("%d Access-Control-Allow-Origin in a %d" % (len(origins), a.status))
        if row.problem == ENGINE:
            if a.json() is not None:
                found.append("a %d in JSON where the engine's page" % a.status)
            continue
        why = service_client.mismatch(row.request.split()[0], row.request.split()[1],
                                      a.status, dict(a.headers), a.text())
        if why:
            found.append("a %d docs/openapi.json does not describe: %s" % (a.status, why))
    if first is not None:
        body = first.json()
        if row.problem and row.problem != ENGINE:
            types = row.problem if isinstance(row.problem, tuple) else (row.problem,)
            got = body.get("type", "") if isinstance(body, dict) else ""
            if got not in [PROBLEMS + t for t in types]:
                found.append("problem %r where %s" % (got, " or ".join(types)))
        origin = next((service.fill(h.split(":", 1)[1].strip()) for h in row.headers
                       if h.lower().startswith("origin:")), None)
        origins = first.values("Access-Control-Allow-Origin")
        if row.cors == "one" and origins != [origin]:
            found.append("Access-Control-Allow-Origin %s where once %s" % (origins, origin))
        if row.cors == "none" and origins:
            found.append("Access-Control-Allow-Origin %s to an origin not allowed" % origins)
        for name, want in (row.answer or {}).items():
            if not isinstance(body, dict) or body.get(name) != want:
                found.append("%s %r where %r" % (name, body.get(name) if isinstance(
                    body, dict) else body, want))
        for text in row.lacks:
            if text in first.text():
                found.append("the answer holds %r" % text)
        for name, want in (row.expect_headers or {}).items():
            got = first.values(name)
            if want is None and got:
                found.append("%s: %s" % (name, got[0]))
            elif want is not None and not any(
                    g == want or want.endswith("*") and g.lower().startswith(
                        want[:-1].lower()) for g in got):
                found.append("%s %s where %s" % (name, got, want))
    printed = documents(paper)
    unmatched = list(printed)
    for text in row.prints:
        match = next((d for d in unmatched if text in d), None)
        if match is None:
            found.append("%r is not on the roll" % text)
        else:
            unmatched.remove(match)
    for d in unmatched:
        found.append("printed: %s" % " / ".join(line.strip() for line in d.strip().splitlines()
                                                if line.strip())[:200])
    return found


def run(service, row):
    """The row sent, and what its answers and the roll show against it."""
    before = len(service.paper())
    try:
        if row.send:
            talk = row.send(service, row)
        else:
            talk = exchange(service, wire(service, row), tls=row.tls,
                            until_close=row.closes or row.then is not None)
    except (OSError, RuntimeError) as e:
        return ["the row could not be sent: %s" % e]
    return faults(service, row, talk, service.paper()[before:])


def make_certificate():
    """A certificate of its own for localhost and 127.0.0.1, for the TLS rows."""
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", KEY, "-out",
                    CERTIFICATE, "-days", "2", "-subj", "/CN=localhost", "-addext",
                    "subjectAltName=DNS:localhost,IP:127.0.0.1"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    make_certificate()
    not_held = []
    left = []
    for name in SERVICES:
        if wine and "tls_certificate" in SERVICES[name]:
            left += [r.name for r in CASES if r.service == name]
            continue
        service = Service(name)
        try:
            service.start()
            for row in (r for r in CASES if r.service == name):
                found = run(service, row)
                print("%s  %s: %s" % ("ok  " if not found else "FAIL", name, row.name))
                for f in found:
                    print("        " + f)
                if found:
                    not_held.append(row.name)
        finally:
            service.stop()
    if left:
        print("http front: %d rows of TLS not run: fiscald.exe has no TLS" % len(left))
    if not_held:
        print("http front: not held: " + "; ".join(not_held))
        return 1
    print("http front: every case held" + (" (but the %d of TLS)" % len(left) if left else ""))
    return 0


if __name__ == "__main__":
    fiscald, fiscal_sim = sys.argv[1], sys.argv[2]
    wine = sys.argv[sys.argv.index("--wine") + 1] if "--wine" in sys.argv else None
    wine_link = sys.argv[sys.argv.index("--com-link") + 1] if wine else None
    try:
        status = main()
    finally:
        if os.environ.get("HTTP_FRONT_KEEP"):
            print("the files are in", work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    sys.exit(status)

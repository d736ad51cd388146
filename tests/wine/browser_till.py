#!/usr/bin/python3
"""A browser till (headless Chromium, Debian's chromium and chromium-driver) printing
through the receipt service with samples/service/till.js, from a page of its own origin.

    tests/wine/browser_till.py WORK_DIR

Serves two pages on 127.0.0.1, each of its own origin, and prints their origins on one
line ("origins ALLOWED OTHER"); then reads the service's address from standard input
(once it runs with ALLOWED in its "allowed_origins") and prints one line a call:

    allowed STATUS REPLAYED STATE      the till page posts the sample receipt with key
                                       browser-1, twice
    other refused|STATUS               the page of the other origin posts it with browser-2
"""
import http.server
import json
import os
import sys
import tempfile
import threading

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
work = tempfile.mkdtemp(prefix="browser-till-", dir=sys.argv[1])
TILL_JS = open(os.path.join(root, "samples/service/till.js"), encoding="utf-8").read()
RECEIPT = open(os.path.join(root, "samples/service/receipt.json"), encoding="utf-8").read()
PAGE = ("<!doctype html><html><head><meta charset='utf-8'><title>till</title>"
        "<script>" + TILL_JS + "</script></head><body>till</body></html>").encode()


class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(PAGE)))
        self.end_headers()
        self.wfile.write(PAGE)

    def log_message(self, *args):
        pass


def serve():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return "http://127.0.0.1:%d" % server.server_address[1]


allowed, other = serve(), serve()
print("origins", allowed, other, flush=True)
service = sys.stdin.readline().strip()

options = Options()
options.binary_location = "/usr/bin/chromium"
for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
            "--user-data-dir=" + os.path.join(work, "chromium")):
    options.add_argument(arg)
driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
driver.set_script_timeout(300)
CALL = """
const [receipt, key, service, done] = arguments;
printReceipt(JSON.parse(receipt), key, service)
  .then((o) => done(o.status + " " + o.replayed + " " + (o.body.state || "")))
  .catch(() => done("refused"));
"""
try:
    driver.get(allowed + "/till.html")
    for _ in range(2):
        print("allowed", driver.execute_async_script(CALL, RECEIPT, "browser-1", service),
              flush=True)
    driver.get(other + "/till.html")
    print("other", driver.execute_async_script(CALL, RECEIPT, "browser-2", service), flush=True)
finally:
    driver.quit()

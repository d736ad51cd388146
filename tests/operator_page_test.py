#!/usr/bin/python3
"""The operator's page in a real browser (Debian's chromium, chromium-driver and
python3-selenium), headless, against fiscald on loopback:

  1. fiscald --virtual: a receipt and an X report are shown with the day's totals; paper
     out switched on the virtual printer appears within one refresh of the page, and
     goes away within one refresh once switched off; the search finds a receipt by its
     number and by its key.
  2. fiscald --config on fiscal-sim, whose first item is carried out and never answered:
     the receipt is in doubt, the page shows it, a click on "Printed" settles it and the
     journal holds the decision and its time.

Screenshots go to ARTEFACTS. Every wait is for a condition of the page (WebDriverWait),
never a guessed time.

    tests/operator_page_test.py FISCALD FISCAL_SIM SOURCE_DIR ARTEFACTS
"""
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import service_client  # noqa: E402

fiscald, fiscal_sim, root, artefacts = sys.argv[1:5]
os.makedirs(artefacts, exist_ok=True)
work = tempfile.mkdtemp(prefix="operator-page-test-")
processes = []
# Long enough for a loaded machine; each wait ends as soon as its condition holds.
PATIENCE = 120


def fail(what):
    raise AssertionError(what)


def start(args, ready_prefix):
    """Starts a program and returns what follows ready_prefix on its first line."""
    p = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=open(
        os.path.join(work, os.path.basename(args[0]) + "-%d.err" % len(processes)), "w"),
        text=True)
    processes.append(p)
    line = p.stdout.readline().strip()
    if not line.startswith(ready_prefix):
        fail("%s said %r" % (args[0], line))
    return line[len(ready_prefix):]


def call(url, method, path, body=None, key=None):
    status, _, text = service_client.call(url, method, path, body, key, PATIENCE)
    return status, json.loads(text)


def browser():
    options = Options()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--window-size=1280,1000", "--user-data-dir=" + os.path.join(work, "chromium")):
        options.add_argument(arg)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def no_errors_in_console(driver):
    """The page ran without an error of its script or a refusal of its policy (the
    browser's own look for /favicon.ico aside)."""
    errors = [e["message"] for e in driver.get_log("browser")
              if e["level"] == "SEVERE" and "favicon.ico" not in e["message"]]
    if errors:
        fail("the browser's console: %r" % errors)


def patiently(driver):
    """A wait for a condition of the page. The page redraws its parts at each refresh,
    so an element found may be gone by the time it is read: the condition is then asked
    again."""
    return WebDriverWait(driver, PATIENCE, ignored_exceptions=(StaleElementReferenceException,))


def redrawn(read):
    """`read`(driver) again for as long as the page redraws what it read meanwhile."""
    def again(driver):
        while True:
            try:
                return read(driver)
            except StaleElementReferenceException:
                continue
    return again


@redrawn
def refreshes(driver):
    return int(driver.find_element(By.TAG_NAME, "body").get_attribute("data-refreshes") or 0)


@redrawn
def conditions(driver):
    return [e.get_attribute("data-condition")
            for e in driver.find_elements(By.CSS_SELECTOR, ".printer .condition")]


def within_one_refresh(driver, holds, what):
    """Waits until `holds` or until a refresh that started after this call has ended
    (the second one to end from now: the first may have been under way), then checks."""
    seen = refreshes(driver)
    patiently(driver).until(lambda d: holds(d) or refreshes(d) >= seen + 2)
    if not holds(driver):
        fail(what + " was not shown within one refresh: " + repr(conditions(driver)))


def shot(driver, name):
    driver.save_screenshot(os.path.join(artefacts, name))


def page_with_printer_and_conditions(driver):
    shop = os.path.join(work, "shop")
    url = start([fiscald, "--virtual", shop, "--listen", "127.0.0.1:0"], "ready ")
    receipt = json.load(open(os.path.join(root, "samples/service/receipt.json")))
    status, body = call(url, "POST", "/v1/printers/till/receipts", receipt, "till1-000123")
    if status != 200:
        fail("the receipt: %s %s" % (status, body))

    driver.get(url + "/")
    wait = patiently(driver)
    wait.until(lambda d: "none" in conditions(d))
    # The X report, by its button: the printer's figures beside the journal's.
    driver.find_element(By.ID, "x-report").click()
    wait.until(lambda d: "agrees" in d.find_element(By.ID, "x-note").text)
    totals = redrawn(lambda d: [c.text for c in d.find_elements(
        By.CSS_SELECTOR, "#totals tr[data-figure=total] td")])
    if totals(driver)[:3] != ["3.97", "3.97", "3.97"]:
        fail("totals: %r" % totals(driver))

    with open(os.path.join(shop, "printer.conditions"), "w") as f:
        f.write("paper-out\n")
    within_one_refresh(driver, lambda d: "paper_out" in conditions(d), "paper out")
    shot(driver, "operator-page-paper-out.png")
    with open(os.path.join(shop, "printer.conditions"), "w") as f:
        f.write("")
    within_one_refresh(driver, lambda d: "paper_out" not in conditions(d) and
                       "none" in conditions(d), "all clear")

    no_errors_in_console(driver)
    # The search, by receipt number and by key, keyboard only.
    search = driver.find_element(By.ID, "search")
    for text, key in (("00000001", "till1-000123"), ("000123", "till1-000123")):
        search.clear()
        search.send_keys(text)
        wait.until(lambda d: [r.find_elements(By.TAG_NAME, "td")[1].text
                              for r in d.find_elements(By.CSS_SELECTOR, "#jobs tbody tr")]
                   == [key])


def page_settles_a_job_in_doubt(driver):
    printer_dir = os.path.join(work, "printer")
    os.makedirs(printer_dir)
    # The first item request is carried out and never answered.
    pty = start([fiscal_sim, "--fiscal", "--unanswered", "B",
                 "--state", os.path.join(printer_dir, "printer.state"),
                 "--roll", os.path.join(printer_dir, "paper-roll.txt"),
                 "--log", os.path.join(printer_dir, "printer.log")], "ready ")
    config = os.path.join(work, "fiscald.json")
    journal_path = os.path.join(work, "journal.db")
    with open(config, "w") as f:
        json.dump({"listen": "127.0.0.1:0", "journal": journal_path,
                   "printers": [{"id": "till", "port": pty, "class": "KR40"}]}, f)
    url = start([fiscald, "--config", config], "ready ")
    receipt = json.load(open(os.path.join(root, "samples/service/receipt.json")))
    status, body = call(url, "POST", "/v1/printers/till/receipts", receipt, "till1-000200")
    if status != 502 or body.get("state") != "in_doubt":
        fail("the receipt was to be in doubt: %s %s" % (status, body))
    job = body["job"]

    driver.set_window_size(390, 1400)  # a phone's width
    driver.get(url + "/")
    wait = patiently(driver)
    settle = ".doubt[data-job='%d'] .settle-printed" % job
    button = wait.until(lambda d: d.find_element(By.CSS_SELECTOR, settle))
    click = redrawn(lambda d: d.find_element(By.CSS_SELECTOR, settle).click())
    if button.accessible_name != "Job %d was printed" % job:
        fail("the button is named %r" % button.accessible_name)
    shot(driver, "operator-page-in-doubt-phone.png")
    # Without a name the decision is not sent: the journal keeps who decided.
    click(driver)
    wait.until(lambda d: "your name" in d.find_element(By.ID, "problem").text)
    if not driver.find_elements(By.CSS_SELECTOR, ".doubt[data-job='%d']" % job):
        fail("the job was settled without a name")
    driver.find_element(By.ID, "operator").send_keys("Ana Rivas")
    click(driver)
    wait.until(lambda d: not d.find_elements(By.CSS_SELECTOR, ".doubt"))
    wait.until(lambda d: "settled" in d.find_element(
        By.CSS_SELECTOR, "#jobs tr[data-job='%d'] td.state-printed" % job).text)
    shot(driver, "operator-page-settled-phone.png")
    no_errors_in_console(driver)

    db = sqlite3.connect(journal_path)
    rows = db.execute("SELECT job_id, key, decision, settled_at, settled_by, peer "
                      "FROM settlements").fetchall()
    if len(rows) != 1 or rows[0][:3] != (job, "till1-000200", "printed") or not rows[0][3] or \
            rows[0][4:] != ("Ana Rivas", "127.0.0.1"):
        fail("settlements: %r" % rows)
    state, http_status, response = db.execute(
        "SELECT state, http_status, response FROM jobs WHERE id = ?", (job,)).fetchone()
    answer = json.loads(response)
    if (state, http_status) != ("printed", 200) or \
            answer["settlement"]["decision"] != "printed" or \
            answer["settlement"]["at"] != rows[0][3] or answer["settlement"]["by"] != "Ana Rivas" \
            or answer["settlement"]["was"]["state"] != "in_doubt":
        fail("the job after settling: %s %s %s" % (state, http_status, response))
    db.close()
    log = open(os.path.join(work, "fiscald-%d.err" % (len(processes) - 1))).read()
    if "job %d receipt printer=till key=till1-000200 printed settled=printed by=\"Ana Rivas\"" \
            % job not in log:
        fail("the settlement is not in the log: " + log)
    # The key now answers printed: the till does not print it again.
    status, body = call(url, "POST", "/v1/printers/till/receipts", receipt, "till1-000200")
    if status != 200 or body.get("state") != "printed":
        fail("the key after settling: %s %s" % (status, body))


driver = None
try:
    driver = browser()
    page_with_printer_and_conditions(driver)
    page_settles_a_job_in_doubt(driver)
    print("operator page: conditions within one refresh, a job in doubt settled by a click")
except Exception as e:  # noqa: BLE001 - the test reports whatever failed
    print("FAIL:", e, file=sys.stderr)
    if driver is not None:
        try:
            shot(driver, "operator-page-failure.png")
        except Exception:  # noqa: BLE001
            pass
    for name in sorted(os.listdir(work)):
        if name.endswith(".err"):
            print("--", name, open(os.path.join(work, name)).read(), file=sys.stderr)
    sys.exit(1)
finally:
    if driver is not None:
        driver.quit()
    for p in processes:
        p.terminate()
        p.wait()
    shutil.rmtree(work, ignore_errors=True)

#!/usr/bin/python3
"""The operator's page in a real browser (Debian's chromium, chromium-driver and
python3-selenium), headless, against fiscald on loopback:

  1. fiscald --virtual: a receipt and an X report are shown with the day's totals; paper
     out switched on the virtual printer appears within one refresh of the page, and
     goes away within one refresh once switched off; the search finds a receipt by its
     number and by its key.
  2. fiscald --config on two virtual printers (fiscal-sim), a receipt in doubt on each:
     on "till" its closing was carried out and never answered, under a profile without
     receipts_today, so that the counters cannot settle it and it waits for a person; on
     "till2" its first item was. At 1280 and at 390 px wide each job in doubt shows the
     receipt as sent and the printer's counters before it and now, laid out so that no
     line but a text's last holds a single word, nothing scrolls sideways and every cell
     of the tables is in view. "Not printed" asks to confirm (Escape cancels); "Printed"
     asks to confirm and for the number on the paper. On till2, settled by another person
     through the API while the page's confirmation is open, the page's "printed" is
     refused: the service's message stays beside the job through refreshes until it is
     dismissed. On till, settled as printed with the number on the paper: the journal
     holds the decision, and the key answers the number and the total.

Screenshots go to ARTEFACTS (operator-page.png at 1280 px and operator-page-phone.png at
390 px are those of docs/). Every wait is for a condition of the page (WebDriverWait),
never a guessed time.

    tests/operator_page_test.py FISCALD FISCAL_SIM SOURCE_DIR ARTEFACTS
"""
import base64
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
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

SAMPLE = json.load(open(os.path.join(root, "samples/service/receipt.json")))
# What a person holds against the paper: a comment, a correction, a discount, two payments
# and an item's text of several words.
LONGER = {
    "customer": {"name": "Ana Rivas", "tax_number": "V-12345678"},
    "items": [
        {"text": "Bread", "quantity": "2", "unit_price": "1.25", "rate": "16.00"},
        {"comment": "baked today"},
        {"text": "Cheese", "unit_price": "3.40", "rate": "12.00"},
        {"text": "Cheese", "unit_price": "3.40", "rate": "12.00", "correction": True},
        {"text": "Milk", "quantity": "3", "unit_price": "0.99", "rate": "8.00"},
        {"text": "Coffee beans, dark roast, 500 g bag", "unit_price": "4.75", "rate": "16.00"},
    ],
    "subtotal": True,
    "adjustments": [{"kind": "discount", "percent": "10"}],
    "payments": [{"amount": "5.00"}, {"amount": "20.00"}],
}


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
    # Scrollbars hidden, as a phone's are until touched: the page is laid out across the
    # window's whole width, in the checks of its layout and in the screenshots alike.
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--hide-scrollbars", "--window-size=1280,1000",
                "--user-data-dir=" + os.path.join(work, "chromium")):
        options.add_argument(arg)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def no_errors_in_console(driver, answered=()):
    """The page ran without an error of its script or a refusal of its policy (the
    browser's own look for /favicon.ico aside, and the answers the test had the service
    give: `answered`, as (path, status))."""
    expected = ["favicon.ico"] + ["%s - Failed to load resource: the server responded with a "
                                  "status of %d " % a for a in answered]
    errors = [e["message"] for e in driver.get_log("browser") if e["level"] == "SEVERE" and
              not any(x in e["message"] for x in expected)]
    if errors:
        fail("the browser's console: %r" % errors)


def patiently(driver):
    """A wait for a condition of the page. The page redraws its parts at each refresh,
    so an element found may be gone by the time it is read: the condition is then asked
    again."""
    return WebDriverWait(driver, PATIENCE, ignored_exceptions=(StaleElementReferenceException,))


def redrawn(read):
    """`read`(driver, ...) again for as long as the page redraws what it read meanwhile."""
    def again(driver, *args):
        while True:
            try:
                return read(driver, *args)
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


@redrawn
def answered_shown(driver):
    return any(e.text == "Answered" for e in driver.find_elements(By.CSS_SELECTOR,
                                                                   ".printer .facts dt"))


def within_one_refresh(driver, holds, what):
    """Waits until `holds` or until a refresh that started after this call has ended
    (the second one to end from now: the first may have been under way), then checks."""
    seen = refreshes(driver)
    patiently(driver).until(lambda d: holds(d) or refreshes(d) >= seen + 2)
    if not holds(driver):
        fail(what + " was not shown within one refresh: " + repr(conditions(driver)))


def shot(driver, name):
    driver.save_screenshot(os.path.join(artefacts, name))


def page_shot(driver, name, top=None, bottom=None):
    """The page at its whole height, or from the top of the element `top` to the bottom
    of the element `bottom` (CSS selectors), at the window's width."""
    box = driver.execute_script("""
        const [top, bottom] = arguments;
        const y = (s, edge) => document.querySelector(s).getBoundingClientRect()[edge] +
          window.scrollY;
        const from = top ? Math.max(0, y(top, "top") - 8) : 0;
        const to = bottom ? y(bottom, "bottom") + 8 : document.documentElement.scrollHeight;
        return [from, to - from, document.documentElement.clientWidth];""", top, bottom)
    picture = driver.execute_cdp_cmd("Page.captureScreenshot", {
        "format": "png", "captureBeyondViewport": True,
        "clip": {"x": 0, "y": box[0], "width": box[2], "height": box[1], "scale": 1}})
    with open(os.path.join(artefacts, name), "wb") as f:
        f.write(base64.b64decode(picture["data"]))


# Run in the page: what of its layout cannot be read as laid out. An element's own words
# are grouped into the lines they are laid out on (a word's place from a Range over it); a
# line other than the last holding one word of several is a box too narrow for its text.
# The page must not scroll sideways, every table cell must lie within the viewport and
# within the part of its table's frame that is shown, and a card of a job in doubt takes
# the whole width of the page's column.
LAYOUT_FAULTS = """
const faults = [];
const root = document.documentElement;
if (root.scrollWidth > window.innerWidth) {
  faults.push("the page scrolls sideways: " + root.scrollWidth + " px in " + window.innerWidth);
}
const shown = (e) => {
  const r = e.getBoundingClientRect();
  return r.width > 1 && r.height > 1 && getComputedStyle(e).visibility !== "hidden";
};
const named = (e) => e.tagName.toLowerCase() + (e.className ? "." + String(e.className)
  .trim().split(/\\s+/).join(".") : "") + " " + JSON.stringify(e.textContent.trim().slice(0, 50));
function lines(e) {
  const found = [];
  for (const node of e.childNodes) {
    if (node.nodeType !== Node.TEXT_NODE) continue;
    for (const m of node.data.matchAll(/\\S+/g)) {
      const range = document.createRange();
      range.setStart(node, m.index);
      range.setEnd(node, m.index + m[0].length);
      const r = Array.from(range.getClientRects()).find((rect) => rect.width > 0);
      if (!r) continue;
      const middle = (r.top + r.bottom) / 2;
      const line = found[found.length - 1];
      if (line && middle > line.top && middle < line.bottom) line.words.push(m[0]);
      else found.push({ top: r.top, bottom: r.bottom, words: [m[0]] });
    }
  }
  return found;
}
const checked = Array.from(document.body.querySelectorAll("*"));
for (const e of checked) {
  if (!shown(e)) continue;
  const laid = lines(e);
  const words = laid.reduce((n, line) => n + line.words.length, 0);
  if (words > 1 && laid.slice(0, -1).some((line) => line.words.length === 1)) {
    faults.push(named(e) + " is laid out as " + laid.map((l) => l.words.join(" ")).join(" | "));
  }
}
const width = root.clientWidth;
for (const cell of checked.filter((e) => e.tagName === "TD" && shown(e))) {
  const r = cell.getBoundingClientRect();
  let left = 0;
  let right = width;
  const frame = cell.closest(".table-wrap");
  if (frame) {
    const f = frame.getBoundingClientRect();
    left = Math.max(left, f.left);
    right = Math.min(right, f.right);
  }
  if (r.left < left - 0.5 || r.right > right + 0.5) {
    faults.push(named(cell) + " lies at " + Math.round(r.left) + " to " + Math.round(r.right) +
      " px, out of " + Math.round(left) + " to " + Math.round(right));
  }
}
const main = document.querySelector("main");
const style = getComputedStyle(main);
const column = main.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
for (const card of document.querySelectorAll(".doubt")) {
  if (Math.abs(card.getBoundingClientRect().width - column) > 1) {
    faults.push("the card of job " + card.dataset.job + " is " +
      Math.round(card.getBoundingClientRect().width) + " px wide in a column of " + column);
  }
}
return faults;
"""


def layout_holds(driver, width, what):
    """The page, `what` on it, laid out at `width` px can be read as laid out."""
    driver.set_window_size(width, 1000)
    inner = driver.execute_script(
        "return [window.innerWidth, document.documentElement.clientWidth]")
    if inner != [width, width]:
        fail("the page is laid out %d px wide in a window of %d, not %d" % (
            inner[1], inner[0], width))
    faults = driver.execute_script(LAYOUT_FAULTS)
    if faults:
        fail("at %d px, %s:\n  %s" % (width, what, "\n  ".join(faults)))


def page_with_printer_and_conditions(driver):
    shop = os.path.join(work, "shop")
    url = start([fiscald, "--virtual", shop, "--store", "shop-1", "--listen", "127.0.0.1:0"],
                "ready ")
    status, body = call(url, "POST", "/v1/printers/till/receipts", SAMPLE, "till1-000123")
    if status != 200:
        fail("the receipt: %s %s" % (status, body))

    driver.get(url + "/")
    wait = patiently(driver)
    wait.until(lambda d: "none" in conditions(d))
    # The X report, by its button: the printer's figures beside the journal's.
    driver.find_element(By.ID, "x-report").click()
    wait.until(lambda d: "agrees" in d.find_element(By.ID, "x-note").text)
    totals = redrawn(lambda d: [c.text for c in d.find_elements(
        By.CSS_SELECTOR, "#totals tr[data-figure=total] td .value")])
    if totals(driver)[:3] != ["3.97", "3.97", "3.97"]:
        fail("totals: %r" % totals(driver))
    # The head office's line: the receipt's and the X report's events wait for it, until
    # its collector acknowledges them.
    wait.until(lambda d: d.find_element(By.ID, "outbox").text.startswith(
        "2 events not acknowledged by the head office"))
    status, body = call(url, "POST", "/v1/events/acknowledged", {"seq": 2}, "ack-2")
    if status != 200:
        fail("the acknowledgement: %s %s" % (status, body))
    within_one_refresh(driver, lambda d: d.find_element(By.ID, "outbox").text ==
                       "Every event up to 2 acknowledged by the head office", "acknowledged")

    # The page shows what the printer last said and how long ago: a condition switched on
    # the printer shows from the printer's next answer on (a till's status asked fresh).
    with open(os.path.join(shop, "printer.conditions"), "w") as f:
        f.write("paper-out\n")
    call(url, "GET", "/v1/printers/till/status?fresh=true")
    within_one_refresh(driver, lambda d: "paper_out" in conditions(d) and answered_shown(d),
                       "paper out, with when the printer answered")
    shot(driver, "operator-page-paper-out.png")
    with open(os.path.join(shop, "printer.conditions"), "w") as f:
        f.write("")
    call(url, "GET", "/v1/printers/till/status?fresh=true")
    within_one_refresh(driver, lambda d: "paper_out" not in conditions(d) and
                       "none" in conditions(d), "all clear")

    no_errors_in_console(driver)
    # The search, by receipt number and by key, keyboard only.
    search = driver.find_element(By.ID, "search")
    for text, key in (("00000001", "till1-000123"), ("000123", "till1-000123")):
        search.clear()
        search.send_keys(text)
        wait.until(lambda d: [c.text for c in d.find_elements(
            By.CSS_SELECTOR, "#jobs tbody td[data-column=key] .value")] == [key])


# Run in the page: what the card of a job in doubt shows, as text.
CARD_TEXT = """
const card = arguments[0];
const text = (e) => e ? e.textContent.trim() : null;
return {
  items: Array.from(card.querySelectorAll("table.items tbody tr")).map((tr) =>
    [tr.classList.contains("comment") ? "comment" : tr.classList.contains("correction")
      ? "correction" : "item", ...Array.from(tr.querySelectorAll("td .value"), text)]),
  sums: Array.from(card.querySelectorAll("dl.sums dt"), (dt) => [text(dt),
    text(dt.nextElementSibling)]),
  counters: Array.from(card.querySelectorAll("table.counters tbody tr"), (tr) =>
    [text(tr.querySelector("th")), ...Array.from(tr.querySelectorAll("td .value"), text)]),
};
"""


def card_shows(driver, card, receipt, sent, counters):
    """The card of a job in doubt shows the receipt's items, adjustments, total and
    payments as sent, and the printer's counters before the job beside those now."""
    items = []
    for item in receipt["items"]:
        if "comment" in item:
            items.append(["comment", item["comment"]])
        else:
            items.append(["correction" if item.get("correction") else "item", item["text"],
                          item.get("quantity", "1"), item["unit_price"], item["rate"] + " %"])
    sums = [[a["kind"].capitalize(), a["percent"] + " %"] for a in receipt.get("adjustments", [])]
    sums.append(["Total, taxes included", sent["total"]])
    payments = [p["amount"] for p in receipt["payments"]]
    sums.append(["Payments" if len(payments) > 1 else "Payment", " + ".join(payments)])
    shown = redrawn(lambda d: d.execute_script(
        CARD_TEXT, d.find_element(By.CSS_SELECTOR, card)))(driver)
    wanted = {"items": items, "sums": sums, "counters": counters}
    if shown != wanted:
        fail("the card %s shows %s\n  and not %s" % (card, json.dumps(shown), json.dumps(wanted)))


def paper_of(roll_path):
    """The number and the total of the last receipt on a virtual printer's paper."""
    roll = open(roll_path).read()
    number = re.findall(r"FACTURA\s+N\.\s+(\d+)", roll)[-1]
    total = re.findall(r"^TOTAL\s+(\S+)$", roll, re.M)[-1]
    return number, total.replace(".", "").replace(",", ".")


def page_settles_jobs_in_doubt(driver):
    printers = {}
    # till: its second receipt's closing carried out and never answered; till2: its first
    # item.
    for name, fault in (("till", "E,2"), ("till2", "B")):
        folder = os.path.join(work, name)
        os.makedirs(folder)
        printers[name] = {"folder": folder, "pty": start(
            [fiscal_sim, "--fiscal", "--unanswered", fault,
             "--state", os.path.join(folder, "printer.state"),
             "--roll", os.path.join(folder, "paper-roll.txt"),
             "--control", os.path.join(folder, "printer.conditions"),
             "--log", os.path.join(folder, "printer.log")], "ready ")}
    # A model whose status does not tell the receipts closed today: a receipt whose closing
    # went unanswered cannot be told from one cancelled, and waits for a person.
    profile = json.load(open(os.path.join(root, "service/profiles/virtual-printer.json")))
    del profile["status_fields"]["receipts_today"]
    config = os.path.join(work, "fiscald.json")
    journal_path = os.path.join(work, "journal.db")
    with open(config, "w") as f:
        json.dump({"listen": "127.0.0.1:0", "journal": journal_path, "printers": [
            {"id": "till", "port": printers["till"]["pty"], "class": "KR40",
             "profile": profile},
            {"id": "till2", "port": printers["till2"]["pty"], "class": "KR40"}]}, f)
    url = start([fiscald, "--config", config], "ready ")
    fiscald_log = os.path.join(work, "fiscald-%d.err" % (len(processes) - 1))
    for path, body, key in (("till/receipts", SAMPLE, "till1-000199"),
                            ("till/x-report", {}, "till1-x-0001")):
        status, answer = call(url, "POST", "/v1/printers/" + path, body, key)
        if status != 200:
            fail("%s: %s %s" % (path, status, answer))
    answers = {}

    def in_doubt(printer, receipt, key):
        answers[printer] = call(url, "POST", "/v1/printers/%s/receipts" % printer, receipt, key)

    posts = [threading.Thread(target=in_doubt, args=args) for args in (
        ("till", LONGER, "till1-000200"), ("till2", SAMPLE, "till2-000051"))]
    for t in posts:
        t.start()
    for t in posts:
        t.join()
    for printer in printers:
        status, body = answers.get(printer, (None, {}))
        if status != 502 or body.get("state") != "in_doubt":
            fail("the receipt on %s was to be in doubt: %s %s" % (printer, status, body))
    job = {printer: body["job"] for printer, (_, body) in answers.items()}
    card = {p: ".doubt[data-printer='%s'][data-job='%d']" % (p, job[p]) for p in job}
    _, day = call(url, "GET", "/v1/printers/till/day")
    sent = next(j for j in day["jobs"] if j["job"] == job["till"])["sent"]
    number_on_paper, total_on_paper = paper_of(
        os.path.join(printers["till"]["folder"], "paper-roll.txt"))
    if (number_on_paper, total_on_paper) != ("00000002", sent["total"]):
        fail("the paper's receipt %s of %s, the total as sent %s" % (
            number_on_paper, total_on_paper, sent["total"]))

    driver.get(url + "/")
    wait = patiently(driver)
    wait.until(lambda d: all(d.find_elements(By.CSS_SELECTOR, c) for c in card.values()))
    with open(os.path.join(printers["till2"]["folder"], "printer.conditions"), "w") as f:
        f.write("paper-out\n")
    call(url, "GET", "/v1/printers/till2/status?fresh=true")
    within_one_refresh(driver, lambda d: "paper_out" in conditions(d), "paper out")

    # What a person holds against the paper, as the page lays it out on a desktop.
    card_shows(driver, card["till"], LONGER, sent, [
        ["Last receipt", "1", "2"], ["Receipts today", "not reported", "not reported"],
        ["Open on the printer", "nothing", "nothing"]])
    _, day2 = call(url, "GET", "/v1/printers/till2/day")
    card_shows(driver, card["till2"], SAMPLE, day2["jobs"][0]["sent"], [
        ["Last receipt", "0", "1"], ["Receipts today", "0", "0"],
        ["Open on the printer", "nothing", "Receipt 1 open, to pay 2.90, paid 0.00"]])
    layout_holds(driver, 1280, "two jobs in doubt")
    page_shot(driver, "operator-page.png")

    # On a phone.
    layout_holds(driver, 390, "two jobs in doubt")
    # An element of the card of a printer's job in doubt, all such elements. The page keeps
    # a card from one refresh to the next, but for what it shows of the job and the
    # printer, drawn again when that changed.
    part = redrawn(lambda d, p, s: d.find_element(By.CSS_SELECTOR, card[p] + " " + s))
    parts = redrawn(lambda d, p, s: d.find_elements(By.CSS_SELECTOR, card[p] + " " + s))
    focused = redrawn(lambda d: d.switch_to.active_element)
    # Not printed asks to confirm; Escape takes the question back, from the keyboard.
    part(driver, "till", ".settle-not-printed").click()
    wait.until(lambda d: parts(d, "till", "form.confirm"))
    confirm = part(driver, "till", ".confirm-decision")
    if confirm.accessible_name != "Confirm job %d was not printed" % job["till"] or \
            focused(driver) != confirm or parts(driver, "till", "input.number"):
        fail("not printed asks: %r" % part(driver, "till", "form.confirm").text)
    focused(driver).send_keys(Keys.ESCAPE)
    wait.until(lambda d: not parts(d, "till", "form.confirm"))
    if focused(driver) != part(driver, "till", ".settle-not-printed"):
        fail("the focus is not back on Not printed")

    # Printed asks to confirm and for the number as the paper shows it.
    printed = part(driver, "till", ".settle-printed")
    if printed.accessible_name != "Job %d was printed" % job["till"]:
        fail("the button is named %r" % printed.accessible_name)
    printed.send_keys(Keys.ENTER)
    wait.until(lambda d: parts(d, "till", "form.confirm"))
    number = part(driver, "till", "input.number")
    hint = part(driver, "till", ".number-hint").text
    if number.accessible_name != "Number printed on the receipt" or \
            focused(driver) != number or "given it 2;" not in hint:
        fail("printed asks: %r, the hint %r" % (part(driver, "till", "form.confirm").text, hint))
    number.send_keys(number_on_paper)
    layout_holds(driver, 390, "Printed asking to confirm")
    page_shot(driver, "operator-page-phone.png", "#doubt-title", card["till"])
    with open(os.path.join(printers["till2"]["folder"], "printer.conditions"), "w") as f:
        f.write("")
    call(url, "GET", "/v1/printers/till2/status?fresh=true")
    within_one_refresh(driver, lambda d: "paper_out" not in conditions(d), "paper back")

    # till2: the decision confirmed without a name is not sent.
    part(driver, "till2", ".settle-printed").click()
    wait.until(lambda d: parts(d, "till2", "form.confirm"))
    part(driver, "till2", "input.number").send_keys("00000001")
    part(driver, "till2", ".confirm-decision").click()
    wait.until(lambda d: "your name" in part(d, "till2", ".panel-problem").text)
    if focused(driver) != driver.find_element(By.ID, "operator"):
        fail("the focus is not on the name")
    driver.find_element(By.ID, "operator").send_keys("Ana Rivas")
    # Another person settles it meanwhile through the API; the page's question stays open,
    # what was typed in it too, and the card tells.
    status, body = call(url, "POST", "/v1/printers/till2/jobs/%d/settle" % job["till2"],
                        {"decision": "not_printed", "by": "Luis Mora"}, "other-operator-1")
    if status != 200:
        fail("the other operator's decision: %s %s" % (status, body))
    wait.until(lambda d: "Luis Mora" in part(d, "till2", ".meanwhile").text)
    if part(driver, "till2", "input.number").get_attribute("value") != "00000001":
        fail("the number typed was lost at a refresh")
    part(driver, "till2", ".confirm-decision").click()
    message = redrawn(lambda d: [e.text for e in parts(d, "till2", ".refusal")])
    wait.until(lambda d: message(d))
    # What the service answers to that decision now, asked the same way.
    status, said = call(url, "POST", "/v1/printers/till2/jobs/%d/settle" % job["till2"],
                        {"decision": "printed", "by": "Ana Rivas", "number": "00000001"},
                        "same-decision-1")
    if status != 409 or not said.get("type", "").endswith("/not-in-doubt") or \
            said["title"] not in message(driver)[0] or said["detail"] not in message(driver)[0]:
        fail("the refusal shown: %r; the service says %s %s" % (message(driver), status, said))
    layout_holds(driver, 390, "a refusal")
    shown = message(driver)
    seen = refreshes(driver)
    wait.until(lambda d: refreshes(d) >= seen + 2)
    if message(driver) != shown:
        fail("the refusal after two refreshes: %r" % message(driver))
    part(driver, "till2", ".refusal .dismiss").click()
    wait.until(lambda d: not d.find_elements(By.CSS_SELECTOR, card["till2"]))
    if focused(driver).get_attribute("id") != "doubt-title":
        fail("after the dismissal the focus is on %r" % focused(driver).tag_name)

    # till: settled as printed with the number on the paper, its question still open.
    part(driver, "till", ".confirm-decision").click()
    wait.until(lambda d: not d.find_elements(By.CSS_SELECTOR, card["till"]))
    if "Job %d settled as printed, receipt %s" % (job["till"], number_on_paper) not in \
            driver.find_element(By.ID, "doubt-news").text:
        fail("news: %r" % driver.find_element(By.ID, "doubt-news").text)
    wait.until(lambda d: "settled" in d.find_element(
        By.CSS_SELECTOR, "#jobs tr[data-job='%d'] td.state-printed" % job["till"]).text)
    page_shot(driver, "operator-page-settled-phone.png")
    no_errors_in_console(driver, [("/v1/printers/till2/jobs/%d/settle" % job["till2"], 409)])

    db = sqlite3.connect(journal_path)
    rows = db.execute("SELECT job_id, key, decision, settled_at, settled_by, peer "
                      "FROM settlements ORDER BY settled_at").fetchall()
    if [r[:3] for r in rows] != [(job["till2"], "till2-000051", "not_printed"),
                                 (job["till"], "till1-000200", "printed")] or \
            not rows[1][3] or rows[1][4:] != ("Ana Rivas", "127.0.0.1"):
        fail("settlements: %r" % rows)
    state, http_status, response = db.execute(
        "SELECT state, http_status, response FROM jobs WHERE id = ?", (job["till"],)).fetchone()
    answer = json.loads(response)
    if (state, http_status) != ("printed", 200) or \
            (answer.get("number"), answer.get("total")) != (number_on_paper, total_on_paper) or \
            answer["settlement"]["decision"] != "printed" or \
            answer["settlement"]["at"] != rows[1][3] or answer["settlement"]["by"] != "Ana Rivas" \
            or answer["settlement"]["was"]["state"] != "in_doubt":
        fail("the job after settling: %s %s %s" % (state, http_status, response))
    db.close()
    log = open(fiscald_log).read()
    if "job %d receipt printer=till key=till1-000200 printed settled=printed by=\"Ana Rivas\"" \
            % job["till"] not in log:
        fail("the settlement is not in the log: " + log)
    # The key now answers printed, with the number and total: the till does not print it
    # again.
    status, body = call(url, "POST", "/v1/printers/till/receipts", LONGER, "till1-000200")
    if status != 200 or (body.get("state"), body.get("number"), body.get("total")) != \
            ("printed", number_on_paper, total_on_paper):
        fail("the key after settling: %s %s" % (status, body))


driver = None
try:
    driver = browser()
    page_with_printer_and_conditions(driver)
    page_settles_jobs_in_doubt(driver)
    print("operator page: conditions within one refresh; jobs in doubt laid out at 1280 and "
          "390 px; a refusal kept until dismissed; a receipt settled printed with its number")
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

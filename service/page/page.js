// The operator's page: polls the service's API and shows what it answers. Every value
// goes into the page as text (textContent, text nodes), never as markup.
"use strict";

(function () {
  const params = new URLSearchParams(window.location.search);
  const refreshMs = Math.min(60000, Math.max(500, Number(params.get("refresh")) || 2000));

  const CONDITIONS = [
    ["paper_out", "Paper out", "alarm"],
    ["cover_open", "Cover open", "alarm"],
    ["mechanical_error", "Mechanical error", "alarm"],
    ["memory_full", "Fiscal memory full", "alarm"],
    ["closing_due", "Daily closing due", "warn"],
    ["memory_nearly_full", "Fiscal memory nearly full", "warn"],
    ["paper_low", "Paper low", "warn"],
    ["drawer_open", "Drawer open", "warn"],
    ["slip_active", "Slip station active", "warn"],
  ];

  // The kinds of job a person settles as printed with the number on the paper.
  const NUMBERED = new Set(["receipt", "credit_note"]);

  let token = window.sessionStorage.getItem("fiscald-token") || "";
  let refreshes = 0;
  let selected = "";
  const byId = (id) => document.getElementById(id);

  // An element with attributes and children; strings become text nodes.
  function el(tag, attrs, ...children) {
    const e = document.createElement(tag);
    for (const [name, value] of Object.entries(attrs || {})) {
      if (value === null || value === undefined || value === false) continue;
      if (name === "text") e.textContent = String(value);
      else e.setAttribute(name, value === true ? "" : String(value));
    }
    for (const c of children) {
      if (c === null || c === undefined) continue;
      e.append(typeof c === "string" || typeof c === "number" ? String(c) : c);
    }
    return e;
  }

  function replace(parent, ...children) {
    parent.replaceChildren(...children.filter((c) => c !== null && c !== undefined));
  }

  // Puts `nodes` into `parent` in that order, moving only what is out of place, so that an
  // element kept from the last refresh keeps the focus and what is typed into it.
  function place(parent, nodes) {
    const wanted = new Set(nodes);
    for (const child of Array.from(parent.children)) {
      if (!wanted.has(child)) child.remove();
    }
    nodes.forEach((node, i) => {
      if (parent.children[i] !== node) parent.insertBefore(node, parent.children[i] || null);
    });
  }

  // Elements made from a model, made again only when their model changed since the last
  // refresh: a keyboard user's focus on a button stays where it is while nothing changed.
  function keptElements() {
    let made = new Map();
    let used = new Map();
    return {
      get(key, model, make) {
        const sig = JSON.stringify(model);
        const old = made.get(key);
        const node = old && old.sig === sig ? old.node : make(model);
        used.set(key, { sig, node });
        return node;
      },
      done() {
        made = used;
        used = new Map();
      },
    };
  }

  // A table whose rows become blocks of label and value on a small screen keeps the roles
  // of a table for a screen reader, which some browsers drop with the display of its parts.
  function tableRoles(table) {
    table.setAttribute("role", "table");
    for (const part of table.querySelectorAll("thead, tbody")) {
      part.setAttribute("role", "rowgroup");
    }
    for (const row of table.querySelectorAll("tr")) row.setAttribute("role", "row");
    for (const cell of table.querySelectorAll("th, td")) {
      if (cell.hasAttribute("role")) continue;
      const scope = cell.getAttribute("scope");
      cell.setAttribute("role", cell.tagName === "TD" ? "cell"
        : scope === "row" ? "rowheader" : "columnheader");
    }
  }

  // A cell with its value and, for a small screen where the table is read row by row, the
  // name of its column before it (hidden from a screen reader, which has the column's header).
  function cell(label, value, attrs) {
    const text = value === undefined || value === null ? "" : String(value);
    const a = Object.assign({}, attrs || {});
    a.class = [a.class, text === "" ? "empty" : null].filter(Boolean).join(" ") || null;
    return el("td", a, el("span", { class: "cell-label", "aria-hidden": "true", text: label }),
      el("span", { class: "value", text }));
  }

  function facts(pairs, className) {
    const dl = el("dl", { class: "facts" + (className ? " " + className : "") });
    for (const [name, value, pairClass] of pairs) {
      if (value === undefined || value === null || value === "") continue;
      dl.append(el("dt", { class: pairClass, text: name }),
        el("dd", { class: pairClass, text: value }));
    }
    return dl;
  }

  async function api(method, path, body) {
    const headers = { Accept: "application/json" };
    if (token) headers.Authorization = "Bearer " + token;
    const init = { method, headers, cache: "no-store", credentials: "omit" };
    if (body !== undefined) {
      headers["Content-Type"] = "application/json";
      headers["Idempotency-Key"] = newKey(path);
      init.body = JSON.stringify(body);
    }
    const answer = await fetch(path, init);
    let data = {};
    try {
      data = await answer.json();
    } catch (e) {
      data = {};
    }
    if (answer.status === 401) {
      const e = new Error("The service asks for its token");
      e.status = 401;
      throw e;
    }
    return { status: answer.status, data };
  }

  function newKey(path) {
    const bytes = new Uint8Array(12);
    window.crypto.getRandomValues(bytes);
    const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
    return "page-" + path.split("/").filter(Boolean).slice(-1)[0] + "-" + hex;
  }

  const enc = encodeURIComponent;

  // A name of the API ("credit_note", "waiting_for_printer") as words.
  const words = (name) => String(name || "").replace(/_/g, " ");

  // What the service answered to a request it did not take: its detail, else its title.
  function refusalText(r) {
    return (r.data && (r.data.detail || r.data.title)) || "answer " + r.status;
  }

  // A time of the journal (UTC) in the browser's own zone and format.
  function when(iso) {
    const t = new Date(iso);
    return isNaN(t.getTime()) ? String(iso || "") : t.toLocaleString();
  }

  function documentText(doc) {
    if (!doc || !doc.open) return "";
    const kind = { receipt: "Receipt", credit_note: "Credit note", document: "Document" }[doc.kind] ||
      "Document";
    let text = kind + (doc.number ? " " + doc.number : "") + " open";
    if (doc.amount_to_pay !== undefined) text += ", to pay " + doc.amount_to_pay;
    if (doc.paid !== undefined) text += ", paid " + doc.paid;
    return text;
  }

  // What a printer card shows, from the printer and its status.
  function printerModel(printer, status) {
    const model = { id: printer.id, title: printer.id + " (" + printer.class + ", " +
      printer.edition + ")", conditions: [], facts: [] };
    if (status.status !== 200) {
      model.conditions.push(["unreachable", "Not answering: " + refusalText(status), "alarm"]);
    } else {
      const c = status.data.conditions || {};
      for (const [name, label, level] of CONDITIONS) {
        if (c[name]) model.conditions.push([name, label, level]);
      }
      const open = documentText(c.document);
      if (open) model.conditions.push(["document_open", open, "warn"]);
      if (!model.conditions.length) model.conditions.push(["none", "Ready", "clear"]);
    }
    // A printer that is not the one the journal knows is printed on again once a person
    // confirmed the change.
    const changed = status.status === 200 && status.data.printer_changed;
    if (changed) {
      model.conditions = [["printer_changed", "Another printer: " + changed.text +
        ". Nothing is printed on it until the change is confirmed", "alarm"]];
    }
    const counters = (status.data && status.data.counters) || {};
    model.facts = [
      ["Last receipt", counters.last_receipt],
      ["Receipts today", counters.receipts_today],
      ["Last closing", counters.last_closing],
      ["Waiting jobs", String(printer.jobs_waiting)],
    ];
    // How old what it shows is: the printer's last answer.
    if (status.status === 200 && typeof status.data.age_seconds === "number") {
      model.facts.push(["Answered", ageText(status.data.age_seconds)]);
    }
    return model;
  }

  function ageText(seconds) {
    if (seconds < 1) return "just now";
    if (seconds < 120) return Math.round(seconds) + " s ago";
    return Math.round(seconds / 60) + " min ago";
  }

  function printerCard(model) {
    const card = el("li", { class: "card printer", "data-printer": model.id });
    card.append(el("h3", { text: model.title }));
    const list = el("ul", { class: "conditions", "aria-label": "Conditions of " + model.id });
    for (const [name, label, level] of model.conditions) {
      list.append(el("li", { class: "condition " + level, "data-condition": name, text: label }));
    }
    card.append(list, facts(model.facts));
    return card;
  }

  // ---- Jobs in doubt -------------------------------------------------------------------
  //
  // A card of a job in doubt lives from one refresh to the next: what it shows of the job
  // and the printer is drawn again when it changed, its decision (the confirmation asked
  // for, the number typed, a refusal of the service) is the person's and stays until they
  // end it. A card whose decision is under way stays also when the job left doubt meanwhile
  // (another person settled it): the service tells, when asked, what became of it.

  const doubts = new Map(); // "printer/job" -> card

  // The counters that tell what became of a job of each kind: the number a receipt or a
  // credit note is given when it opens (each kind has its own), the receipts closed today,
  // the last closing.
  const COUNTERS = {
    receipt: [["last_receipt", "Last receipt"], ["receipts_today", "Receipts today"]],
    credit_note: [["last_credit_note", "Last credit note"]],
    z_closing: [["last_closing", "Last closing"]],
  };
  const countersOf = (kind) => COUNTERS[kind] || [["last_receipt", "Last receipt"]];

  // The number the printer would have given the document of a job that opened after the
  // counters read before it, written as wide as they write it.
  function nextNumber(kind, before) {
    const last = before && before[countersOf(kind)[0][0]];
    if (last === undefined || !/^[0-9]{1,15}$/.test(String(last))) return "";
    return String(Number(last) + 1).padStart(String(last).length, "0");
  }

  function counterText(value) {
    return value === undefined || value === null || value === "" ? "not reported" : String(value);
  }

  // What the status counters say is open: document_open 0 none, 1 a receipt, 2 a credit
  // note, 3 a non-fiscal document.
  function openText(counters) {
    const open = counters.document_open;
    if (open === undefined) return undefined;
    if (open === "0") return "nothing";
    const kind = { 1: "Receipt", 2: "Credit note", 3: "Document" }[open] || "Document";
    return kind + (counters.document_number ? " " + counters.document_number : "") + " open";
  }

  // What the card of a job in doubt shows, from the job as the day lists it (`inDoubt`
  // false once the job left doubt) and its printer's status.
  function doubtModel(job, status, inDoubt) {
    const ok = status && status.status === 200;
    const counters = (ok && status.data.counters) || {};
    const conditions = (ok && status.data.conditions) || {};
    const before = job.before || {};
    let meanwhile = "";
    if (!inDoubt) {
      const s = job.settlement;
      meanwhile = s ? "Settled meanwhile: " + words(s.decision) + (s.by ? ", by " + s.by : "") +
        (s.at ? ", " + when(s.at) : "") : "No longer in doubt: " + words(job.state || "gone");
    }
    return {
      title: "Job " + job.job + ": " + words(job.kind) + " on " + job.printer,
      kind: job.kind,
      detail: job.detail || "",
      meanwhile,
      facts: [
        ["Key", job.key],
        ["Received", when(job.received_at)],
        ["Unanswered", job.member ? job.member + " (" + words(job.outcome) + ")" : ""],
      ],
      sent: job.sent || null,
      counters: [
        ...countersOf(job.kind).map(([name, label]) => [label, counterText(before[name]),
          ok ? counterText(counters[name]) : "no answer"]),
        ["Open on the printer", counterText(openText(before)),
          ok ? documentText(conditions.document) || "nothing" : "no answer"],
      ],
      unreachable: ok ? "" : "The printer does not answer now: " + refusalText(status || {}),
    };
  }

  // The receipt as the till sent it: what a person holds against the paper.
  function sentPart(sent, kind, id) {
    const part = el("section", { class: "sent", "aria-labelledby": id + "-sent" });
    part.append(el("h4", { id: id + "-sent",
      text: (kind === "credit_note" ? "The credit note" : "The receipt") + " as sent" }));
    const table = el("table", { class: "items", "aria-labelledby": id + "-sent" },
      el("thead", {}, el("tr", {},
        el("th", { scope: "col", text: "Item" }), el("th", { scope: "col", text: "Quantity" }),
        el("th", { scope: "col", text: "Unit price" }), el("th", { scope: "col", text: "Rate" }))));
    const body = el("tbody");
    for (const item of sent.items || []) {
      if (item.comment !== undefined) {
        body.append(el("tr", { class: "comment" }, el("td", { colspan: 4, class: "text" },
          el("span", { class: "mark", text: "comment" }), " ",
          el("span", { class: "value", text: item.comment }))));
        continue;
      }
      body.append(el("tr", { class: item.correction ? "correction" : null },
        el("td", { class: "text" },
          item.correction ? el("span", { class: "mark", text: "correction" }) : null,
          item.correction ? " " : null, el("span", { class: "value", text: item.text })),
        cell("Quantity", item.quantity === undefined ? "1" : item.quantity),
        cell("Unit price", item.unit_price),
        cell("Rate", item.rate === undefined ? "" : item.rate + " %")));
    }
    table.append(body);
    tableRoles(table);
    const adjustments = (sent.adjustments || []).map((a) =>
      [a.kind === "surcharge" ? "Surcharge" : "Discount", a.percent + " %"]);
    const payments = (sent.payments || []).map((p) => p.amount);
    part.append(table, facts([
      ...adjustments,
      ["Total, taxes included", sent.total === undefined ? "not worked out" : sent.total, "total"],
      [payments.length > 1 ? "Payments" : "Payment", payments.join(" + ")],
      ["Closed", sent.close === "cash_rest" ? "the rest paid in cash" : ""],
    ], "sums"));
    return part;
  }

  // The printer's counters before the job beside what they say now.
  function countersPart(model, id) {
    const part = el("section", { class: "now", "aria-labelledby": id + "-now" });
    part.append(el("h4", { id: id + "-now", text: "The printer's counters" }));
    const table = el("table", { class: "counters reflow", "aria-labelledby": id + "-now" },
      el("thead", {}, el("tr", {}, el("th", { scope: "col", text: "Counter" }),
        el("th", { scope: "col", text: "Before the job" }),
        el("th", { scope: "col", text: "Now" }))),
      el("tbody", {}, ...model.counters.map(([label, before, now]) => el("tr", {},
        el("th", { scope: "row", text: label }),
        cell("Before the job", before), cell("Now", now)))));
    tableRoles(table);
    part.append(table);
    if (model.unreachable) part.append(el("p", { class: "problem", text: model.unreachable }));
    part.append(facts(model.facts));
    return part;
  }

  function doubtBody(model, id) {
    const body = el("div", { class: "doubt-body" });
    if (model.meanwhile) body.append(el("p", { class: "meanwhile wide", text: model.meanwhile }));
    if (model.detail) body.append(el("p", { class: "known wide", text: model.detail }));
    if (model.sent) body.append(sentPart(model.sent, model.kind, id));
    body.append(countersPart(model, id));
    return body;
  }

  function doubtCard(printer, number) {
    const id = "doubt-" + printer + "-" + number;
    const card = {
      key: printer + "/" + number, printer, number, id, job: null, inDoubt: true,
      sig: "", panel: null, refusal: null,
      node: el("li", { class: "card doubt", "data-job": number, "data-printer": printer,
        "aria-labelledby": id + "-title" }),
    };
    card.title = el("h3", { id: id + "-title" });
    card.body = el("div");
    card.decision = el("div", { class: "decision" });
    card.printed = el("button", { type: "button", class: "settle-printed",
      "aria-label": "Job " + number + " was printed", text: "Printed" });
    card.notPrinted = el("button", { type: "button", class: "settle-not-printed",
      "aria-label": "Job " + number + " was not printed", text: "Not printed" });
    card.printed.addEventListener("click", () => openPanel(card, "printed"));
    card.notPrinted.addEventListener("click", () => openPanel(card, "not_printed"));
    card.actions = el("div", { class: "actions", role: "group",
      "aria-label": "Settle job " + number }, card.printed, card.notPrinted);
    card.decision.append(card.actions);
    card.node.append(card.title, card.body, card.decision);
    return card;
  }

  // The card holds a decision under way or a refusal not yet read.
  const holding = (card) => card.panel !== null || card.refusal !== null;

  function updateCard(card, job, status, inDoubt) {
    card.job = job;
    card.inDoubt = inDoubt;
    const model = doubtModel(job, status, inDoubt);
    const sig = JSON.stringify(model);
    if (sig !== card.sig) {
      card.sig = sig;
      card.title.textContent = model.title;
      const body = doubtBody(model, card.id);
      card.body.replaceWith(body);
      card.body = body;
    }
    // Once the job left doubt only what is under way is left to end.
    card.actions.hidden = card.panel !== null || !inDoubt;
  }

  // The step that confirms a decision: for a receipt or credit note printed, with the
  // number the paper shows.
  function openPanel(card, decision) {
    closePanel(card);
    const numbered = decision === "printed" && NUMBERED.has(card.job.kind);
    const id = card.id + "-confirm";
    const what = decision === "printed" ? "was printed" : "was not printed";
    const form = el("form", { class: "confirm", "data-decision": decision,
      "aria-labelledby": id + "-title", novalidate: true });
    form.append(el("p", { id: id + "-title", class: "confirm-title",
      text: decision === "printed" ? "Job " + card.number + " came out of the printer?"
        : "Job " + card.number + " did not come out of the printer?" }));
    form.append(el("p", { class: "confirm-effect", text: decision === "printed"
      ? "Its key then answers printed, and nothing is printed again."
      : "The till may then send it again with its key, and it prints." }));
    let number = null;
    if (numbered) {
      const hint = nextNumber(card.job.kind, card.job.before);
      number = el("input", { id: id + "-number", class: "number", type: "text",
        inputmode: "numeric", autocomplete: "off", spellcheck: "false", maxlength: 8,
        "aria-describedby": id + "-number-hint" });
      form.append(el("div", { class: "field" },
        el("label", { for: id + "-number", text: "Number printed on the " +
          (card.job.kind === "credit_note" ? "credit note" : "receipt") }), number,
        el("span", { id: id + "-number-hint", class: "hint number-hint", text: hint
          ? "The printer would have given it " + hint + "; type what the paper shows."
          : "Type what the paper shows." })));
    }
    const problem = el("p", { class: "problem panel-problem", role: "alert" });
    const confirm = el("button", { type: "submit", class: "confirm-decision",
      "aria-label": "Confirm job " + card.number + " " + what,
      text: decision === "printed" ? "Confirm: printed" : "Confirm: not printed" });
    const cancel = el("button", { type: "button", class: "cancel-decision",
      "aria-label": "Cancel, job " + card.number + " not settled", text: "Cancel" });
    form.append(problem, el("div", { class: "actions" }, confirm, cancel));
    form.addEventListener("submit", (event) => {
      event.preventDefault();
      settle(card);
    });
    form.addEventListener("keydown", (event) => {
      if (event.key === "Escape") {
        event.preventDefault();
        cancelPanel(card);
      }
    });
    cancel.addEventListener("click", () => cancelPanel(card));
    card.panel = { decision, form, number, problem, confirm, cancel, opener: decision === "printed"
      ? card.printed : card.notPrinted };
    card.actions.hidden = true;
    card.decision.append(form);
    (number || confirm).focus();
  }

  function closePanel(card) {
    if (!card.panel) return;
    card.panel.form.remove();
    card.panel = null;
    card.actions.hidden = !card.inDoubt;
  }

  function cancelPanel(card) {
    const opener = card.panel && card.panel.opener;
    closePanel(card);
    if (opener && !card.actions.hidden) opener.focus();
    else byId("doubt-title").focus();
  }

  // A refusal of the service stays beside its job until the person dismisses it.
  function showRefusal(card, title, detail) {
    clearRefusal(card);
    const dismiss = el("button", { type: "button", class: "dismiss",
      "aria-label": "Dismiss the message about job " + card.number, text: "Dismiss" });
    const box = el("div", { class: "refusal", role: "alert", tabindex: "-1" },
      el("p", { class: "refusal-title", text: title }),
      detail ? el("p", { class: "refusal-detail", text: detail }) : null, dismiss);
    dismiss.addEventListener("click", () => {
      clearRefusal(card);
      if (!card.actions.hidden) card.printed.focus();
      else byId("doubt-title").focus();
      refresh();
    });
    card.refusal = box;
    card.decision.prepend(box);
    box.focus();
  }

  function clearRefusal(card) {
    if (!card.refusal) return;
    card.refusal.remove();
    card.refusal = null;
  }

  async function settle(card) {
    const panel = card.panel;
    const name = byId("operator");
    const by = name.value.trim();
    if (!by) {
      panel.problem.textContent = "Type your name first (Your name, above): the journal keeps " +
        "who decided.";
      name.focus();
      return;
    }
    const body = { decision: panel.decision, by };
    if (panel.number) {
      const number = panel.number.value.trim();
      if (!/^[0-9]{1,8}$/.test(number)) {
        panel.problem.textContent = "Type the number as the paper shows it: 1 to 8 digits.";
        panel.number.focus();
        return;
      }
      body.number = number;
    }
    try {
      localStorage.setItem("fiscald-operator", by);
    } catch (e) {
      // storage may be off: the name is asked for again next time
    }
    panel.problem.textContent = "";
    for (const b of panel.form.querySelectorAll("button, input")) b.disabled = true;
    const what = panel.decision === "printed" ? "printed" : "not printed";
    try {
      const r = await api("POST", "/v1/printers/" + enc(card.printer) + "/jobs/" +
        enc(card.number) + "/settle", body);
      closePanel(card);
      if (r.status === 200) {
        clearRefusal(card);
        byId("doubt-news").textContent = "Job " + card.number + " settled as " + what +
          (body.number ? ", receipt " + body.number : "") + ".";
        byId("doubt-title").focus(); // its card goes at the refresh below
      } else {
        const title = "Job " + card.number + " was not settled as " + what +
          (r.data && r.data.title ? ": " + r.data.title : "");
        showRefusal(card, title, r.data && r.data.detail ? r.data.detail
          : r.data && r.data.title ? "" : "answer " + r.status);
      }
    } catch (e) {
      closePanel(card);
      if (e.status === 401) {
        showRefusal(card, "Job " + card.number + " was not settled: " + e.message,
          "Type it in the Token field, then decide again.");
      } else {
        showRefusal(card, "Job " + card.number + ": no answer from the service to the decision",
          e.message + ". Whether it was taken shows once the page is refreshed.");
      }
    }
    await refresh();
  }

  // The cards of the jobs in doubt of every printer, and those whose decision is under way.
  function showDoubts(list, statuses, days) {
    const shown = [];
    const seen = new Set();
    list.forEach((p, i) => {
      const jobs = (days[i].data && days[i].data.jobs) || [];
      for (const j of jobs) {
        const key = p.id + "/" + j.job;
        const job = Object.assign({ printer: p.id }, j);
        let card = doubts.get(key);
        if (j.state !== "in_doubt" && !(card && holding(card))) continue;
        if (!card) {
          card = doubtCard(p.id, j.job);
          doubts.set(key, card);
        }
        updateCard(card, j.state === "in_doubt" ? job : Object.assign({}, card.job, job),
          statuses[i], j.state === "in_doubt");
        seen.add(key);
        shown.push([i, j.job, card]);
      }
    });
    for (const [key, card] of doubts) {
      if (seen.has(key)) continue;
      const index = list.findIndex((p) => p.id === card.printer);
      if (!holding(card) || index < 0) {
        doubts.delete(key);
        continue;
      }
      // Gone from the day's list (a closing came between): shown as it was last seen.
      updateCard(card, card.job, statuses[index], false);
      shown.push([index, card.number, card]);
    }
    shown.sort((a, b) => a[0] - b[0] || b[1] - a[1]);
    const box = byId("doubts");
    const nodes = shown.map((s) => s[2].node);
    if (box.contains(document.activeElement) &&
        !nodes.some((n) => n.contains(document.activeElement))) {
      byId("doubt-title").focus(); // its card is gone: the focus stays in the section
    }
    place(box, nodes);
    byId("no-doubts").hidden = nodes.length > 0;
  }

  // ---- The day -------------------------------------------------------------------------

  async function showSteps(job) {
    const r = await api("GET", "/v1/printers/" + enc(selected) + "/jobs/" + enc(job));
    const box = byId("steps");
    const body = byId("steps-body");
    box.hidden = false;
    byId("steps-title").textContent = "Steps of job " + job;
    if (r.status !== 200) {
      replace(body, el("p", { text: r.data.detail || "not found" }));
      return;
    }
    const d = r.data;
    const list = el("ol", { class: "step-list" });
    for (const s of d.steps || []) {
      const outcome = s.outcome === undefined ? "not sent" : s.outcome;
      const result = s.result === undefined ? "" : s.result ? ", taken" : ", refused";
      const item = el("li", { "data-member": s.member },
        el("strong", { text: s.member }), " ",
        el("code", { text: (s.params || []).join(" | ") }), " — " + outcome + result);
      if (s.late_replies) item.append(", late answers dropped: " + s.late_replies);
      if (s.reply) item.append(el("br"), el("code", { text: s.reply }));
      list.append(item);
    }
    const settlement = d.settlement
      ? "settled " + words(d.settlement.decision) + " at " + when(d.settlement.at) +
        (d.settlement.by ? " by " + d.settlement.by : "") : "";
    replace(body, facts([
      ["Key", d.key], ["State", words(d.state)], ["Settlement", settlement],
      ["Last receipt before it", d.snapshot && d.snapshot.counters &&
        d.snapshot.counters.last_receipt],
    ]), list);
  }

  function jobModel(job) {
    return {
      job: job.job, key: job.key || "", kind: words(job.kind), state: job.state,
      stateText: words(job.state) + (job.settlement ? " (settled)" : ""),
      number: job.number || "", total: job.total || "", received: when(job.received_at),
    };
  }

  function jobRow(m) {
    const stepsButton = el("button", { type: "button", "aria-label": "Steps of job " + m.job,
      text: "Steps" });
    stepsButton.addEventListener("click", async () => {
      await showSteps(m.job);
      byId("steps-title").focus();
    });
    const steps = cell("Steps", "", { class: "steps-cell" });
    steps.classList.remove("empty");
    steps.lastChild.replaceWith(stepsButton);
    const row = el("tr", { "data-job": m.job },
      cell("Job", m.job, { "data-column": "job" }),
      cell("Key", m.key, { "data-column": "key" }),
      cell("Kind", m.kind, { "data-column": "kind" }),
      cell("State", m.stateText, { "data-column": "state", class: "state-" + m.state }),
      cell("Number", m.number, { "data-column": "number" }),
      cell("Total", m.total, { "data-column": "total" }),
      cell("Received", m.received, { "data-column": "received" }),
      steps);
    return row;
  }

  function totalsRows(day) {
    const t = day.totals;
    const x = day.x_report;
    const j = x ? x.journal : null;
    const differs = new Set(x ? x.differences.map((d) => d.figure) : []);
    const row = (label, figure, atX, printer, whole) => el("tr", { "data-figure": figure },
      el("th", { scope: "row", text: label }),
      cell("Journal, up to the X report", atX,
        { class: differs.has(figure) ? "differs" : null }),
      cell("Printer's X report", printer, { class: differs.has(figure) ? "differs" : null }),
      cell("Journal, whole day", whole));
    return [
      row("Receipts", "receipts", j ? String(j.receipts) : "", x ? x.receipts || "" : "",
        String(t.receipts)),
      row("Receipts' total", "total", j ? j.receipts_total : "", x ? x.total || "" : "",
        t.receipts_total),
      row("Last receipt", "last_receipt", j ? j.last_receipt || "" : "",
        x ? x.last_receipt || "" : "", t.last_receipt || ""),
      row("Credit notes", "credit_notes", "", "", String(t.credit_notes) + " (" +
        t.credit_notes_total + ")"),
      row("In doubt", "in_doubt", "", "", String(t.in_doubt)),
    ];
  }

  function showProblem(text) {
    byId("problem").textContent = text || "";
  }

  const printerCards = keptElements();
  const jobRows = keptElements();

  // What the head office has not acknowledged yet: a warning once the oldest event waits
  // past the days the configuration allows.
  function showOutbox(outbox) {
    const line = byId("outbox");
    // A shop without a head office (no store id) keeps no events: no line.
    if (!outbox || outbox.last === undefined || outbox.recording === false) {
      line.textContent = "";
      return;
    }
    line.classList.toggle("alarm", Boolean(outbox.overdue));
    if (!outbox.unacknowledged) {
      line.textContent = "Every event up to " + outbox.last + " acknowledged by the head office";
      return;
    }
    line.textContent = outbox.unacknowledged + " events not acknowledged by the head office" +
      (outbox.oldest_unacknowledged_at ? ", the oldest since " +
        when(outbox.oldest_unacknowledged_at) : "") +
      (outbox.overdue ? ": longer than " + outbox.events_unacknowledged_days +
        " days, see that the head office's collector reaches this store" : "");
  }

  // One refresh at a time; one asked for meanwhile runs when it ends.
  let running = false;
  let again = false;
  async function refresh() {
    if (running) {
      again = true;
      return;
    }
    running = true;
    try {
      const printers = await api("GET", "/v1/printers");
      const list = (printers.data && printers.data.printers) || [];
      const select = byId("printer");
      if (select.options.length !== list.length) {
        replace(select, ...list.map((p) => el("option", { value: p.id, text: p.id })));
      }
      if (!selected || !list.some((p) => p.id === selected)) selected = list.length ? list[0].id : "";
      select.value = selected;
      const statuses = await Promise.all(list.map((p) =>
        api("GET", "/v1/printers/" + enc(p.id) + "/status")));
      place(byId("printers"), list.map((p, i) =>
        printerCards.get(p.id, printerModel(p, statuses[i]), printerCard)));
      printerCards.done();
      // The jobs in doubt of every printer; the day of the one selected.
      const days = await Promise.all(list.map((p) =>
        api("GET", "/v1/printers/" + enc(p.id) + "/day")));
      showDoubts(list, statuses, days);
      showOutbox((await api("GET", "/v1/outbox")).data);
      if (selected) {
        const q = byId("search").value.trim();
        const index = list.findIndex((p) => p.id === selected);
        const all = days[index].data;
        const day = q ? (await api("GET", "/v1/printers/" + enc(selected) + "/day?q=" +
          enc(q))).data : all;
        const jobs = byId("jobs");
        place(jobs.tBodies[0], (day.jobs || []).map((j) =>
          jobRows.get(selected + "/" + j.job, jobModel(j), jobRow)));
        jobRows.done();
        tableRoles(jobs);
        if (day.totals) {
          replace(byId("totals").tBodies[0], ...totalsRows(day));
          tableRoles(byId("totals"));
        }
        byId("x-note").textContent = day.x_report
          ? "X report of " + when(day.x_report.at) + (day.x_report.differences.length
            ? ": the journal and the printer differ (marked)" : ": the journal agrees")
          : "No X report since the last closing: print one to compare the printer's figures.";
        const waiting = list.find((p) => p.id === selected).jobs_waiting;
        const inHand = (all.jobs || []).filter((j) => j.state === "queued" ||
          j.state === "printing" || j.state === "waiting_for_printer");
        byId("queue").textContent = waiting + " waiting for the printer" + (inHand.length
          ? "; in hand: " + inHand.map((j) => j.key + " (" + words(j.state) + ")").join(", ")
          : "");
      }
      showProblem("");
    } catch (e) {
      showProblem(e.message);
    } finally {
      refreshes += 1;
      document.body.dataset.refreshes = String(refreshes);
      byId("refreshed").textContent = "Refreshed " + new Date().toLocaleTimeString() +
        " (every " + refreshMs / 1000 + " s)";
      running = false;
      if (again) {
        again = false;
        refresh();
      }
    }
  }

  async function loop() {
    await refresh();
    window.setTimeout(loop, refreshMs);
  }

  document.addEventListener("DOMContentLoaded", () => {
    byId("token").value = token;
    try {
      byId("operator").value = localStorage.getItem("fiscald-operator") || "";
    } catch (e) {
      // storage may be off: the name is typed each time
    }
    tableRoles(byId("jobs"));
    tableRoles(byId("totals"));
    byId("access").addEventListener("submit", (event) => {
      event.preventDefault();
      token = byId("token").value.trim();
      window.sessionStorage.setItem("fiscald-token", token);
      refresh();
    });
    byId("printer").addEventListener("change", (event) => {
      selected = event.target.value;
      byId("steps").hidden = true;
      refresh();
    });
    byId("search").addEventListener("input", () => refresh());
    byId("x-report").addEventListener("click", async (event) => {
      const button = event.target;
      const problem = byId("x-problem");
      button.disabled = true;
      problem.textContent = "";
      try {
        const r = await api("POST", "/v1/printers/" + enc(selected) + "/x-report", {});
        if (r.status !== 200) problem.textContent = "No X report: " + refusalText(r);
      } catch (e) {
        problem.textContent = e.message;
      }
      button.disabled = false;
      refresh();
    });
    loop();
  });
})();

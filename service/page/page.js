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

  function facts(pairs) {
    const dl = el("dl", { class: "facts" });
    for (const [name, value] of pairs) {
      if (value === undefined || value === null || value === "") continue;
      dl.append(el("dt", { text: name }), el("dd", { text: value }));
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
    if (answer.status === 401) throw new Error("The service asks for its token");
    return { status: answer.status, data };
  }

  function newKey(path) {
    const bytes = new Uint8Array(12);
    window.crypto.getRandomValues(bytes);
    const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
    return "page-" + path.split("/").filter(Boolean).slice(-1)[0] + "-" + hex;
  }

  const enc = encodeURIComponent;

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

  function printerCard(printer, status) {
    const card = el("li", { class: "card printer", "data-printer": printer.id });
    card.append(el("h3", { text: printer.id + " (" + printer.class + ", " + printer.edition + ")" }));
    const list = el("ul", { class: "conditions", "aria-label": "Conditions of " + printer.id });
    if (status.status !== 200) {
      const why = (status.data && (status.data.detail || status.data.title)) || "no answer";
      list.append(el("li", { class: "condition alarm", "data-condition": "unreachable",
        text: "Not answering: " + why }));
    } else {
      const c = status.data.conditions || {};
      for (const [name, label, level] of CONDITIONS) {
        if (c[name]) list.append(el("li", { class: "condition " + level, "data-condition": name,
          text: label }));
      }
      const open = documentText(c.document);
      if (open) list.append(el("li", { class: "condition warn", "data-condition": "document_open",
        text: open }));
      if (!list.firstChild) list.append(el("li", { class: "condition clear",
        "data-condition": "none", text: "Ready" }));
    }
    card.append(list);
    const counters = (status.data && status.data.counters) || {};
    card.append(facts([
      ["Last receipt", counters.last_receipt],
      ["Receipts today", counters.receipts_today],
      ["Last closing", counters.last_closing],
      ["Waiting jobs", String(printer.jobs_waiting)],
    ]));
    return card;
  }

  async function settle(job, decision, button) {
    for (const b of button.parentElement.querySelectorAll("button")) b.disabled = true;
    try {
      const r = await api("POST", "/v1/printers/" + enc(job.printer) + "/jobs/" + enc(job.job) +
        "/settle", { decision });
      if (r.status !== 200) showProblem(r.data.detail || r.data.title || ("answer " + r.status));
    } catch (e) {
      showProblem(e.message);
    }
    await refresh();
  }

  function doubtCard(job, status) {
    const card = el("li", { class: "card doubt", "data-job": job.job });
    card.append(el("h3", { text: "Job " + job.job + ": " + job.kind + " on " + job.printer }));
    const counters = (status && status.data && status.data.counters) || {};
    const conditions = (status && status.data && status.data.conditions) || {};
    card.append(facts([
      ["Key", job.key],
      ["Received", when(job.received_at)],
      ["Unanswered", job.member ? job.member + " (" + (job.outcome || "") + ")" : ""],
      ["What is known", job.detail],
      ["Last receipt before the job", job.before && job.before.last_receipt],
      ["Last receipt now", counters.last_receipt],
      ["Open on the printer", documentText(conditions.document) || "nothing"],
    ]));
    const actions = el("div", { class: "actions", role: "group",
      "aria-label": "Settle job " + job.job });
    const printed = el("button", { type: "button", class: "settle-printed",
      "aria-label": "Job " + job.job + " was printed", text: "Printed" });
    const notPrinted = el("button", { type: "button", class: "settle-not-printed",
      "aria-label": "Job " + job.job + " was not printed", text: "Not printed" });
    printed.addEventListener("click", () => settle(job, "printed", printed));
    notPrinted.addEventListener("click", () => settle(job, "not_printed", notPrinted));
    actions.append(printed, notPrinted);
    card.append(actions);
    return card;
  }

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
      ? "settled " + d.settlement.decision.replace("_", " ") + " at " + when(d.settlement.at) : "";
    replace(body, facts([
      ["Key", d.key], ["State", d.state], ["Settlement", settlement],
      ["Last receipt before it", d.snapshot && d.snapshot.counters &&
        d.snapshot.counters.last_receipt],
    ]), list);
  }

  function jobRow(job) {
    const stepsButton = el("button", { type: "button", "aria-label": "Steps of job " + job.job,
      text: "Steps" });
    stepsButton.addEventListener("click", async () => {
      await showSteps(job.job);
      byId("steps-title").focus();
    });
    return el("tr", { "data-job": job.job },
      el("td", { text: job.job }),
      el("td", { text: job.key }),
      el("td", { text: job.kind }),
      el("td", { class: "state-" + job.state, text: job.state.replace("_", " ") +
        (job.settlement ? " (settled)" : "") }),
      el("td", { text: job.number || "" }),
      el("td", { text: job.total || "" }),
      el("td", { text: when(job.received_at) }),
      el("td", {}, stepsButton));
  }

  function totalsRows(day) {
    const t = day.totals;
    const x = day.x_report;
    const j = x ? x.journal : null;
    const differs = new Set(x ? x.differences.map((d) => d.figure) : []);
    const row = (label, figure, atX, printer, whole) => el("tr", { "data-figure": figure },
      el("th", { scope: "row", text: label }),
      el("td", { class: differs.has(figure) ? "differs" : null, text: atX }),
      el("td", { class: differs.has(figure) ? "differs" : null, text: printer }),
      el("td", { text: whole }));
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
      replace(byId("printers"), ...list.map((p, i) => printerCard(p, statuses[i])));
      // The jobs in doubt of every printer; the day of the one selected.
      const days = await Promise.all(list.map((p) =>
        api("GET", "/v1/printers/" + enc(p.id) + "/day")));
      const doubts = [];
      list.forEach((p, i) => {
        for (const j of (days[i].data && days[i].data.jobs) || []) {
          if (j.state === "in_doubt") doubts.push(doubtCard(Object.assign({ printer: p.id }, j),
            statuses[i]));
        }
      });
      replace(byId("doubts"), ...(doubts.length ? doubts
        : [el("li", { class: "hint", text: "None" })]));
      if (selected) {
        const q = byId("search").value.trim();
        const index = list.findIndex((p) => p.id === selected);
        const all = days[index].data;
        const day = q ? (await api("GET", "/v1/printers/" + enc(selected) + "/day?q=" +
          enc(q))).data : all;
        replace(byId("jobs").tBodies[0], ...(day.jobs || []).map(jobRow));
        if (day.totals) replace(byId("totals").tBodies[0], ...totalsRows(day));
        byId("x-note").textContent = day.x_report
          ? "X report of " + when(day.x_report.at) + (day.x_report.differences.length
            ? ": the journal and the printer differ (marked)" : ": the journal agrees")
          : "No X report since the last closing: print one to compare the printer's figures.";
        const waiting = list.find((p) => p.id === selected).jobs_waiting;
        const inHand = (all.jobs || []).filter((j) => j.state === "queued" ||
          j.state === "printing" || j.state === "waiting_for_printer");
        byId("queue").textContent = waiting + " waiting for the printer" + (inHand.length
          ? "; in hand: " + inHand.map((j) => j.key + " (" + j.state + ")").join(", ") : "");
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
      event.target.disabled = true;
      try {
        const r = await api("POST", "/v1/printers/" + enc(selected) + "/x-report", {});
        if (r.status !== 200) showProblem(r.data.detail || r.data.title || ("answer " + r.status));
      } catch (e) {
        showProblem(e.message);
      }
      event.target.disabled = false;
      refresh();
    });
    loop();
  });
})();

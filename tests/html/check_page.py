"""The HTML page in a real browser (headless Chromium through chromedriver):
rows, charts, sorting, searching, chart filters, hostile names kept as text,
and no request leaving the page. Usage:
  check_page.py PAGE.html RECORDS.jsonl SHOTS_FOLDER [LARGE_PAGE.html LARGE_RECORDS.jsonl]
Each RECORDS.jsonl holds the records its page was made of, in order."""

import collections
import json
import pathlib
import re
import sys
import time

from webdriver import Browser

ROW = 28  # px, the page's row height

failures = []


def visible(text):
    """A text as the page shows it: characters that show nothing as \\uXXXX."""
    return re.sub("[\u0000-\u001f\u007f-\u009f\u00ad\u061c\u180e\u200b-\u200f\u2028-\u202e"
                  "\u2060-\u206f\ufeff]", lambda m: f"\\u{ord(m.group()):04X}", text)


def check(what, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + what + ("" if ok else f": {detail}"))
    if not ok:
        failures.append(what)


def wait_for(browser, script, timeout=10):
    """Polls a script until it returns something true (a scroll draws on the next frame)."""
    deadline = time.monotonic() + timeout
    while True:
        value = browser.run(script)
        if value or time.monotonic() > deadline:
            return value
        time.sleep(0.05)


# The rows in view, top to bottom: each row's path and cell texts.
ROWS = """(() => [...document.querySelectorAll('#rows .row:not([hidden])')]
  .sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top)
  .filter((r) => { const s = document.getElementById('scroller').getBoundingClientRect(),
                          b = r.getBoundingClientRect(); return b.bottom > s.top + 32 && b.top < s.bottom; })
  .map((r) => ({path: r.querySelector('.file').title, cells: [...r.children].map((c) => c.textContent)})))()"""
SHOWN_ROWS = "return " + ROWS
SHOWN_COUNT = "return document.getElementById('shown').textContent"


def shown(browser):
    return browser.run(SHOWN_ROWS)


def files_text(n, total):
    return f"{n:,} of {total:,} files" if n != total else f"{total:,} file" + ("s" if total != 1 else "")


def check_rows(browser, records, label):
    """A row per record where rows are in view, no more rows in the DOM than
    fit, and scrolling to the end shows the last record."""
    total = len(records)
    check(f"{label}: the count says {total} files", browser.run(SHOWN_COUNT) == files_text(total, total),
          browser.run(SHOWN_COUNT))
    height = browser.run("return document.getElementById('scroller').clientHeight - 32")
    in_view = min(total, -(-height // ROW))
    rows = shown(browser)
    check(f"{label}: the rows in view are the first records, in order",
          [r["path"] for r in rows][:in_view - 1] == [visible(r["path"]) for r in records][:in_view - 1],
          [r["path"] for r in rows][:3])
    dom_rows = browser.run("return document.querySelectorAll('#rows .row:not([hidden])').length")
    check(f"{label}: only the rows in view are drawn ({dom_rows} in the DOM, {in_view} in view)",
          in_view <= dom_rows <= in_view + 10, f"{dom_rows} rows")
    browser.run("const s = document.getElementById('scroller'); s.scrollTop = s.scrollHeight;")
    last = visible(records[-1]["path"])
    wait_for(browser, "return " + ROWS + f".some((r) => r.path === {json.dumps(last)})")
    rows = shown(browser)
    check(f"{label}: scrolling to the end shows the last file", rows and rows[-1]["path"] == last,
          rows[-1:] if rows else "no rows")
    browser.run("document.getElementById('scroller').scrollTop = 0")
    wait_for(browser, "return " + ROWS + f".some((r) => r.path === {json.dumps(visible(records[0]['path']))})")


def bar(browser, dim, value):
    """The bar of a value in the chart of a dimension."""
    for g in browser.find_all(f"#charts svg[data-dim={dim}] .bar"):
        if browser.run("return arguments[0].querySelector('title').textContent", g).startswith(value + ":"):
            return g
    raise AssertionError(f"no bar {value} in the chart {dim}")


def main_page(browser, page, records, shots):
    total = len(records)
    browser.open(page)
    check_rows(browser, records, "samples")
    browser.screenshot(shots / "page-top.png")

    # Charts: one svg per chart, bars labelled with their counts.
    verdicts = collections.Counter(r["verdict"] or r["status"] for r in records)
    labels = browser.run("""return [...document.querySelectorAll('#charts svg[data-dim=verdict] .bar')]
        .map((g) => [g.querySelector('.label').textContent, g.querySelector('.n').textContent]);""")
    check("the verdict chart has a bar per verdict, with its count",
          sorted(labels) == sorted([v, f"{n:,}"] for v, n in verdicts.items()), labels)
    charts = browser.run("""return [...document.querySelectorAll('#charts svg')].map((s) => s.dataset.dim)""")
    check("charts of releases, verdicts, methods, formats, processors, tamper kinds, packed data",
          {"release", "verdict", "method", "format", "processor", "tamper", "packed"} <= set(charts), charts)
    dated = browser.run("""return [...document.querySelectorAll('#charts svg[data-dim=release] .bar .label')]
        .map((t) => t.textContent)""")
    check("the release timeline names 4.23 with its count",
          any(t.startswith("4.23 ") for t in dated), dated)

    # Sorting by a click on a column header, again to reverse.
    size_header = browser.find_all("#head button")[1]
    browser.click(size_header)
    sizes = sorted(r["size"] for r in records if r["size"] is not None)
    first = [int(r["cells"][1].replace(",", "")) for r in shown(browser)[:5]]
    check("a click on Size sorts by size", first == sizes[:5], first)
    browser.click(size_header)
    first = [int(r["cells"][1].replace(",", "")) for r in shown(browser)[:5]]
    check("a second click reverses", first == sorted(sizes, reverse=True)[:5], first)
    check("the header says how it sorts", browser.run(
        "return document.querySelectorAll('#head [role=columnheader]')[1].getAttribute('aria-sort')")
          == "descending")
    browser.click(browser.find_all("#head button")[0])

    # The search box.
    search = browser.find("#search")
    browser.type(search, "upx423-gui")
    matching = [r for r in records if "upx423-gui" in r["path"].lower()]
    rows = shown(browser)
    check("the search box keeps the files that match",
          browser.run(SHOWN_COUNT) == files_text(len(matching), total)
          and sorted(r["path"] for r in rows) == sorted(r["path"] for r in matching),
          [browser.run(SHOWN_COUNT), [r["path"] for r in rows]])
    browser.clear(search)
    browser.run("document.getElementById('search').dispatchEvent(new Event('input'))")
    check("emptied, it shows every file again", browser.run(SHOWN_COUNT) == files_text(total, total))

    # A click on a chart bar filters; a second click drops the filter.
    lzma = [r for r in records if (r.get("pack_header") or {}).get("method_name") == "LZMA"]
    target = bar(browser, "method", "LZMA")
    browser.click(browser.run("return arguments[0].querySelector('rect.fill')", target))
    rows = shown(browser)
    check("a click on the LZMA bar keeps the LZMA files",
          browser.run(SHOWN_COUNT) == files_text(len(lzma), total)
          and all(r["cells"][5] == "LZMA" for r in rows) and len(rows) == min(len(lzma), len(rows)),
          browser.run(SHOWN_COUNT))
    check("the filter shows as a chip", browser.run(
        "return document.querySelector('#filters .chip span').textContent") == "Method: LZMA")
    browser.click(browser.run("return arguments[0].querySelector('rect.fill')", target))
    check("a second click drops it", browser.run(SHOWN_COUNT) == files_text(total, total))
    browser.click(browser.run("return arguments[0].querySelector('rect.fill')",
                              bar(browser, "tamper", "pack_header_magic")))
    browser.click(browser.find("#clear"))
    check("the clear button drops every filter", browser.run(SHOWN_COUNT) == files_text(total, total)
          and browser.run("return document.querySelectorAll('#filters .chip').length") == 0)

    # A tampered file's details: its report, findings and JSON.
    browser.run("document.querySelector('.files').scrollIntoView()")
    browser.screenshot(shots / "page-table.png")
    browser.type(search, "small-armel-upx423-ops")
    browser.click(browser.find("#rows .row:not([hidden])"))
    ops = next(r for r in records if r["name"] == "small-armel-upx423-ops")
    detail = browser.run("""const d = document.getElementById('detail');
        return {hidden: d.hidden, name: document.getElementById('detail-name').textContent,
                pres: [...d.querySelectorAll('pre')].map((p) => p.textContent),
                marks: [...d.querySelectorAll('table.tamper mark')].map((m) => m.textContent),
                kinds: [...d.querySelectorAll('table.tamper tr td:first-child')].map((t) => t.textContent)};""")
    check("a row opens the file's details", not detail["hidden"] and detail["name"] == ops["name"], detail["name"])
    check("with its text report", detail["pres"][0] == "\n".join(ops["report"]), detail["pres"][:1])
    check("its tamper findings, the bytes that differ marked",
          detail["kinds"] == [t["kind"] for t in ops["tampering"]] and "4F" in detail["marks"], detail)
    check("and its JSON, pretty-printed", json.loads(detail["pres"][-1]) == ops, detail["pres"][-1][:200])
    browser.screenshot(shots / "page-detail.png")
    browser.keys("\ue00c")  # Escape
    check("Escape closes the details", browser.run("return document.getElementById('detail').hidden"))
    browser.clear(search)

    # Hostile names: shown as text, nothing run, no element made of them.
    hostile = [r for r in records if any(c in r["path"] for c in '<"\u2028') or "\\x" in r["path"]]
    check("the hostile names were analysed", len(hostile) >= 5, [r["path"] for r in hostile])
    for r in hostile:
        browser.run("""const s = document.getElementById('search');
            s.value = arguments[0]; s.dispatchEvent(new Event('input'));""", r["name"])
        rows = shown(browser)
        check(f"the name {r['name']!r} appears as text",
              any(row["path"] == visible(r["path"]) and row["cells"][0].endswith(visible(r["name"]))
                  for row in rows),
              rows)
    browser.click(browser.find("#rows .row:not([hidden])"))
    check("its details show the name as text",
          browser.run("return document.getElementById('detail-name').textContent")
          in [visible(r["name"]) for r in hostile])
    browser.screenshot(shots / "page-hostile.png")
    check("no alert opened", browser.alert_text() is None)
    check("no img element and no inline handler exists", browser.run(
        "return document.querySelectorAll('img, [onerror], [onload], iframe, object, embed').length") == 0)
    check("the handler a name carries never ran", browser.run("return window.hostileRan === undefined"))
    check("the page has its two scripts only", browser.run("return document.scripts.length") == 2)

    # Nothing left the page, and the policy allowed all the page does.
    errors = [e for e in browser.log("browser") if e["level"] in ("SEVERE", "WARNING")]
    check("no console error or CSP violation", not errors, errors)
    # Every request of the page's document (the browser's own start page aside).
    url = pathlib.Path(page).resolve().as_uri()
    events = [json.loads(e["message"])["message"] for e in browser.log("performance")]
    requests = [e["params"]["request"]["url"] for e in events
                if e["method"] == "Network.requestWillBeSent" and e["params"].get("documentURL") == url]
    check("no request but the page itself", requests == [url], requests)
    csp = browser.run("""return document.querySelector('meta[http-equiv="Content-Security-Policy"]').content""")
    check("the policy forbids everything but its own style and script by hash",
          csp.startswith("default-src 'none';") and "unsafe" not in csp and csp.count("'sha256-") == 2, csp)
    # The policy at work: an injected script and an image from the network are refused.
    probe = browser.run("""window.violations = [];
        document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
        const s = document.createElement('script'); s.textContent = 'window.hostileRan = 1';
        document.body.append(s);
        const i = new Image(); i.src = 'http://127.0.0.1:9/x.png'; document.body.append(i);
        return true;""")
    time.sleep(0.5)
    seen = browser.run("return [window.hostileRan === undefined, window.violations]")
    check("the policy refuses an injected script and a network image",
          probe and seen[0] and {"script-src-elem", "img-src"} <= set(seen[1]), seen)


def big_page(browser, page, records):
    """A large page: few rows in the DOM, the last file reachable, sorting
    and searching still whole."""
    browser.open(page, ready_timeout=300)
    count = len(records)
    total = browser.run(SHOWN_COUNT)
    check(f"large: the count says {count:,} files", total == files_text(count, count), total)
    rows = browser.run("return document.querySelectorAll('#rows .row:not([hidden])').length")
    check(f"large: {rows} rows in the DOM for {count} records", rows < 60, rows)
    last = records[-1]["path"]
    browser.run("const s = document.getElementById('scroller'); s.scrollTop = s.scrollHeight;")
    found = wait_for(browser, "return " + ROWS + f".some((r) => r.path === {json.dumps(last)})")
    check("large: scrolling to the end shows the last file", found)
    browser.click(browser.find_all("#head button")[2])
    check("large: sorting by verdict keeps every file", browser.run(SHOWN_COUNT) == total)
    term = records[count // 2]["name"]
    browser.type(browser.find("#search"), term)
    rows = shown(browser)
    check("large: the search finds a file from the middle",
          [r["path"] for r in rows] == [r["path"] for r in records if term in r["path"]],
          [r["path"] for r in rows][:3])


def read(jsonl):
    return [json.loads(line) for line in open(jsonl, encoding="utf-8")]


def main():
    page, shots = sys.argv[1], pathlib.Path(sys.argv[3])
    shots.mkdir(parents=True, exist_ok=True)
    with Browser() as browser:
        main_page(browser, page, read(sys.argv[2]), shots)
    if len(sys.argv) > 5:
        with Browser() as browser:
            big_page(browser, sys.argv[4], read(sys.argv[5]))
            browser.screenshot(shots / "page-large.png")
    if failures:
        print("failed: " + "; ".join(failures), file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()

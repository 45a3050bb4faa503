"""The HTML page of a large batch in headless Chromium: how long it takes to
load, sort, filter and scroll, measured in the page with performance.now().
Usage: html_page.py PAGE.html [SCREENSHOT.png]. Prints one line per measure
(milliseconds), each against a baseline measured in the same page: a plain
sort of as many numbers as there are records (the median of five)."""

import json
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "html"))
from webdriver import Browser  # noqa: E402

# Each measure runs the action and forces the layout it causes, in one task.
MEASURE = """
const t = performance.now();
(%s)();
document.getElementById('rows').getBoundingClientRect();
void document.body.offsetHeight;
return performance.now() - t;
"""
ACTIONS = [
    ("sort by file name (first time)", "() => document.querySelectorAll('#head button')[0].click()"),
    ("sort by file name, reversed", "() => document.querySelectorAll('#head button')[0].click()"),
    ("sort by size", "() => document.querySelectorAll('#head button')[1].click()"),
    ("sort by verdict", "() => document.querySelectorAll('#head button')[2].click()"),
    ("sort by loader version", "() => document.querySelectorAll('#head button')[3].click()"),
    ("search 'arm' (first)", """() => { const s = document.getElementById('search');
        s.value = 'arm'; s.dispatchEvent(new Event('input')); }"""),
    ("search 'arm damaged'", """() => { const s = document.getElementById('search');
        s.value = 'arm damaged'; s.dispatchEvent(new Event('input')); }"""),
    ("clear the search", """() => { const s = document.getElementById('search');
        s.value = ''; s.dispatchEvent(new Event('input')); }"""),
    ("filter by a chart bar", "() => document.querySelector('#charts svg[data-dim=method] .bar').dispatchEvent(new MouseEvent('click'))"),
    ("drop the chart filter", "() => document.querySelector('#charts svg[data-dim=method] .bar').dispatchEvent(new MouseEvent('click'))"),
    ("scroll to the middle", """() => { const s = document.getElementById('scroller');
        s.scrollTop = s.scrollHeight / 2; s.dispatchEvent(new Event('scroll')); }"""),
    ("scroll to the end", """() => { const s = document.getElementById('scroller');
        s.scrollTop = s.scrollHeight; s.dispatchEvent(new Event('scroll')); }"""),
    ("open the last row", "() => [...document.querySelectorAll('#rows .row:not([hidden])')].pop().click()"),
]
BASELINE = """
const count = %d, times = [];
for (let round = 0; round < 5; round++) {
  const a = new Float64Array(count);
  for (let i = 0; i < count; i++) a[i] = Math.random();
  const t = performance.now();
  a.sort();
  times.push(performance.now() - t);
}
return times.sort((x, y) => x - y)[2];
"""


def main():
    page = sys.argv[1]
    with Browser() as browser:
        browser.open(page, ready_timeout=600)
        records = browser.run("return document.getElementById('shown').textContent")
        count = int(browser.run(
            "return document.getElementById('shown').textContent.replace(/[^0-9]/g, '')"))
        load = browser.run("return performance.getEntriesByName('kestrune-ready')[0].startTime")
        steps = browser.run("""const n = performance.getEntriesByType('navigation')[0];
            const at = (m) => performance.getEntriesByName(m)[0].startTime;
            return [['page read', n.responseEnd], ['HTML parsed', n.domInteractive],
                    ['records parsed', at('kestrune-parsed')], ['columns made', at('kestrune-columns')],
                    ['counts and charts drawn', at('kestrune-charts')], ['table drawn', at('kestrune-ready')]];""")
        baseline = browser.run(BASELINE % count)
        print(f"page: {page} ({pathlib.Path(page).stat().st_size / 1e6:.1f} MB, {records})")
        print(f"baseline: Float64Array sort of {count} numbers: {baseline:.1f} ms")
        print(f"{'measure':44} {'ms':>9} {'/ baseline':>11}")
        print(f"{'load: navigation to table drawn':44} {load:9.1f} {load / baseline:11.1f}")
        print("  " + ", ".join(f"{name} at {ms:.0f}" for name, ms in steps))
        results = {"load": load, "baseline": baseline}
        for name, action in ACTIONS:
            ms = browser.run(MEASURE % action)
            results[name] = ms
            print(f"{name:44} {ms:9.1f} {ms / baseline:11.1f}")
        rows = browser.run("return document.querySelectorAll('#rows .row:not([hidden])').length")
        last = browser.run("return [...document.querySelectorAll('#rows .row:not([hidden])')]"
                           ".sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top)"
                           ".pop().querySelector('.file').title")
        print(f"rows in the DOM at the end: {rows} for {count} records; the lowest: {last}")
        worst = max(v for k, v in results.items() if k not in ("load", "baseline"))
        print(f"target: sorting, filtering and scrolling each well under a second "
              f"(worst {worst:.0f} ms): {'met' if worst < 500 else 'NOT met'}")
        if len(sys.argv) > 2:
            browser.run("document.querySelector('.files').scrollIntoView()")
            browser.screenshot(sys.argv[2])
        print(json.dumps(results))


if __name__ == "__main__":
    main()

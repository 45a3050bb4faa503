"""A small client of chromedriver's WebDriver HTTP API (Python's standard
library only) driving Debian's headless Chromium, for the HTML page's
browser checks and measurements."""

import base64
import json
import os
import pathlib
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

CHROMIUM = os.environ.get("KESTRUNE_CHROMIUM", "/usr/bin/chromium")
CHROMEDRIVER = os.environ.get("KESTRUNE_CHROMEDRIVER", "/usr/bin/chromedriver")
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"  # the key of an element reference

# Headless as root, with nothing of its own reaching the network.
FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--disable-dev-shm-usage", "--hide-scrollbars", "--force-device-scale-factor=1"]


class WebDriverError(Exception):
    pass


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Browser:
    """One chromedriver and one Chromium session; a context manager."""

    def __init__(self, width=1440, height=1000):
        self.port = _free_port()
        self.profile = tempfile.TemporaryDirectory(prefix="kestrune-chromium-")
        self.driver = subprocess.Popen([CHROMEDRIVER, f"--port={self.port}"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while True:
            try:
                if self._call("GET", "/status")["ready"]:
                    break
            except (OSError, WebDriverError):
                pass
            if time.monotonic() > deadline:
                self.driver.kill()
                raise WebDriverError("chromedriver did not start")
            time.sleep(0.1)
        caps = {"browserName": "chrome",
                "goog:chromeOptions": {"binary": CHROMIUM,
                                       "args": FLAGS + [f"--user-data-dir={self.profile.name}",
                                                        f"--window-size={width},{height}"]},
                "goog:loggingPrefs": {"browser": "ALL", "performance": "ALL"}}
        self.session = self._call("POST", "/session",
                                  {"capabilities": {"alwaysMatch": caps}})["sessionId"]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        try:
            self._call("DELETE", f"/session/{self.session}")
        except (OSError, WebDriverError):
            pass
        self.driver.terminate()
        try:
            self.driver.wait(10)
        except subprocess.TimeoutExpired:
            self.driver.kill()
        self.profile.cleanup()

    def _call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data,
                                         method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=300) as response:
                return json.load(response)["value"]
        except urllib.error.HTTPError as e:
            value = json.load(e)["value"]
            raise WebDriverError(f"{value.get('error')}: {value.get('message', '')[:300]}") from None

    def _session(self, method, path, body=None):
        return self._call(method, f"/session/{self.session}{path}", body)

    def open(self, path, ready_timeout=120):
        """Opens a local file and waits until the page says it is ready."""
        self._session("POST", "/url", {"url": pathlib.Path(path).resolve().as_uri()})
        deadline = time.monotonic() + ready_timeout
        while self.run("return document.documentElement.dataset.ready || null") != "true":
            if time.monotonic() > deadline:
                raise WebDriverError(f"{path}: the page never became ready")
            time.sleep(0.05)

    def run(self, script, *args):
        """Runs a function body in the page; element references become dicts."""
        return self._session("POST", "/execute/sync", {"script": script, "args": list(args)})

    def find_all(self, css):
        return self._session("POST", "/elements", {"using": "css selector", "value": css})

    def find(self, css):
        return self._session("POST", "/element", {"using": "css selector", "value": css})

    def click(self, element):
        """A real click (pointer events at the element's centre), as a user's."""
        self._session("POST", f"/element/{element[ELEMENT]}/click", {})

    def type(self, element, text):
        self._session("POST", f"/element/{element[ELEMENT]}/value", {"text": text})

    def clear(self, element):
        self._session("POST", f"/element/{element[ELEMENT]}/clear", {})

    def keys(self, text):
        """Keys sent to the element that has the focus."""
        self._session("POST", "/actions", {"actions": [{
            "type": "key", "id": "keyboard",
            "actions": [a for ch in text for a in ({"type": "keyDown", "value": ch},
                                                  {"type": "keyUp", "value": ch})]}]})

    def alert_text(self):
        """The text of an open alert, or None."""
        try:
            return self._session("GET", "/alert/text")
        except WebDriverError as e:
            if str(e).startswith("no such alert"):
                return None
            raise

    def log(self, kind):
        """Chromium's log of a kind ("browser": the console; "performance":
        DevTools events), entries since the last call."""
        return self._session("POST", "/se/log", {"type": kind})

    def screenshot(self, path):
        pathlib.Path(path).write_bytes(base64.b64decode(self._session("GET", "/screenshot")))

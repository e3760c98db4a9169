"""Opens a page in headless Chromium, as a phone and as a desktop show it,
and reports what site_files_check.sh judges. Chromium is driven through its
DevTools protocol on two pipes (--remote-debugging-pipe: no port to open,
no WebSocket), and closed at the end.

    page_in_chromium.py URL WORK OUTPUT KIND=WIDTH...

KIND is phone (a mobile viewport, which obeys the page's viewport meta as a
phone does) or desktop. For each width it writes OUTPUT/KIND-WIDTH.png, the
whole page, and prints one fact a line:

    width KIND WIDTH DOCUMENT_WIDTH   the document's width (scrollWidth) there
    scrolls KIND TAG WIDTH CONTENT_WIDTH WORDS   each element that scrolls
                       sideways there, its content wider, and its first words
    screenshot FILE
    request URL        each request the page made (blocked ones too)
    link URL           each a[href], as the page resolves it
    id NAME            each element's id
    resource URL       each address another element loads or connects to
    console LEVEL TEXT each error or warning the page logged

WORK holds Chromium's profile and its log, chromium.log; it keeps its other
files where HOME and TMPDIR say.
"""
import base64
import fcntl
import json
import os
import select
import subprocess
import sys
import time

# Chromium's own program: Debian's /usr/bin/chromium is a shell script that
# adds the flags of /etc/chromium.d (extensions among them) and warns on
# stderr.
CHROMIUM = "/usr/lib/chromium/chromium"
# For everything, the start included: generous, for a loaded machine.
DEADLINE = time.monotonic() + 120
VIEWPORT_HEIGHT = {"phone": 844, "desktop": 800}

# What the page holds, read in it after it loaded.
FACTS = """({
    width: document.documentElement.scrollWidth,
    scrolls: Array.from(document.querySelectorAll('body *')).filter(e => e.scrollWidth > e.clientWidth + 1 &&
            ['auto', 'scroll'].includes(getComputedStyle(e).overflowX))
        .map(e => [e.tagName.toLowerCase(), e.clientWidth, e.scrollWidth].concat(
            e.innerText.trim().split(/\\s+/).slice(0, 5)).join(' ')),
    links: Array.from(document.querySelectorAll('a[href]'), a => a.href),
    ids: Array.from(document.querySelectorAll('[id]'), e => e.id),
    resources: [].concat(
        Array.from(document.querySelectorAll('link[href]'), e => e.href),
        Array.from(document.querySelectorAll('[src]'), e => e.src),
        Array.from(document.querySelectorAll('[srcset]'),
            e => e.getAttribute('srcset').split(',').map(s => new URL(s.trim().split(/\\s+/)[0], document.baseURI).href)).flat(),
        Array.from(document.querySelectorAll('object[data]'), e => e.data),
        Array.from(document.querySelectorAll('video[poster]'), e => e.poster),
        Array.from(document.querySelectorAll('form[action]'), e => e.action)),
})"""


class Chromium:
    def __init__(self, work):
        self.commands_r, commands_w = os.pipe()
        replies_r, self.replies_w = os.pipe()
        # Chromium reads commands on its fd 3 and writes replies on fd 4.
        # (Each first moved above 4, so that neither overwrites the other.)
        def pipes_as_3_and_4():
            commands = fcntl.fcntl(self.commands_r, fcntl.F_DUPFD, 10)
            replies = fcntl.fcntl(self.replies_w, fcntl.F_DUPFD, 10)
            os.dup2(commands, 3)
            os.dup2(replies, 4)

        self.log = open(os.path.join(work, "chromium.log"), "wb")
        self.process = subprocess.Popen(
            [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--hide-scrollbars", "--remote-debugging-pipe", "--user-data-dir=" + os.path.join(work, "profile"),
             "about:blank"],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log,
            preexec_fn=pipes_as_3_and_4, pass_fds=(3, 4))
        os.close(self.commands_r)
        os.close(self.replies_w)
        self.commands, self.replies = commands_w, replies_r
        self.pending = b""
        self.events = []
        self.last_id = 0

    def receive(self):
        """The next message from Chromium."""
        while b"\0" not in self.pending:
            left = DEADLINE - time.monotonic()
            if left <= 0 or not select.select([self.replies], [], [], left)[0]:
                sys.exit("page_in_chromium.py: Chromium did not answer in time")
            data = os.read(self.replies, 65536)
            if not data:
                sys.exit("page_in_chromium.py: Chromium ended (its log: chromium.log)")
            self.pending += data
        message, self.pending = self.pending.split(b"\0", 1)
        return json.loads(message)

    def send(self, method, session=None, **params):
        """Chromium's result of the command; events that come meanwhile are kept."""
        self.last_id += 1
        message = {"id": self.last_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(self.commands, json.dumps(message).encode() + b"\0")
        while True:
            reply = self.receive()
            if reply.get("id") == self.last_id:
                if "error" in reply:
                    sys.exit("page_in_chromium.py: %s: %s" % (method, reply["error"]))
                return reply["result"]
            self.events.append(reply)

    def wait_for(self, method, session):
        """The event, from those kept or the next that come."""
        while True:
            for event in self.events:
                if event.get("method") == method and event.get("sessionId") == session:
                    self.events.remove(event)
                    return event["params"]
            self.events.append(self.receive())

    def close(self):
        try:
            self.send("Browser.close")
        except SystemExit:
            pass
        try:
            self.process.wait(max(1, DEADLINE - time.monotonic()))
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def show(chromium, url, kind, width, output):
    target = chromium.send("Target.createTarget", url="about:blank")["targetId"]
    session = chromium.send("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
    for domain in ("Page", "Network", "Log", "Runtime"):
        chromium.send(domain + ".enable", session)
    chromium.send("Emulation.setDeviceMetricsOverride", session, width=width, height=VIEWPORT_HEIGHT[kind],
                  deviceScaleFactor=1, mobile=kind == "phone")
    navigation = chromium.send("Page.navigate", session, url=url)
    if "errorText" in navigation:
        sys.exit("page_in_chromium.py: %s: %s" % (url, navigation["errorText"]))
    chromium.wait_for("Page.loadEventFired", session)
    facts = chromium.send("Runtime.evaluate", session, expression=FACTS, returnByValue=True)
    if "exceptionDetails" in facts:
        sys.exit("page_in_chromium.py: reading the page: %s" % facts["exceptionDetails"])
    facts = facts["result"]["value"]
    # The whole page, as wide as the document is.
    size = chromium.send("Page.getLayoutMetrics", session)["cssContentSize"]
    shot = chromium.send("Page.captureScreenshot", session, format="png", captureBeyondViewport=True,
                         clip={"x": 0, "y": 0, "width": size["width"], "height": size["height"], "scale": 1})
    screenshot = os.path.join(output, "%s-%d.png" % (kind, width))
    with open(screenshot, "wb") as file:
        file.write(base64.b64decode(shot["data"]))
    print("width", kind, width, facts["width"])
    for element in facts["scrolls"]:
        print("scrolls", kind, element)
    print("screenshot", screenshot)
    for link in facts["links"]:
        print("link", link)
    for name in facts["ids"]:
        print("id", name)
    for resource in facts["resources"]:
        print("resource", resource)
    for event in chromium.events:
        if event.get("sessionId") != session:
            continue
        if event["method"] == "Network.requestWillBeSent":
            print("request", event["params"]["request"]["url"])
        elif event["method"] == "Log.entryAdded" and event["params"]["entry"]["level"] in ("error", "warning"):
            entry = event["params"]["entry"]
            print("console", entry["level"], " ".join(entry["text"].split()))
    chromium.events = [event for event in chromium.events if event.get("sessionId") != session]
    chromium.send("Target.closeTarget", targetId=target)


def main():
    url, work, output = sys.argv[1:4]
    chromium = Chromium(work)
    try:
        for view in sys.argv[4:]:
            kind, width = view.split("=")
            show(chromium, url, kind, int(width), output)
    finally:
        chromium.close()


main()

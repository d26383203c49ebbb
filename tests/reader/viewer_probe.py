#!/usr/bin/env python3
"""Opens a page in headless Chromium, drives it through the DevTools protocol over a pipe,
and prints what a reader would see, one key=value per line.

  viewer_probe.py FILE --visit NAME,WIDTHxHEIGHT,FRAGMENT,KEY+KEY[,OTHER_FILE] ...
                  [--screenshot-dir DIR] [--scrollbars]

Each visit opens FILE (or its own OTHER_FILE) in one browser, so what one visit stores the
next finds. A key is a key name, "#id" (a click on that element) or "=text" (text typed into
the page box, then Enter); each must turn the page, unless it starts with "!" ("!T", "!#id",
"!=text"): then the page may stay. --scrollbars shows scrollbars as a desktop browser does
(they are hidden otherwise, so the screenshots do not depend on them).
Printed per visit, as NAME.key=value: shown (page numbers on screen), colours (the colour at
the centre of each shown page, from a screenshot), onscreen (the shown pages from left to
right), buttons (the page-turning buttons from left to right), hash, title (document.title),
heading (the title bar's text), heading_children (elements inside it), missing (placeholder
texts), page_box, page_count (the count beside it), note (the message shown, if any), zoom,
bar_height (the toolbar's height), bar_clipped (its controls that reach past the window's
right edge), thumb_room (pixels between the current thumbnail's bottom
and the visible bottom of the strip; negative: covered; empty when the strip is closed),
buttons_shown (the contents and About buttons shown: "contents,about"), panel (the open
panel's id), parts (the contents list as DEPTH:NAME@AT|..., once built), part_current (the
marked part's name), focused (the focused element: its id, or a part's name), markup (elements
inside the parts' names and the About box's words: none is expected), about (its words as
HEADING=WORDS|...), links (its links' addresses).
Exit status 2 when Chromium is missing or does not answer.
"""
import argparse
import base64
import json
import os
import select
import shutil
import struct
import sys
import tempfile
import time
import zlib

KEYS = {
    "ArrowRight": 39, "ArrowLeft": 37, "ArrowDown": 40, "ArrowUp": 38, "PageDown": 34,
    "PageUp": 33, "Home": 36, "End": 35, " ": 32, "Enter": 13, "Escape": 27,
}
TIMEOUT = 20.0


class Browser:
    def __init__(self, width, height, profile, scrollbars=False):
        exe = shutil.which("chromium") or "/usr/bin/chromium"
        if not os.path.exists(exe):
            print("error=chromium is not installed (scripts/install-deps.sh installs it)")
            sys.exit(2)
        to_child, self.out = os.pipe()
        self.inp, from_child = os.pipe()
        # The DevTools pipe is fds 3 (commands in) and 4 (answers out) in the child.
        high_in, high_out = os.dup(to_child), os.dup(from_child)
        while high_in < 5 or high_out < 5:
            high_in, high_out = os.dup(high_in), os.dup(high_out)
        self.log = open(os.path.join(profile, "chromium.log"), "wb")
        args = [exe, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                "--no-first-run", "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--disable-extensions", "--mute-audio",
                # The page is a file: no name is looked up, so the browser's own services
                # (sign-in, updates) reach no server either.
                "--host-resolver-rules=MAP * ~NOTFOUND",
                "--user-data-dir=" + profile, "--remote-debugging-pipe",
                "--window-size=%d,%d" % (width, height), "about:blank"]
        if not scrollbars:
            args.insert(1, "--hide-scrollbars")
        actions = [(os.POSIX_SPAWN_DUP2, high_in, 3), (os.POSIX_SPAWN_DUP2, high_out, 4),
                   (os.POSIX_SPAWN_DUP2, self.log.fileno(), 1),
                   (os.POSIX_SPAWN_DUP2, self.log.fileno(), 2)]
        self.pid = os.posix_spawn(exe, args, os.environ, file_actions=actions)
        for fd in (to_child, from_child, high_in, high_out):
            os.close(fd)
        self.buffer = b""
        self.next_id = 0
        self.events = []

    def send(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.out, json.dumps(message).encode() + b"\0")
        return self.wait_for(lambda m: m.get("id") == self.next_id)

    def wait_for(self, match):
        deadline = time.monotonic() + TIMEOUT
        while True:
            while b"\0" in self.buffer:
                raw, self.buffer = self.buffer.split(b"\0", 1)
                message = json.loads(raw)
                if match(message):
                    if "error" in message:
                        raise RuntimeError(json.dumps(message["error"]))
                    return message.get("result", message.get("params"))
                self.events.append(message)
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("Chromium did not answer")
            ready, _, _ = select.select([self.inp], [], [], left)
            if ready:
                chunk = os.read(self.inp, 1 << 20)
                if not chunk:
                    raise RuntimeError("Chromium closed the DevTools pipe")
                self.buffer += chunk

    def close(self):
        try:
            self.send("Browser.close")
        except Exception:
            pass
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            pid, _ = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                break
            time.sleep(0.02)
        else:
            os.kill(self.pid, 9)
            os.waitpid(self.pid, 0)
        self.log.close()


def png_pixels(data):
    """Decodes an 8-bit RGB or RGBA PNG (what Chromium's screenshots are) to rows of bytes."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    assert depth == 8 and colour in (2, 6)
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return rows, bpp


STATE = """(() => {
  const shown = [...document.querySelectorAll('#view > .page')];
  return JSON.stringify({
    shown: shown.map(e => +e.dataset.page),
    onscreen: shown.map(e => [e.getBoundingClientRect().left, +e.dataset.page])
                   .sort((a, b) => a[0] - b[0]).map(p => p[1]),
    buttons: ['first', 'prev', 'next', 'last']
                 .sort((a, b) => document.getElementById(a).getBoundingClientRect().left -
                                 document.getElementById(b).getBoundingClientRect().left),
    loaded: shown.every(e => e.tagName !== 'IMG' || (e.complete && e.naturalWidth > 0)) &&
            document.getElementById('view').dataset.sized === '1',
    boxes: shown.map(e => { const r = e.getBoundingClientRect();
                            return [r.left + r.width / 2, r.top + r.height / 2, r.width, r.height]; }),
    hash: location.hash,
    title: document.title,
    heading: document.getElementById('title').textContent,
    heading_children: document.getElementById('title').children.length,
    missing: [...document.querySelectorAll('#view > .missing')].map(e => e.textContent),
    page_box: document.getElementById('pageBox').value,
    page_count: document.getElementById('pageCount').textContent,
    note: document.getElementById('note').hidden ? '' : document.getElementById('note').textContent,
    zoom: document.getElementById('zoomLevel').textContent,
    bar_height: Math.round(document.getElementById('bar').getBoundingClientRect().height),
    bar_clipped: [...document.querySelectorAll('#bar button, #bar input, #bar span')]
                     .filter(e => e.offsetParent !== null &&
                                  e.getBoundingClientRect().right > window.innerWidth).length,
    thumb_room: (() => {
      const strip = document.getElementById('thumbs');
      const current = strip.querySelector('.thumb.current');
      if (strip.hidden || !current) return '';
      const visibleBottom = strip.getBoundingClientRect().top + strip.clientTop + strip.clientHeight;
      return Math.floor(visibleBottom - current.getBoundingClientRect().bottom);
    })(),
    buttons_shown: ['contentsButton', 'aboutButton']
                       .filter(id => document.getElementById(id) &&
                                     document.getElementById(id).offsetParent !== null)
                       .map(id => id.replace('Button', '')).join(','),
    panel: [...document.querySelectorAll('.panel')].filter(e => !e.hidden).map(e => e.id).join(','),
    parts: [...document.querySelectorAll('#contents .part')].map(b => {
      let depth = 0;
      for (let e = b.closest('.parts'); e; e = e.parentElement.closest('.parts')) depth++;
      return depth + ':' + b.querySelector('.name').textContent + '@' + b.querySelector('.at').textContent;
    }).join('|'),
    part_current: [...document.querySelectorAll('#contents .part.current')]
                      .map(b => b.querySelector('.name').textContent).join('|'),
    focused: (() => {
      const e = document.activeElement;
      if (!e) return '';
      return e.classList.contains('part') ? e.querySelector('.name').textContent : e.id;
    })(),
    markup: document.querySelectorAll('#contents .name *, #about p *, #about dt *, #about dd :not(a)').length,
    about: (() => {
      const box = document.getElementById('about');
      if (!box) return '';
      const words = [...box.querySelectorAll('p')].map(p => p.textContent);
      box.querySelectorAll('dt').forEach(dt => words.push(dt.textContent + '=' + dt.nextElementSibling.textContent));
      return words.join('|');
    })(),
    links: [...document.querySelectorAll('#about a')].map(a => a.getAttribute('href')).join('|'),
  });
})()"""


def visit(browser, session, url, width, height, keys, screenshot_path):
    """Opens url afresh at the given viewport, presses the keys, reports what is on screen."""
    browser.send("Page.navigate", {"url": "about:blank"}, session)
    browser.send("Emulation.setDeviceMetricsOverride",
                 {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False},
                 session)

    def state():
        result = browser.send("Runtime.evaluate",
                              {"expression": STATE, "returnByValue": True}, session)
        return json.loads(result["result"]["value"])

    def settled(previous=None):
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            try:
                s = state()
                if s["shown"] and s["loaded"] and s["shown"] != previous:
                    return s
            except (RuntimeError, KeyError, TypeError, ValueError):
                pass  # the page is not there yet
            time.sleep(0.02)
        raise TimeoutError("the viewer did not show a page")

    def screenshot(clip=None):
        params = {"format": "png"}
        if clip:
            params["clip"] = dict(clip, scale=1)
        return base64.b64decode(browser.send("Page.captureScreenshot", params, session)["data"])

    def run(expression):
        browser.send("Runtime.evaluate", {"expression": expression}, session)

    def press(key):
        name = " " if key == "Space" else key
        for kind in ("keyDown", "keyUp"):
            event = {"type": kind, "key": name, "code": key,
                     "windowsVirtualKeyCode": KEYS.get(name, 0)}
            if kind == "keyDown" and key == "Enter":
                event["text"] = "\r"  # so Enter also presses a focused button
            browser.send("Input.dispatchKeyEvent", event, session)

    def steady():
        """The state once it has stopped changing (a key that need not turn the page)."""
        last, deadline = None, time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            time.sleep(0.15)
            s = state()
            if s["loaded"] and s == last:
                return s
            last = s
        raise TimeoutError("the viewer did not settle")

    browser.send("Page.navigate", {"url": url}, session)
    s = settled()
    for key in keys:
        stays = key.startswith("!")
        key = key.lstrip("!")
        if key.startswith("#"):
            run("document.querySelector(%s).click()" % json.dumps(key))
        elif key.startswith("="):
            run("(b => { b.focus(); b.value = %s; })(document.getElementById('pageBox'))"
                % json.dumps(key[1:]))
            press("Enter")
        else:
            press(key)
        s = steady() if stays else settled(s["shown"])
    if screenshot_path:
        with open(screenshot_path, "wb") as f:
            f.write(screenshot())
    colours = []
    for x, y, _, _ in s["boxes"]:
        rows, _ = png_pixels(screenshot({"x": int(x), "y": int(y), "width": 1, "height": 1}))
        colours.append("%d.%d.%d" % tuple(rows[0][:3]))
    s["colours"] = colours
    return s


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("file")
    parser.add_argument("--visit", action="append", default=[],
                        help="NAME,WIDTHxHEIGHT,FRAGMENT,KEY+KEY[,FILE] (fragment and keys may be empty)")
    parser.add_argument("--screenshot-dir", default="")
    parser.add_argument("--scrollbars", action="store_true")
    options = parser.parse_args()

    results = []
    with tempfile.TemporaryDirectory(prefix="bookfetch-chromium-") as profile:
        browser = Browser(1280, 800, profile, options.scrollbars)
        try:
            target = browser.send("Target.createTarget", {"url": "about:blank"})["targetId"]
            session = browser.send("Target.attachToTarget",
                                   {"targetId": target, "flatten": True})["sessionId"]
            # One profile for all visits, in order: what a visit stores, the next one finds.
            for spec in options.visit:
                name, size, fragment, keys, file = (spec.split(",") + ["", "", "", ""])[:5]
                width, height = map(int, size.split("x"))
                url = ("file://" + os.path.abspath(file or options.file) +
                       ("#" + fragment if fragment else ""))
                shot = os.path.join(options.screenshot_dir, name + ".png") if options.screenshot_dir else ""
                results.append((name, visit(browser, session, url, width, height,
                                            [k for k in keys.split("+") if k], shot)))
        except Exception as e:  # reported for the test to show
            print("error=%s: %s" % (type(e).__name__, e))
            browser.close()
            with open(os.path.join(profile, "chromium.log"), "rb") as f:
                sys.stderr.write(f.read()[-3000:].decode(errors="replace"))
            return 2
        browser.close()

    for name, s in results:
        print("%s.shown=%s" % (name, ",".join(map(str, s["shown"]))))
        print("%s.colours=%s" % (name, ",".join(s["colours"])))
        print("%s.onscreen=%s" % (name, ",".join(map(str, s["onscreen"]))))
        print("%s.buttons=%s" % (name, ",".join(s["buttons"])))
        for key in ("hash", "title", "heading", "heading_children", "page_box", "page_count",
                    "note", "zoom", "bar_height", "bar_clipped", "thumb_room", "buttons_shown",
                    "panel", "parts", "part_current", "focused", "markup", "about", "links"):
            print("%s.%s=%s" % (name, key, s[key]))
        print("%s.missing=%s" % (name, "|".join(s["missing"])))
    return 0


if __name__ == "__main__":
    sys.exit(main())

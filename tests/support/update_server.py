#!/usr/bin/env python3
"""A small HTTP server on 127.0.0.1 for the update tests.

It serves the update service's page and the files of a folder, directly or as a proxy (a request
line with the whole address), and logs every request as one JSON line: the request line and the
Range header. What it answers comes from a JSON file that is read again for every request:

  page          the text served for any path that begins with /updateservice.aspx
  page_status   the status of that reply (200)
  page_hang     true: the page request is never answered
  page_no_length  true: the page is sent without Content-Length, ended by closing the connection
  files         the folder whose files are served under /files/<name> (Range supported:
                206 from the asked offset, 416 with "bytes */<length>" at or beyond the end)
  cut_once      {"<name>": n}: the first full request for that file gets its header and n bytes,
                then the connection closes
  pause_after   {"<name>": n}: n bytes of the body, a pause of 0.3 s, then the rest
  silent        ["<name>", ...]: a request for that file is read and never answered; the
                connection stays open until the client closes it (at most 10 minutes)
  huge          {"<name>": n}: that file is announced with Content-Length n and streamed as
                zeros until n bytes are sent or the client closes the connection

The end of each silent or huge reply is logged too, as {"stream": name, "sent": bytes sent,
"closed_by_client": whether the client closed the connection first}.

Usage: update_server.py <config.json> <log file> <port file>
"""
import json
import os
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CONFIG, LOG, PORT_FILE = sys.argv[1], sys.argv[2], sys.argv[3]
lock = threading.Lock()
cut_done = set()


def log(entry):
    with lock:
        with open(LOG, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")


def config():
    with open(CONFIG, encoding="utf-8") as f:
        return json.load(f)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        log({"line": self.requestline, "range": self.headers.get("Range", "")})
        cfg = config()
        target = self.path
        if target.startswith("http://"):
            target = urllib.parse.urlsplit(target).path or "/"
        path = urllib.parse.urlsplit(target).path
        if path.startswith("/updateservice.aspx"):
            if cfg.get("page_hang"):
                time.sleep(60)
                return
            self.reply(cfg.get("page_status", 200), cfg.get("page", "").encode("utf-8"),
                       "text/html", not cfg.get("page_no_length"))
            return
        if path.startswith("/files/"):
            name = path[len("/files/"):]
            if name in cfg.get("silent", []):
                self.silent(name)
                return
            if name in cfg.get("huge", {}):
                self.huge(name, cfg["huge"][name])
                return
            full = os.path.join(cfg.get("files", ""), name)
            if "/" not in name and name not in ("", ".", "..") and os.path.isfile(full):
                with open(full, "rb") as f:
                    self.file(cfg, name, f.read())
                return
        self.reply(404, b"<html><body>Not found</body></html>", "text/html")

    def file(self, cfg, name, data):
        asked = self.headers.get("Range", "")
        if asked.startswith("bytes=") and asked.endswith("-"):
            start = int(asked[6:-1])
            if start >= len(data):
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % len(data))
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(data) - 1, len(data)))
            body = data[start:]
        else:
            self.send_response(200)
            body = data
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        cut = cfg.get("cut_once", {}).get(name)
        if cut is not None and not asked and name not in cut_done:
            cut_done.add(name)
            self.wfile.write(body[:cut])
            self.wfile.flush()
            return
        pause = cfg.get("pause_after", {}).get(name)
        if pause is not None:
            self.wfile.write(body[:pause])
            self.wfile.flush()
            time.sleep(0.3)
            body = body[pause:]
        self.wfile.write(body)

    def silent(self, name):
        self.connection.settimeout(600)
        try:
            closed = self.connection.recv(1) == b""
        except OSError:
            closed = True
        log({"stream": name, "sent": 0, "closed_by_client": closed})

    def huge(self, name, length):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(length))
        self.end_headers()
        chunk = bytes(64 * 1024)
        sent = 0
        closed = False
        try:
            self.wfile.flush()
            while sent < length:
                part = chunk[:min(len(chunk), length - sent)]
                self.wfile.write(part)
                sent += len(part)
        except OSError:
            closed = True
        log({"stream": name, "sent": sent, "closed_by_client": closed})

    def reply(self, status, body, kind, with_length=True):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        if with_length:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
with open(PORT_FILE + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(PORT_FILE + ".tmp", PORT_FILE)
server.serve_forever()

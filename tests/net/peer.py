#!/usr/bin/env python3
"""HTTP peer for the net tests: relay target and download source on 127.0.0.1.

Prints its port on the first line of stdout, then serves until stdin closes.
  /echo        replies with the request's body (POST) or query (GET)
  /slow?ms=N   waits N ms, then replies "slow"
  /status?code=N  replies with status N and the text "status N"
  /hang        reads the request and never answers
  /large?n=N   N bytes of a repeating pattern, with Content-Length
  /cut?n=N     announces N bytes, sends half, closes
  /redirect    302 to /large?n=10
  /cookie-set  sets a cookie; /cookie-get echoes the Cookie header
  /held        a posted body field starting with "hold" waits at the gate, then replies "held";
               any other replies "quick" at once
  /held-count  how many wait at the gate; /release opens it (and sets up a closed one)
  /drip        one byte every 50 ms until the client goes (never stalls, never ends)
  /headers     replies "<User-Agent>|<Accept>" of the request
  /raw-path    replies with the request target exactly as it arrived
"""
import http.server
import socketserver
import sys
import threading
import time
import urllib.parse

gate_lock = threading.Lock()
gate = threading.Event()
held = 0


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, code, body, headers=()):
        self.send_response(code)
        self.send_header("Content-Length", str(len(body)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        self.handle_any()

    def do_GET(self):
        self.handle_any()

    def handle_any(self):
        global gate, held
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path = url.path
        if path == "/echo":
            self.reply(200, body if self.command == "POST" else url.query.encode())
        elif path == "/slow":
            time.sleep(int(query.get("ms", ["500"])[0]) / 1000)
            self.reply(200, b"slow")
        elif path == "/status":
            code = int(query.get("code", ["500"])[0])
            self.reply(code, b"status %d" % code)
        elif path == "/hang":
            time.sleep(3600)
        elif path == "/large":
            n = int(query.get("n", ["1000"])[0])
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            block = bytes(range(256)) * 256
            sent = 0
            while sent < n:
                part = block[: min(len(block), n - sent)]
                self.wfile.write(part)
                sent += len(part)
        elif path == "/cut":
            n = int(query.get("n", ["1000"])[0])
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            self.wfile.write(b"x" * (n // 2))
            self.wfile.flush()
            self.close_connection = True
        elif path == "/redirect":
            self.reply(302, b"", [("Location", "/large?n=10")])
        elif path == "/cookie-set":
            self.reply(200, b"set", [("Set-Cookie", "till=42; Path=/")])
        elif path == "/held":
            fields = urllib.parse.parse_qs(body.decode())
            if not fields.get("body", [""])[0].startswith("hold"):
                self.reply(200, b"quick")
                return
            with gate_lock:
                held += 1
                waiting = gate
            waiting.wait(60)
            self.reply(200, b"held")
        elif path == "/held-count":
            with gate_lock:
                self.reply(200, str(held).encode())
        elif path == "/release":
            with gate_lock:
                gate.set()
                gate = threading.Event()
                held = 0
            self.reply(200, b"released")
        elif path == "/drip":
            self.send_response(200)
            self.end_headers()
            try:
                while True:
                    self.wfile.write(b"d")
                    self.wfile.flush()
                    time.sleep(0.05)
            except OSError:
                self.close_connection = True
        elif path == "/headers":
            self.reply(200, ("%s|%s" % (self.headers.get("User-Agent"),
                                        self.headers.get("Accept"))).encode())
        elif path == "/raw-path":
            self.reply(200, self.path.encode("latin-1"))
        elif path == "/cookie-get":
            self.reply(200, (self.headers.get("Cookie") or "").encode())
        else:
            self.reply(404, b"not found")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    request_queue_size = 128


def main():
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""A small HTTP server for the Finder tests, on 127.0.0.1 and a free port.

It answers every GET with one page, whatever the path, so it serves both as an origin server
and as the HTTP proxy that a client reaches through http_proxy (it then sees the absolute
URL in the request line). Prints "PORT n" once listening; ends when stdin closes.

  --page FILE      body of every answer (default: empty)
  --status N       status code (default 200)
  --log FILE       appends, per request, the request line and the headers that matter
  --hold           reads and logs the request, then never answers (until the client leaves)
  --truncate N     announces the whole page but sends only its first N bytes, then closes
"""
import argparse
import http.server
import select
import socket
import sys
import threading


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--page")
    ap.add_argument("--status", type=int, default=200)
    ap.add_argument("--log")
    ap.add_argument("--hold", action="store_true")
    ap.add_argument("--truncate", type=int, default=-1)
    args = ap.parse_args()
    body = b""
    if args.page:
        with open(args.page, "rb") as f:
            body = f.read()
    log_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def do_GET(self):
            if args.log:
                with log_lock, open(args.log, "a", encoding="latin-1") as f:
                    f.write("REQUEST " + self.requestline + "\n")
                    for name in ("User-Agent", "Cache-Control", "Pragma"):
                        f.write("%s: %s\n" % (name, self.headers.get(name, "")))
                    f.flush()
            if args.hold:
                self.wait_for_client_to_leave()
                self.close_connection = True
                return
            self.send_response(args.status)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            if args.truncate >= 0:
                self.wfile.write(body[: args.truncate])
                self.wfile.flush()
                self.connection.shutdown(socket.SHUT_RDWR)
            else:
                self.wfile.write(body)
            self.close_connection = True

        def wait_for_client_to_leave(self):
            while True:
                r, _, _ = select.select([self.connection], [], [], 0.2)
                if r:
                    try:
                        if not self.connection.recv(1, socket.MSG_PEEK):
                            return
                    except OSError:
                        return

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()

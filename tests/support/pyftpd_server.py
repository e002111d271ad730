#!/usr/bin/python3
"""A real FTP server for the tests: pyftpdlib on 127.0.0.1 (or ::1), a free port, one user.

Prints "PORT <n>" on stdout once listening. Ends when its stdin closes (the test died) or on
SIGTERM, so no server outlives its test.
"""
import argparse
import os
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--user", default="user")
    ap.add_argument("--password", default="secret")
    ap.add_argument("--anonymous", action="store_true")
    ap.add_argument("--no-mlsd", action="store_true")
    ap.add_argument("--no-active", action="store_true", help="refuse PORT/EPRT")
    ap.add_argument("--tls-cert", help="PEM key and certificate: TLS required (AUTH TLS, PROT P)")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--host", default="127.0.0.1", help="numeric address to listen on")
    ap.add_argument("--passive-port", type=int, default=0, help="the one passive data port")
    ap.add_argument("--idle-timeout", type=int, default=0, help="seconds before an idle session ends")
    args = ap.parse_args()

    auth = DummyAuthorizer()
    auth.add_user(args.user, args.password, args.root, perm="elradfmwMT")
    if args.anonymous:
        auth.add_anonymous(args.root, perm="elradfmwMT")

    base = FTPHandler
    if args.tls_cert:
        from pyftpdlib.handlers import TLS_FTPHandler
        base = TLS_FTPHandler

    class Handler(base):
        pass

    if args.tls_cert:
        Handler.certfile = args.tls_cert
        Handler.tls_control_required = True
        Handler.tls_data_required = True

    Handler.authorizer = auth
    Handler.banner = "pyftpdlib test server ready."
    Handler.permit_foreign_addresses = False
    if args.passive_port:
        Handler.passive_ports = [args.passive_port]
    if args.idle_timeout:
        Handler.timeout = args.idle_timeout
    if args.no_mlsd:
        Handler.proto_cmds = {k: v for k, v in base.proto_cmds.items() if k not in ("MLSD", "MLST")}
    if args.no_active:
        def refuse(self, line):
            self.respond("500 Active mode refused.")
        Handler.ftp_PORT = refuse
        Handler.ftp_EPRT = refuse

    server = FTPServer((args.host, args.port), Handler)
    server.max_cons = 64
    print("PORT %d" % server.socket.getsockname()[1], flush=True)

    def watch_stdin():
        try:
            sys.stdin.read()
        finally:
            os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    server.serve_forever(timeout=0.2, handle_exit=True)


if __name__ == "__main__":
    import logging
    logging.basicConfig(level=logging.WARNING)
    main()

#!/usr/bin/python3
"""The demo's FTP server with TLS: pyftpdlib's TLS_FTPHandler on 127.0.0.1, a free port, one
user, TLS required on the control and the data connections (explicit TLS, AUTH TLS).

Prints "PORT <n>" on stdout once listening. Ends when its stdin closes or on SIGTERM.
"""
import argparse
import os
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--user", required=True)
    ap.add_argument("--password", required=True)
    ap.add_argument("--cert", required=True, help="PEM certificate")
    ap.add_argument("--key", required=True, help="PEM private key")
    args = ap.parse_args()

    auth = DummyAuthorizer()
    auth.add_user(args.user, args.password, args.root, perm="elradfmwMT")

    class DataHandler(TLS_DTPHandler):
        # pyftpdlib closes a data connection that is polled for reading before its transfer
        # command has arrived; a TLS client's handshake, and the wait after it, come just then.
        def readable(self):
            if not self.receive and not self._initialized:
                return self._ssl_want_read or self._ssl_accepting
            return super().readable()

    class Handler(TLS_FTPHandler):
        dtp_handler = DataHandler

    Handler.authorizer = auth
    Handler.banner = "Tidewell demo server (TLS required) ready."
    Handler.certfile = args.cert
    Handler.keyfile = args.key
    Handler.tls_control_required = True
    Handler.tls_data_required = True
    Handler.permit_foreign_addresses = False

    server = FTPServer(("127.0.0.1", 0), Handler)
    server.max_cons = 32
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

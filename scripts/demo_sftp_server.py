#!/usr/bin/python3
"""The demo's SFTP server: asyncssh on 127.0.0.1, a free port, one user with a password, SFTP
only (no shell, no commands, no forwarding), every path inside --root.

Its host key is read from --host-key, made there (Ed25519, 0600) when the file does not exist.
Prints "PORT <n>" and then "FINGERPRINT SHA256:..." on stdout once listening. Ends when its
stdin closes or on SIGTERM.
"""
import argparse
import asyncio
import hmac
import os
import signal
import sys
import warnings

# Debian's asyncssh imports old ciphers that the cryptography package warns about; the demo
# uses none of them and its log should not start with noise.
warnings.filterwarnings("ignore", category=DeprecationWarning)
warnings.filterwarnings("ignore", message=".*has been deprecated")

import asyncssh  # noqa: E402


def host_key(path):
    if not os.path.exists(path):
        key = asyncssh.generate_private_key("ssh-ed25519", comment="Tidewell demo server")
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "wb") as f:
            f.write(key.export_private_key())
    return asyncssh.read_private_key(path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--user", required=True)
    ap.add_argument("--password", required=True)
    ap.add_argument("--host-key", required=True, help="OpenSSH private key file (made if absent)")
    args = ap.parse_args()
    root = os.path.realpath(args.root)
    key = host_key(args.host_key)

    class Server(asyncssh.SSHServer):
        def begin_auth(self, username):
            return True  # every user must log in

        def password_auth_supported(self):
            return True

        def validate_password(self, username, password):
            return hmac.compare_digest(username.encode(), args.user.encode()) and \
                hmac.compare_digest(password.encode(), args.password.encode())

        def public_key_auth_supported(self):
            return False

    class Sftp(asyncssh.SFTPServer):
        # The chroot maps every path the client names into the root. Links are refused: a
        # relative link checked when made can lead out once a folder on its way is replaced.
        def __init__(self, chan):
            super().__init__(chan, chroot=root)

        def symlink(self, oldpath, newpath):
            raise asyncssh.SFTPPermissionDenied("Links cannot be made on the demo server")

        def link(self, oldpath, newpath):
            raise asyncssh.SFTPPermissionDenied("Links cannot be made on the demo server")

    async def serve():
        server = await asyncssh.listen(
            "127.0.0.1", 0, server_factory=Server, server_host_keys=[key],
            sftp_factory=Sftp, allow_scp=False, agent_forwarding=False,
            x11_forwarding=False, login_timeout=60)
        port = server.sockets[0].getsockname()[1]
        print("PORT %d" % port, flush=True)
        print("FINGERPRINT %s" % key.get_fingerprint("sha256"), flush=True)

        loop = asyncio.get_running_loop()
        done = asyncio.Event()
        loop.add_signal_handler(signal.SIGTERM, done.set)
        loop.add_signal_handler(signal.SIGINT, done.set)
        # The demo holds our stdin open while it runs: its end is ours.
        loop.add_reader(sys.stdin.fileno(), lambda: os.read(sys.stdin.fileno(), 4096) or done.set())
        await done.wait()
        server.close()

    asyncio.run(serve())


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""An SSH server with SFTP for the tests (python3-asyncssh, no root): logins by password or
keyboard-interactive, or a server that hangs up when the login begins. Prints "PORT <n>" once
listening; ends when stdin closes."""
import argparse
import asyncio
import os
import sys
import warnings

warnings.filterwarnings("ignore")
import asyncssh  # noqa: E402


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--host-key", required=True)
    p.add_argument("--user", default="user")
    p.add_argument("--password", default="secret")
    p.add_argument("--mode", default="password",
                   choices=["password", "kbdint", "kbdint-code", "close-on-auth"])
    p.add_argument("--code", default="424242")
    a = p.parse_args()

    if not os.path.exists(a.host_key):
        asyncssh.generate_private_key("ssh-ed25519").write_private_key(a.host_key)

    class Server(asyncssh.SSHServer):
        def connection_made(self, conn):
            self.conn = conn

        def begin_auth(self, username):
            if a.mode == "close-on-auth":
                self.conn.abort()
            return True

        def password_auth_supported(self):
            return a.mode == "password"

        def validate_password(self, username, password):
            return username == a.user and password == a.password

        def kbdint_auth_supported(self):
            return a.mode.startswith("kbdint")

        def get_kbdint_challenge(self, username, lang, submethods):
            prompts = [("Password: ", False)]
            if a.mode == "kbdint-code":
                prompts.append(("Verification code: ", False))
            return "", "", "", prompts

        def validate_kbdint_response(self, username, responses):
            want = [a.password] + ([a.code] if a.mode == "kbdint-code" else [])
            return username == a.user and list(responses) == want

    async def run():
        server = await asyncssh.create_server(Server, a.host, 0, server_host_keys=[a.host_key],
                                              sftp_factory=True)
        port = server.sockets[0].getsockname()[1]
        print("PORT %d" % port, flush=True)
        done = asyncio.Event()
        asyncio.get_running_loop().add_reader(sys.stdin.fileno(),
                                              lambda: done.set() if not sys.stdin.read(1) else None)
        await done.wait()
        server.close()

    asyncio.run(run())


if __name__ == "__main__":
    main()

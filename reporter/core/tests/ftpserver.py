"""The crash report server of the tests: an FTP server on 127.0.0.1.

Started by the tests with the system's Python (it needs python3-pyftpdlib).
Arguments: --home DIR --user NAME [--throttle BYTES_PER_SECOND]; the password
comes from the environment (FTP_TEST_PASSWORD), so that it shows on no command
line. The server listens on a free port and writes "PORT <n>" to stdout once it
accepts connections; it runs until it is terminated or its stdin reaches its
end, which happens when the test program dies without stopping it.
"""
import argparse
import logging
import os
import random
import socket
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def passive_range(count=40):
    # A block of ports that were free a moment ago; pyftpdlib falls back to
    # any free port when all of them are taken by then.
    for _ in range(50):
        base = random.randint(30000, 60000 - count)
        ports = []
        for port in range(base, base + count):
            with socket.socket() as probe:
                try:
                    probe.bind(("127.0.0.1", port))
                except OSError:
                    continue
            ports.append(port)
        if len(ports) >= count // 2:
            return ports
    return []


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--home", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--throttle", type=int, default=0)
    args = parser.parse_args()

    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, os.environ["FTP_TEST_PASSWORD"], args.home,
                        perm="elradfmwMT")

    class Handler(FTPHandler):
        pass

    Handler.authorizer = authorizer
    Handler.masquerade_address = "127.0.0.1"
    Handler.passive_ports = passive_range()
    Handler.timeout = 600
    if args.throttle > 0:
        class Throttled(ThrottledDTPHandler):
            pass
        Throttled.read_limit = args.throttle
        Throttled.write_limit = args.throttle
        Handler.dtp_handler = Throttled

    def exit_with_parent():
        sys.stdin.buffer.read()
        os._exit(0)

    threading.Thread(target=exit_with_parent, daemon=True).start()
    server = FTPServer(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.socket.getsockname()[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()

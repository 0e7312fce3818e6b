#!/usr/bin/python3
"""SMTP server for the tests, on aiosmtpd: implicit TLS (465), required STARTTLS (587) or plain (587 without
STARTTLS), AUTH only over TLS, every accepted envelope and message saved to the output folder, and scripted
refusals. Writes "<out>/ready" once it accepts connections; stops on SIGTERM."""

import argparse
import json
import logging
import os
import signal
import subprocess
import ssl
import sys
import threading
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword, SMTP

warnings.simplefilter("ignore")


class ImplicitTlsSMTP(SMTP):
    """aiosmtpd counts only STARTTLS as TLS; a connection that is TLS from its first byte is too."""

    def connection_made(self, transport):
        super().connection_made(transport)
        if transport.get_extra_info("sslcontext") is not None:
            self._tls_protocol = transport


class ImplicitTlsController(Controller):
    def factory(self):
        return ImplicitTlsSMTP(self.handler, **self.SMTP_kwargs)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--host", required=True)
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--mode", choices=["implicit", "starttls", "plain"], required=True)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--out", required=True)
    p.add_argument("--user", default="alice")
    p.add_argument("--password", default="secret")
    p.add_argument("--fail", choices=["none", "auth", "rcpt", "data", "noop", "cut", "sender"], default="none")
    # A program (one --file-with per argument) given each accepted message on standard input before the 250:
    # a provider that files sent mail into the mailbox by itself.
    p.add_argument("--file-with", action="append", default=[])
    a = p.parse_args()

    counter = [0]
    lock = threading.Lock()

    def save(envelope):
        with lock:
            counter[0] += 1
            n = counter[0]
        base = os.path.join(a.out, "msg%d" % n)
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content or b"")
        with open(base + ".json", "w") as f:
            json.dump({"from": envelope.mail_from, "to": envelope.rcpt_tos}, f)

    class Handler:
        async def handle_MAIL(self, server, session, envelope, address, mail_options):
            if a.fail == "sender":
                return "550 5.7.1 sender refused"
            envelope.mail_from = address
            envelope.mail_options.extend(mail_options)
            return "250 OK"

        async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
            if a.fail == "rcpt":
                return "554 5.7.1 recipient refused"
            envelope.rcpt_tos.append(address)
            return "250 OK"

        async def handle_DATA(self, server, session, envelope):
            if a.fail == "data":
                return "451 4.3.0 try again later"
            save(envelope)
            if a.file_with:
                subprocess.run(a.file_with, input=envelope.original_content or b"", check=False,
                               stdout=subprocess.DEVNULL)
            if a.fail == "cut":
                # The message is in, the client never hears the 250.
                server.transport.abort()
                return "250 OK"
            return "250 OK queued"

        async def handle_NOOP(self, server, session, envelope, arg):
            if a.fail == "noop":
                return "554 5.5.0 not now"
            return "250 OK"

    def authenticator(server, session, envelope, mechanism, auth_data):
        if a.fail == "auth" or not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        ok = auth_data.login == a.user.encode() and auth_data.password == a.password.encode()
        return AuthResult(success=ok, handled=False)

    context = None
    if a.mode != "plain":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(a.cert, a.key)

    # Session noise and the client-side handshake failures the refusal tests provoke go to a log file.
    sys.stderr = open(os.path.join(a.out, "peer.log"), "a")
    logging.basicConfig(stream=sys.stderr, level=logging.WARNING)
    kwargs = dict(authenticator=authenticator, auth_required=True, auth_require_tls=True,
                  data_size_limit=64 * 1024 * 1024)
    if a.mode == "implicit":
        controller = ImplicitTlsController(Handler(), hostname=a.host, port=a.port, ssl_context=context,
                                server_hostname=a.host, **kwargs)
    elif a.mode == "starttls":
        controller = Controller(Handler(), hostname=a.host, port=a.port, tls_context=context,
                                require_starttls=True, **kwargs)
    else:
        controller = Controller(Handler(), hostname=a.host, port=a.port, **kwargs)
    controller.start()
    with open(os.path.join(a.out, "ready"), "w") as f:
        f.write("ready\n")
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    stop.wait()
    controller.stop()


if __name__ == "__main__":
    main()

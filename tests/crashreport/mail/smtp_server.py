"""A mail server for the mail tests: accepts every message on 127.0.0.1 and
a free port, and writes each into a folder of its own under --dir:

  envelope.txt   the envelope sender, the recipients, and "tls" or "plain"
  message.eml    the message as received (dot-stuffing undone)
  headers.txt    the message's top-level header block as received
  from.txt, to.txt, subject.txt   those headers, decoded
  body.txt       the text part, decoded
  part-<name>    each attachment, decoded

With --cert and --key it offers STARTTLS. --tls=refuse offers it (a
certificate is still needed) and answers 454 to it; --tls=none does not
offer it even with a certificate, as when an attacker strips it from EHLO.
--stall-data answers DATA with 354 and then reads nothing more. Each
command received goes, by its verb, on a line of commands.txt in --dir.
Listens on --host (127.0.0.1) and --port (0: a free one) and prints the
port on its first line once it listens. Needs aiosmtpd (run it with
/usr/bin/python3).
"""
import argparse
import asyncio
import email
import email.policy
import logging
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP


class Server(SMTP):
    """aiosmtpd's server with each command logged, and the faults asked for."""

    def __init__(self, *args, folder, tls, stall_data, **kwargs):
        super().__init__(*args, **kwargs)
        self.tls_mode = tls
        self.stall_data = stall_data
        log = os.path.join(folder, "commands.txt")
        for verb, method in list(self._smtp_methods.items()):
            self._smtp_methods[verb] = self._logged(log, verb, method)

    @staticmethod
    def _logged(log, verb, method):
        async def call(arg):
            with open(log, "a") as out:
                out.write(verb + "\n")
            await method(arg)
        return call

    async def smtp_EHLO(self, hostname):
        if self.tls_mode != "none":
            return await super().smtp_EHLO(hostname)
        # STARTTLS left out of the answer, the rest as it is.
        context, self.tls_context = self.tls_context, None
        try:
            return await super().smtp_EHLO(hostname)
        finally:
            self.tls_context = context

    async def smtp_STARTTLS(self, arg):
        if self.tls_mode == "refuse":
            await self.push("454 4.7.0 TLS not available due to temporary reason")
            return
        await super().smtp_STARTTLS(arg)

    async def smtp_DATA(self, arg):
        if not self.stall_data:
            return await super().smtp_DATA(arg)
        await self.push("354 End data with <CR><LF>.<CR><LF>")
        self.transport.pause_reading()
        await asyncio.sleep(3600)


class Handler:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        out = os.path.join(self.folder, "%03d" % self.count)
        os.makedirs(out + ".part")
        raw = envelope.original_content or envelope.content
        write = lambda name, data: open(os.path.join(out + ".part", name), "wb").write(data)
        tls = "tls" if session.ssl is not None else "plain"
        write("envelope.txt", ("%s\n%s\n%s\n" % (envelope.mail_from, ",".join(envelope.rcpt_tos), tls)).encode())
        write("message.eml", raw)
        write("headers.txt", raw.split(b"\r\n\r\n", 1)[0])
        message = email.message_from_bytes(raw, policy=email.policy.default)
        for name in ("from", "to", "subject"):
            write(name + ".txt", str(message.get(name, "")).encode())
        for part in message.walk():
            if part.is_multipart():
                continue
            name = part.get_filename()
            data = part.get_payload(decode=True) or b""
            write("part-" + name if name else "body.txt", data)
        # Complete folders only: the test may look at any moment.
        os.rename(out + ".part", out)
        return "250 Message accepted"


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--tls", choices=("offer", "refuse", "none"), default="offer")
    parser.add_argument("--stall-data", action="store_true")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    # Failed handshakes are what some tests provoke: no tracebacks.
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)
    context = None
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
    handler = Handler(args.dir)
    loop = asyncio.get_running_loop()
    server = await loop.create_server(
        lambda: Server(handler, tls_context=context, hostname="mx.test", folder=args.dir, tls=args.tls,
                       stall_data=args.stall_data),
        args.host, args.port)
    print(server.sockets[0].getsockname()[1], flush=True)
    await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)

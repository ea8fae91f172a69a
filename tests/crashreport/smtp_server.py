"""A mail server for the mail tests: accepts every message on 127.0.0.1 and
a free port, and writes each into a folder of its own under --dir:

  envelope.txt   the envelope sender, the recipients, and "tls" or "plain"
  message.eml    the message as received (dot-stuffing undone)
  headers.txt    the message's top-level header block as received
  from.txt, to.txt, subject.txt   those headers, decoded
  body.txt       the text part, decoded
  part-<name>    each attachment, decoded

With --cert and --key it offers STARTTLS. Prints the port on its first line
once it listens. Needs aiosmtpd (run it with /usr/bin/python3).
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
    args = parser.parse_args()
    # Failed handshakes are what some tests provoke: no tracebacks.
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)
    context = None
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
    handler = Handler(args.dir)
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: SMTP(handler, tls_context=context, hostname="mx.test"),
                                      "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)

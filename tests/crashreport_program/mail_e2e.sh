#!/usr/bin/env bash
# End to end, as a user has it: in network and mount namespaces of its own,
# a local name server (dnsmasq) answers the MX records of the support
# address's domain, pointing at two local SMTP servers (aiosmtpd), the
# preferred one and a worse one. Both take mail only over STARTTLS, with a
# certificate for their names that the system's store (replaced in the
# mount namespace) trusts. The real program, up for a while on a
# private Xvfb, gets a fatal signal from outside; the test walks the crash
# box and the Send Assistant with real X input (typing, keys) and reads what
# the preferred server received: the report with the contact and the
# details, and the screenshot; the saved report gained the same.
#   mail_e2e.sh <path-to-Quorvik>
set -euo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
domain=quorvik.example  # the settings' MailAddr is support@quorvik.example

case ${2:-} in
"")
  # Namespaces of our own: root makes them directly, anyone else as the
  # root of a user namespace (where the kernel allows those).
  if (($(id -u) == 0)); then
    exec unshare --net --mount --fork -- "$0" "$program" --inside
  fi
  exec unshare --user --map-root-user --net --mount --fork -- "$0" "$program" --inside
  ;;
--inside)
  work=$(mktemp -d)
  trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
  ip link set lo up
  echo "nameserver 127.0.0.1" >"$work/resolv.conf"
  mount --bind "$work/resolv.conf" /etc/resolv.conf
  openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=mx-best.$domain" \
    -addext "subjectAltName=DNS:mx-best.$domain,DNS:mx-worse.$domain" \
    -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
  mount --bind "$work/cert.pem" /etc/ssl/certs/ca-certificates.crt
  dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts --user=root \
    --listen-address=127.0.0.1 --bind-interfaces --port=53 --pid-file="$work/dnsmasq.pid" \
    --mx-host=$domain,mx-worse.$domain,20 --mx-host=$domain,mx-best.$domain,10 \
    --host-record=mx-best.$domain,127.0.0.2 --host-record=mx-worse.$domain,127.0.0.3 \
    2>"$work/dnsmasq.log" &
  for server in best:127.0.0.2 worse:127.0.0.3; do
    /usr/bin/python3 -m aiosmtpd -n -l "${server#*:}:25" --tlscert "$work/cert.pem" --tlskey "$work/key.pem" \
      -c aiosmtpd.handlers.Mailbox "$work/${server%%:*}" \
      2>>"$work/smtp.log" &
  done
  for _ in $(seq 100); do
    [[ -d $work/best && -d $work/worse ]] && getent hosts mx-best.$domain >/dev/null && break
    sleep 0.1
  done
  WORK=$work "$root/tools/xvfb-session" "$0" "$program" --walk
  ;;
--walk)
  work=$WORK
  mkdir "$work/bin" "$work/home"
  cp -a "$(dirname "$program")/." "$work/bin/"
  log=$work/program.log
  fail() {
    echo "FAIL: $*"
    for f in "$log" "$work/smtp.log" "$work/dnsmasq.log"; do [[ -s $f ]] && { echo "--- $f"; cat "$f"; }; done
    exit 1
  }
  HOME=$work/home XDG_CONFIG_HOME=$work/home/.config "$work/bin/Quorvik" >"$log" 2>&1 &
  pid=$!
  # Up for a while: its crash box loaded and waiting.
  for _ in $(seq 60); do
    grep -q . "/proc/$pid/task/$pid/children" 2>/dev/null && break
    sleep 0.1
  done
  sleep 0.3
  kill -SEGV "$pid"
  wait "$pid" || true
  # A visible window titled $1, waiting up to 20 s.
  window() {
    local w
    for _ in $(seq 200); do
      w=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1)
      [[ -n $w ]] && { echo "$w"; return 0; }
      sleep 0.1
    done
    return 1
  }
  keys() { xdotool windowfocus --sync "$1" && shift && xdotool "$@"; }
  box=$(window Quorvik) || fail "no crash box"
  # The focus starts on "mail bug report".
  keys "$box" key --clearmodifiers space
  page=$(window "Contact Information") || fail "no Send Assistant"
  keys "$page" type --delay 20 "Ann Tester"
  keys "$page" key Tab
  keys "$page" type --delay 20 "ann@example.org"
  keys "$page" key Return
  page=$(window "Error Details") || fail "the contact page did not continue"
  keys "$page" type --delay 20 "I pressed the help key"
  keys "$page" key Return period Return
  keys "$page" type --delay 20 "and it went away"
  keys "$page" key Tab space
  page=$(window "Screenshot Configuration") || fail "the details page did not continue"
  keys "$page" key space
  # The mail at the preferred server.
  for _ in $(seq 300); do
    ls "$work/best/new/"* >/dev/null 2>&1 && break
    sleep 0.1
  done
  mail=$(ls "$work/best/new/"* 2>/dev/null | head -n 1)
  [[ -n $mail ]] || fail "no mail at the preferred mail server"
  [[ -z $(ls "$work/worse/new/" 2>/dev/null) ]] || fail "mail went to the worse mail server"
  /usr/bin/python3 - "$mail" "$work/bin/bugreport.txt" <<'PY' || fail "the mail is not right"
import email, struct, sys
from email import policy
m = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=policy.default)
problems = []
def want(ok, what):
    if not ok: problems.append(what)
want(m["To"] and "support@quorvik.example" in m["To"], "recipient: %s" % m["To"])
want(m["Subject"] == "bug report", "subject: %s" % m["Subject"])
parts = {p.get_filename(): p for p in m.iter_attachments()}
body = m.get_body(("plain",))
want(body is not None and "please find the bug report attached" in body.get_content(), "body")
report = parts.get("bugreport.txt")
text = report.get_content() if report else ""
for line in ("contact name       : Ann Tester", "contact email      : ann@example.org",
             "error details:\n I pressed the help key\n .\n and it went away\n", "exception class    : EAccessViolation"):
    want(line in text, "report lacks %r" % line)
saved = open(sys.argv[2], encoding="utf-8", errors="replace").read()
want(text and ("bytes ========\n" + text + "======== bug report end") in saved,
     "the saved report is not the mailed one, with the contact and the details")
png = parts.get("screenshot.png")
data = png.get_payload(decode=True) if png else b""
want(data[:8] == b"\x89PNG\r\n\x1a\n" and data[24] == 8 and data[25] == 3, "screenshot is no 8-bit indexed PNG")
if len(data) > 24:
    width, height = struct.unpack(">II", data[16:24])
    want((width, height) == (1280, 1024), "screenshot size %dx%d, not the whole screen" % (width, height))
print("\n".join(problems) if problems else "mail: report with contact and details, screenshot %dx%d" % (width, height))
sys.exit(1 if problems else 0)
PY
  ;;
esac

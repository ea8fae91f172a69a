#!/usr/bin/env bash
# Runs a command in network and mount namespaces of its own, where no mail
# can leave the machine: the loopback interface alone, and a name server
# address (127.0.0.1) that answers nothing, so a look-up fails at once.
# With --servers, as a user's network has it for the support address's
# domain, quorvik.example: a local name server (dnsmasq), which knows every
# name under .example, answers its two MX
# records, mx-best (preference 10, 127.0.0.2) and mx-worse (20, 127.0.0.3)
# (and for nomail.example a null MX beside an address),
# and on port 25 of each a mail server (smtp_server.py) takes mail only over
# STARTTLS, with a certificate for their names and "localhost". The
# system's store of trusted certificates is replaced by that certificate in
# the mount namespace, and so Wine trusts it. More servers on 127.0.0.1 with
# the same certificate, each on a free port, for the cases of one route:
#   offer      takes mail over STARTTLS
#   refuse     offers STARTTLS and refuses it (454)
#   none       does not offer STARTTLS
#   stall      stops reading in the middle of the message
#   untrusted  offers STARTTLS with a self-signed certificate nobody trusts
# Each server writes what it receives into $QUORVIK_SMTP/<name> (see
# smtp_server.py); $QUORVIK_SMTP/ports holds "<name> <port>" lines, and
# $QUORVIK_SMTP/trusted.pem the trusted certificate.
#   tests/windows/smtp_session.sh [--servers] <command> [args...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
domain=quorvik.example

if [[ ${QUORVIK_SMTP_INSIDE:-} != 1 ]]; then
  export QUORVIK_SMTP_INSIDE=1
  # Root makes the namespaces directly, anyone else as the root of a user
  # namespace (where the kernel allows those).
  if (($(id -u) == 0)); then
    exec unshare --net --mount --fork -- "$0" "$@"
  fi
  exec unshare --user --map-root-user --net --mount --fork -- "$0" "$@"
fi
unset QUORVIK_SMTP_INSIDE
servers=
if [[ ${1:-} == --servers ]]; then
  servers=1
  shift
fi
(($# >= 1)) || { echo "usage: $0 [--servers] <command> [args...]" >&2; exit 2; }

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
ip link set lo up
echo "nameserver 127.0.0.1" >"$work/resolv.conf"
mount --bind "$work/resolv.conf" /etc/resolv.conf

if [[ -n $servers ]]; then
  export QUORVIK_SMTP=$work/smtp
  mkdir -p "$QUORVIK_SMTP"
  certificate() { # <name> <subject alternative names>
    openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=$2" -addext "subjectAltName=$3" \
      -keyout "$work/$1.key" -out "$work/$1.pem" 2>/dev/null
  }
  certificate trusted "mx-best.$domain" "DNS:mx-best.$domain,DNS:mx-worse.$domain,DNS:localhost"
  certificate untrusted localhost "DNS:localhost"
  cp "$work/trusted.pem" "$QUORVIK_SMTP/trusted.pem"
  mount --bind "$work/trusted.pem" /etc/ssl/certs/ca-certificates.crt
  dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts --user=root \
    --listen-address=127.0.0.1 --bind-interfaces --port=53 --pid-file="$work/dnsmasq.pid" \
    --mx-host=$domain,mx-worse.$domain,20 --mx-host=$domain,mx-best.$domain,10 \
    --host-record=mx-best.$domain,127.0.0.2 --host-record=mx-worse.$domain,127.0.0.3 \
    --host-record=localhost,127.0.0.1 --local=/example/ \
    --dns-rr=nomail.example,15,000000 --host-record=nomail.example,127.0.0.4 2>"$work/dnsmasq.log" &
  serve() { # <name> <certificate> [smtp_server.py options]
    local name=$1 cert=$2
    shift 2
    mkdir -p "$QUORVIK_SMTP/$name"
    /usr/bin/python3 "$root/tests/crashreport/mail/smtp_server.py" --dir "$QUORVIK_SMTP/$name" \
      --cert "$work/$cert.pem" --key "$work/$cert.key" "$@" >"$work/$name.port" 2>>"$work/smtp.log" &
  }
  serve best trusted --host 127.0.0.2 --port 25
  serve worse trusted --host 127.0.0.3 --port 25
  serve offer trusted
  serve refuse trusted --tls refuse
  serve none trusted --tls none
  serve stall trusted --stall-data
  serve untrusted untrusted
  for name in best worse offer refuse none stall untrusted; do
    for _ in $(seq 100); do
      [[ -s $work/$name.port ]] && break
      sleep 0.1
    done
    [[ -s $work/$name.port ]] || { echo "FAIL: mail server $name did not start" >&2; cat "$work/smtp.log" >&2; exit 1; }
    echo "$name $(head -n 1 "$work/$name.port")" >>"$QUORVIK_SMTP/ports"
  done
  for _ in $(seq 100); do
    getent hosts mx-best.$domain >/dev/null && break
    sleep 0.1
  done
fi
status=0
"$@" || status=$?
if ((status != 0)) && [[ -s $work/smtp.log ]]; then
  echo "--- mail servers' log"
  cat "$work/smtp.log"
fi
exit $status

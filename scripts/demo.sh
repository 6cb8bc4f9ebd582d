#!/usr/bin/env bash
# The main job: installs what it needs (scripts/demo-packages.txt, no recommends), builds
# smtpsend alone in build-demo/ (no tests, benchmarks or Qt), starts a local SMTP server
# (aiosmtpd) on a free loopback port, sends a sample message with plain and HTML text
# through smtpsend, and shows what the server received. Extra arguments are passed on to
# smtpsend.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --no-install-recommends scripts/demo-packages.txt
scripts/build.sh build-demo --target smtpsend -DSMTP_BUILD_TESTS=OFF -DSMTP_BUILD_BENCH=OFF -DSMTP_QT=OFF
out=$(mktemp -d)
/usr/bin/python3 tests/integration/smtp_server.py --out "$out" --seconds 300 > "$out/server.log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$out"' EXIT
for _ in $(seq 100); do grep -q '^PORT ' "$out/server.log" && break; sleep 0.1; done
port=$(awk '/^PORT /{print $2}' "$out/server.log")
[ -n "$port" ] || { echo "the local SMTP server did not start:"; cat "$out/server.log"; exit 1; }
echo "Local SMTP server listening on 127.0.0.1:$port"
echo
status=0
build-demo/smtpsend --server 127.0.0.1 --port "$port" \
  --from alice@example.org --sender-name "Alice Example" --to bob@example.org --cc carol@example.org \
  --subject "Hello from smtpsend" \
  --text $'Hello Bob,\r\n\r\nthis message was sent by the Tolvane SMTP control.\r\n' \
  --html $'<html><body><p>Hello Bob,</p><p>this message was sent by the <b>Tolvane SMTP control</b>.</p></body></html>' \
  "$@" || status=$?
echo
if [ -f "$out/1.eml" ]; then
  echo "The server received, envelope $(cat "$out/1.json"):"
  echo "----------------------------------------------------------------------"
  tr -d '\r' < "$out/1.eml"
  echo "----------------------------------------------------------------------"
else
  echo "The server received no message."
fi
exit $status

# shellcheck shell=bash
# Sourced by the benchmarks: a TLS gateway on 127.0.0.1 (stunnel, OpenSSL's default groups) in
# front of a plain-http port, with the test certificate for 127.0.0.1 that the test CA issued.
#
#   start_tls_gateway FOLDER BACKEND_PORT [STUNNEL_LINE...]
#
# writes its configuration and log in FOLDER, adds any further configuration lines (for example
# "sslVersionMax = TLSv1.2"), and sets tls_gateway_port and tls_gateway_pid.
start_tls_gateway() {
  local folder=$1 backend=$2 fixtures port line
  shift 2
  fixtures=$(cd "$(dirname "${BASH_SOURCE[0]}")/../tests/fixtures/tls" && pwd)
  for _ in 1 2 3 4 5; do
    port=$(shuf -i 20000-60000 -n 1)
    {
      printf 'foreground = yes\npid =\n[gateway]\naccept = 127.0.0.1:%s\nconnect = 127.0.0.1:%s\n' \
        "$port" "$backend"
      printf 'cert = %s\nkey = %s\n' "$fixtures/ip-127.0.0.1.pem" "$fixtures/ip-127.0.0.1.key"
      for line in "$@"; do printf '%s\n' "$line"; done
    } >"$folder/stunnel-$port.conf"
    stunnel "$folder/stunnel-$port.conf" >/dev/null 2>"$folder/stunnel-$port.err" &
    tls_gateway_pid=$!
    sleep 0.5
    # shellcheck disable=SC2034 # read by the caller
    if kill -0 "$tls_gateway_pid" 2>/dev/null; then tls_gateway_port=$port; return 0; fi
  done
  echo "stunnel did not start:" >&2
  cat "$folder"/stunnel-*.err >&2
  return 1
}

#!/usr/bin/env bash
# Load check of HTTPS and HTTP/2: the health route of the built server under h2load and wrk,
# over TLS (HTTP/1.1, the one protocol the TLS listener offers) and over cleartext HTTP/2 with
# prior knowledge. The certificate is made here with openssl and presented through the test
# program serve_with_certificates, which serves exactly as quoravin does. Prints one figure per
# run. Then full handshakes per second (bench/tls_handshakes.py): serve_with_certificates with
# the files, and quoravin presenting the same files imported into ACM for an API Gateway custom
# domain name, with 1 and with 1,000 certificates stored; ACM should stay within 1.5x of the
# files, and 1,000 within 1.5x of 1. Run with no build running. Needs h2load (nghttp2-client),
# wrk, openssl and boto3.
#
#   bench/tls_load.sh [duration seconds, default 10] [connections, default 64]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORAVIN_BUILD_DIR:-$root/build}
duration=${1:-10}
connections=${2:-64}
threads=${LOAD_THREADS:-4}
name=api.test.internal

for tool in h2load wrk openssl curl; do
  command -v "$tool" >/dev/null || { echo "tls_load: $tool is missing (scripts/bootstrap installs h2load; apt-get install wrk)" >&2; exit 1; }
done
server=$build/drivers/serve_with_certificates
for program in "$server" "$build/quoravin"; do
  [[ -x $program ]] || { echo "tls_load: $program is not built" >&2; exit 1; }
done

work=$(mktemp -d)
pid=
cleanup() {
  if [[ -n $pid ]]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# A CA and a leaf for $name (and for 127.0.0.1, which wrk sends as the server name).
(
  cd "$work"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key \
    -out ca.pem -days 2 -subj "/CN=quoravin load CA" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout leaf.key -out leaf.csr \
    -subj "/CN=$name" 2>/dev/null
  printf 'subjectAltName=DNS:%s,IP:127.0.0.1\n' "$name" >san.cnf
  openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out leaf.pem \
    -days 2 -extfile san.cnf 2>/dev/null
)

http_port=$(free_port)
tls_port=$(free_port)
python3 - "$root/config/quoravin.json" "$work/quoravin.json" "$http_port" "$work/data" <<'PY'
import json, sys
config = json.load(open(sys.argv[1]))
config.update(listen=f"127.0.0.1:{sys.argv[3]}", data_dir=sys.argv[4])
json.dump(config, open(sys.argv[2], "w"))
PY
QUORAVIN_CONFIG=$work/quoravin.json QUORAVIN_TLS_LISTEN=127.0.0.1:$tls_port SPDLOG_LEVEL=warn \
  NO_COLOR=1 QUORAVIN_IAM_ROOT_ACCESS_KEY_ID=AKIABENCHMARK0000000 \
  QUORAVIN_IAM_ROOT_SECRET_ACCESS_KEY=benchmark-only-secret \
  "$server" "$name" "$work/leaf.pem" "$work/leaf.key" 127.0.0.1 "$work/leaf.pem" "$work/leaf.key" \
  >"$work/server.log" 2>&1 &
pid=$!

https_url=https://$name:$tls_port/_quoravin/health
for _ in $(seq 1 200); do
  curl -fsS -o /dev/null --resolve "$name:$tls_port:127.0.0.1" --cacert "$work/ca.pem" "$https_url" 2>/dev/null && break
  sleep 0.05
done
[[ $(curl -fsS --resolve "$name:$tls_port:127.0.0.1" --cacert "$work/ca.pem" "$https_url") == '{"status":"ok"}' ]] ||
  { echo "tls_load: the server did not answer over HTTPS" >&2; cat "$work/server.log" >&2; exit 1; }

h2load_rate() {  # label, h2load arguments → requests per second
  local label=$1
  shift
  h2load -D "$duration" -c "$connections" -t "$threads" "$@" >"$work/h2load.out" 2>&1 || true
  echo "$label:" >&2
  grep -E '^(finished in|requests:|status codes:|Application protocol:|time for request:)' "$work/h2load.out" | sed 's/^/    /' >&2
  local failed
  failed=$(awk '/^requests:/ {print $10 + $12}' "$work/h2load.out")
  [[ ${failed:-1} == 0 ]] || echo "    (failed or errored requests: $failed)" >&2
  awk '/^finished in/ {print $4}' "$work/h2load.out"
}

wrk_rate() {  # label, url → requests per second
  wrk -t"$threads" -c"$connections" -d"${duration}s" --latency "$2" >"$work/wrk.out"
  echo "$1:" >&2
  sed 's/^/    /' "$work/wrk.out" >&2
  awk '/^Requests\/sec:/ {print $2}' "$work/wrk.out"
}

tls_h1=$(h2load_rate "h2load over TLS (ALPN http/1.1)" --connect-to="127.0.0.1:$tls_port" "$https_url")
tls_wrk=$(wrk_rate "wrk over TLS" "https://127.0.0.1:$tls_port/_quoravin/health")
h2c=$(h2load_rate "h2load, HTTP/2 with prior knowledge, 10 streams per connection" -m 10 \
  "http://127.0.0.1:$http_port/_quoravin/health")

processes=${HANDSHAKE_PROCESSES:-$threads}
files_handshakes=$(python3 "$root/bench/tls_handshakes.py" files "$tls_port" "$name" \
  "$work/ca.pem" "$duration" "$processes")
kill -TERM "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
pid=
acm_handshakes=$(QUORAVIN_BUILD_DIR=$build QUORAVIN_SOURCE_DIR=$root \
  python3 "$root/bench/tls_handshakes.py" acm "$name" "$work/leaf.pem" "$work/leaf.key" \
  "$work/ca.pem" "$duration" "$processes")

echo "cores: $(nproc); $connections connections, ${duration}s each"
echo "h2load over TLS (http/1.1):       $tls_h1 requests/s"
echo "wrk over TLS (http/1.1):          $tls_wrk requests/s"
echo "h2load cleartext HTTP/2 (-m 10):  $h2c requests/s"
echo "full TLS handshakes/s, $processes client processes:"
echo "  ${files_handshakes}"
echo "$acm_handshakes" | sed 's/^/  /'

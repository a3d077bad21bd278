#!/usr/bin/env bash
# Load check of the HTTP server: wrk against the health route of the built quoravin, and, in the
# same run on the same machine, against nginx serving a static file of the same 15 bytes.
# The two are measured alternately, `rounds` times each, so that load from elsewhere on the
# machine falls on both; prints every round, then the medians of both figures and their ratio:
# requests per second, and the server's CPU time per request (user and system, all threads or
# worker processes, over the run), which other load on the machine disturbs less. Needs wrk and
# nginx (apt-get install wrk nginx-light); they are measuring tools, not build dependencies.
#
#   bench/http_load.sh [duration seconds, default 10] [connections, default 64] [rounds, default 3]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORAVIN_BUILD_DIR:-$root/build}
duration=${1:-10}
connections=${2:-64}
rounds=${3:-3}
threads=${WRK_THREADS:-4}

for tool in wrk nginx; do
  command -v "$tool" >/dev/null || { echo "http_load: $tool is missing (apt-get install wrk nginx-light)" >&2; exit 1; }
done
[[ -x $build/quoravin ]] || { echo "http_load: $build/quoravin is not built" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

wait_for() {  # url
  for _ in $(seq 1 200); do
    curl -fsS -o /dev/null "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "http_load: $1 did not answer" >&2
  cat "$work/quoravin.log" "$work/nginx/logs/error.log" >&2 2>/dev/null || true
  exit 1
}

# quoravin on a fresh data directory.
q_port=$(free_port)
python3 - "$root/config/quoravin.json" "$work/quoravin.json" "$q_port" "$work/data" <<'EOF'
import json, sys
config = json.load(open(sys.argv[1]))
config.update(listen=f"127.0.0.1:{sys.argv[3]}", data_dir=sys.argv[4])
json.dump(config, open(sys.argv[2], "w"))
EOF
QUORAVIN_CONFIG=$work/quoravin.json SPDLOG_LEVEL=warn NO_COLOR=1 \
  QUORAVIN_IAM_ROOT_ACCESS_KEY_ID=AKIABENCHMARK0000000 \
  QUORAVIN_IAM_ROOT_SECRET_ACCESS_KEY=benchmark-only-secret \
  "$build/quoravin" >"$work/quoravin.log" 2>&1 &
q_pid=$!
pids+=($q_pid)

# nginx with a static file of the same bytes and content type.
n_port=$(free_port)
mkdir -p "$work/nginx/html" "$work/nginx/logs"
printf '{"status":"ok"}' >"$work/nginx/html/health"
# nginx's workers run as an unprivileged user: they must be able to reach the file.
chmod a+rx "$work" "$work/nginx" "$work/nginx/html"
chmod a+r "$work/nginx/html/health"
cat >"$work/nginx/nginx.conf" <<EOF
daemon off;
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  default_type application/json;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$n_port;
    root $work/nginx/html;
  }
}
EOF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
n_pid=$!
pids+=($n_pid)

q_url=http://127.0.0.1:$q_port/_quoravin/health
n_url=http://127.0.0.1:$n_port/health
wait_for "$q_url"
wait_for "$n_url"
[[ $(curl -fsS "$q_url") == '{"status":"ok"}' && $(curl -fsS "$n_url") == '{"status":"ok"}' ]]

cpu_ticks() {  # pids → user and system clock ticks of all their threads, exited ones included
  local total=0 pid fields
  for pid in "$@"; do
    fields=$(sed 's/.*) //' "/proc/$pid/stat")
    total=$((total + $(awk '{print $12 + $13}' <<<"$fields")))
  done
  echo "$total"
}

measure() {  # url pid… → "requests/s CPU-microseconds/request"
  local url=$1
  shift
  local before after
  before=$(cpu_ticks "$@")
  wrk -t"$threads" -c"$connections" -d"${duration}s" "$url" >"$work/wrk.out"
  after=$(cpu_ticks "$@")
  awk -v ticks=$((after - before)) -v hz="$(getconf CLK_TCK)" '
    /requests in/ {requests = $1}
    /^Requests\/sec:/ {rate = $2}
    END {printf "%s %.2f\n", rate, ticks / hz * 1e6 / requests}' "$work/wrk.out"
}

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

n_workers=$(pgrep -P "$n_pid" | tr '\n' ' ')
echo "cores: $(nproc); $connections connections, ${duration}s per run, $rounds rounds"
: >"$work/q.runs"
: >"$work/n.runs"
for round in $(seq 1 "$rounds"); do
  # shellcheck disable=SC2086
  n_run=$(measure "$n_url" "$n_pid" $n_workers)
  q_run=$(measure "$q_url" "$q_pid")
  echo "$q_run" >>"$work/q.runs"
  echo "$n_run" >>"$work/n.runs"
  read -r q_rate q_cpu <<<"$q_run"
  read -r n_rate n_cpu <<<"$n_run"
  echo "round $round: quoravin $q_rate requests/s, $q_cpu us CPU/request;" \
    "nginx $n_rate requests/s, $n_cpu us CPU/request"
done

q_rate=$(awk '{print $1}' "$work/q.runs" | median)
q_cpu=$(awk '{print $2}' "$work/q.runs" | median)
n_rate=$(awk '{print $1}' "$work/n.runs" | median)
n_cpu=$(awk '{print $2}' "$work/n.runs" | median)
echo "quoravin health route: $q_rate requests/s, $q_cpu us CPU/request (medians)"
echo "nginx static file:     $n_rate requests/s, $n_cpu us CPU/request (medians)"
python3 -c "print(f'ratio quoravin/nginx:  {float($q_rate)/float($n_rate):.2f} requests/s, '
             f'{float($n_cpu)/float($q_cpu):.2f} requests per CPU-second')"

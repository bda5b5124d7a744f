#!/usr/bin/env bash
# bench/zuvlocal_nginx.sh [build folder] [repetitions]: the same 1267-byte
# page served by zuvlocal's server (bench_servidor_local) and by nginx (one
# worker, a loopback port of its own), both started here, loaded in turns by
# ab without keep-alive at 1 and 50 clients. Prints requests/s and server CPU
# per request for each, medians over the repetitions, zuvlocal/nginx ratio,
# the range and the load average. Figures go to docs/benchmarks.md.
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
repeticoes="${2:-5}"
pedidos="${PEDIDOS:-5000}"
tmp="$(mktemp -d /tmp/zuvbench_nginx_XXXXXX)"
zuv_pid=""
nginx_pid=""
limpar() {
  [ -n "$zuv_pid" ] && kill "$zuv_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap limpar EXIT

mkdir -p "$tmp/bin" "$tmp/html_lc" "$tmp/hist" "$tmp/nginx/logs"
# 1267 bytes of page, as a status page of the web folder is.
{
  printf '<html><head><title>ZUV</title></head><body>\n'
  for i in $(seq 1 200); do printf 'linha %03d ' "$i"; done | head -c 1200
  printf '\n</body></html>\n'
} | head -c 1267 > "$tmp/html_lc/pagina.html"
chmod 755 "$tmp" "$tmp/html_lc"  # nginx's worker runs as another user
chmod 644 "$tmp/html_lc/pagina.html"

# zuvlocal's server: its port on the first line of its output; it stops when
# its standard input closes.
mkfifo "$tmp/zuv_in"
"$build/bench/bench_servidor_local" "$tmp/bin/" "$tmp/hist" < "$tmp/zuv_in" > "$tmp/zuv_porta" &
zuv_pid=$!
exec {zuv_in}> "$tmp/zuv_in"
for _ in $(seq 1 100); do [ -s "$tmp/zuv_porta" ] && break; sleep 0.1; done
zuv_porta="$(head -n 1 "$tmp/zuv_porta")"

nginx_porta=$((zuv_porta == 65535 ? 20000 : zuv_porta + 1))
while (echo > "/dev/tcp/127.0.0.1/$nginx_porta") 2>/dev/null; do nginx_porta=$((nginx_porta + 1)); done
cat > "$tmp/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
master_process on;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $tmp/nginx/body;
  proxy_temp_path $tmp/nginx/proxy;
  fastcgi_temp_path $tmp/nginx/fastcgi;
  uwsgi_temp_path $tmp/nginx/uwsgi;
  scgi_temp_path $tmp/nginx/scgi;
  types { text/html html; }
  server {
    listen 127.0.0.1:$nginx_porta;
    root $tmp/html_lc;
  }
}
CONF
/usr/sbin/nginx -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 1 100); do (echo > "/dev/tcp/127.0.0.1/$nginx_porta") 2>/dev/null && break; sleep 0.1; done

# CPU ticks (user + system) of a process and its children threads/processes.
ticks() {
  local total=0 p
  for p in "$@"; do
    if [ -r "/proc/$p/stat" ]; then
      total=$((total + $(awk '{print $14 + $15}' "/proc/$p/stat")))
    fi
  done
  echo "$total"
}
nginx_pids() { echo "$nginx_pid" $(pgrep -P "$nginx_pid" || true); }
hz="$(getconf CLK_TCK)"

# One ab run: "requests/s microseconds-of-CPU-per-request".
medir() {
  local url="$1" clientes="$2"; shift 2
  local antes depois rps
  antes="$(ticks "$@")"
  rps="$(ab -q -n "$pedidos" -c "$clientes" "$url" 2>/dev/null | awk '/^Requests per second/ {print $4}')"
  depois="$(ticks "$@")"
  awk -v r="$rps" -v d="$((depois - antes))" -v hz="$hz" -v n="$pedidos" \
    'BEGIN { printf "%s %.1f\n", r, d * 1e6 / hz / n }'
}

url_zuv="http://127.0.0.1:$zuv_porta/pagina.html"
url_nginx="http://127.0.0.1:$nginx_porta/pagina.html"
# Both answer the same bytes.
cmp <(curl -s --noproxy "*" "$url_zuv") <(curl -s --noproxy "*" "$url_nginx") || { echo "the two answers differ" >&2; curl -si --noproxy "*" "$url_zuv" | head -5 >&2; curl -si --noproxy "*" "$url_nginx" | head -5 >&2; exit 1; }

for c in 1 50; do
  ab -q -n 500 -c "$c" "$url_zuv" > /dev/null 2>&1   # warm-up
  ab -q -n 500 -c "$c" "$url_nginx" > /dev/null 2>&1
done
: > "$tmp/medidas"
carga_antes="$(cut -d' ' -f1-3 /proc/loadavg)"
for r in $(seq 1 "$repeticoes"); do
  for c in 1 50; do
    # The order alternates, so neither always runs on a warmer machine.
    if [ $((r % 2)) -eq 1 ]; then ordem="zuvlocal nginx"; else ordem="nginx zuvlocal"; fi
    for s in $ordem; do
      if [ "$s" = zuvlocal ]; then m="$(medir "$url_zuv" "$c" "$zuv_pid")"; else m="$(medir "$url_nginx" "$c" $(nginx_pids))"; fi
      echo "$s $c $m" >> "$tmp/medidas"
    done
  done
done

echo "load average before: $carga_antes"
echo "requests per run: $pedidos, repetitions: $repeticoes"
printf '%-8s %-9s %12s %22s %16s\n' clients server "req/s (med)" "range" "CPU us/req (med)"
for c in 1 50; do
  for s in zuvlocal nginx; do
    awk -v s="$s" -v c="$c" '$1 == s && $2 == c {print $3, $4}' "$tmp/medidas" | sort -n > "$tmp/sel"
    n=$(wc -l < "$tmp/sel")
    med_rps=$(awk -v n="$n" 'NR == int((n + 1) / 2) {print $1}' "$tmp/sel")
    min_rps=$(head -n 1 "$tmp/sel" | cut -d' ' -f1)
    max_rps=$(tail -n 1 "$tmp/sel" | cut -d' ' -f1)
    med_cpu=$(awk '{print $2}' "$tmp/sel" | sort -n | awk -v n="$n" 'NR == int((n + 1) / 2)')
    printf '%-8s %-9s %12s %22s %16s\n' "$c" "$s" "$med_rps" "$min_rps-$max_rps" "$med_cpu"
    echo "$c $s $med_rps" >> "$tmp/medianas"
  done
  awk -v c="$c" '$1 == c {v[$2] = $3} END {printf "%-8s ratio zuvlocal/nginx: %.2f\n", c, v["zuvlocal"] / v["nginx"]}' "$tmp/medianas"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

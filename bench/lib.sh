# Shared by the benchmark scripts, which source it with ROOT set to the
# repository. The part run in a private network namespace sources it again
# through BENCH_LIB. Only functions are defined here.

# Sets BUILD to the first argument, or to $ROOT/DEFAULT without one, made
# absolute: the service starts from the fixture's directory, not from here.
bench_build_dir() {  # default [build-dir]
  BUILD=${2:-$ROOT/$1}
  case $BUILD in /*) ;; *) BUILD=$(pwd)/$BUILD ;; esac
}

# Configures BUILD for Release without the tests, unless BENCH_NO_BUILD is set.
bench_configure() {
  [ -z "${BENCH_NO_BUILD:-}" ] || return 0
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNEL_TESTS=OFF >/dev/null
}

# Builds one target in BUILD, unless BENCH_NO_BUILD is set; the log is shown
# only when the build fails.
bench_build() {  # target
  [ -z "${BENCH_NO_BUILD:-}" ] || return 0
  cmake --build "$BUILD" --target "$1" >"$BUILD/bench-build.log" 2>&1 ||
    { cat "$BUILD/bench-build.log" >&2; exit 1; }
}

# Builds the core library, unless BENCH_NO_BUILD is set, and compiles
# bench/NAME.cpp (Google Benchmark) against it into BUILD/NAME.
bench_build_benchmark() {  # name
  bench_build varnel_core
  g++ -std=c++20 -O2 -DNDEBUG -I"$ROOT" "$ROOT/bench/$1.cpp" "$BUILD/libvarnel_core.a" \
    -lbenchmark -lpthread -o "$BUILD/$1"
}

# Builds the service, unless BENCH_NO_BUILD is set, and checks it is there.
bench_build_service() {
  bench_build varnel
  [ -x "$BUILD/varnel" ] || { echo "no varnel binary in $BUILD" >&2; exit 1; }
}

# Makes TMP, removed on exit, holding the fixture the service runs in: dev/
# (mounted over /dev, with a null node), work/web/ (its working directory and
# web root) and bin/ with `open` and `xdg-open` that do nothing.
bench_fixture() {  # name
  TMP=$(mktemp -d "/tmp/varnel-$1-bench.XXXXXX")
  trap 'rm -rf "$TMP"' EXIT
  mkdir -p "$TMP/dev" "$TMP/work/web" "$TMP/bin"
  : >"$TMP/dev/null"
  for command in open xdg-open; do
    printf '#!/bin/sh\nexit 0\n' >"$TMP/bin/$command"
    chmod +x "$TMP/bin/$command"
  done
}

# Runs the script on stdin with the given arguments in a private network
# namespace whose loopback is up; the script finds this file in BENCH_LIB.
in_network_namespace() {  # arguments...
  BENCH_LIB=$ROOT/bench/lib.sh unshare -n -- sh -c 'ip link set lo up && exec sh -s "$@"' sh "$@"
}

# Appends one figure to BENCH_RESULTS, if set (see bench/README.md).
result() {  # name ours reference unit goal
  [ -z "${BENCH_RESULTS:-}" ] || printf '%s\t%s\t%s\t%s\t%s\n' "$@" >>"$BENCH_RESULTS"
}

# Inside the network namespace: starts the service in the background with a
# private mount namespace whose /dev is the fixture's (its null node bound to
# the real one), sets SERVICE, and on exit stops it and any NGINX_MASTER.
start_service() {  # binary fixture-dir
  unshare -m -- sh -c 'mount --bind /dev/null "$1/dev/null" && mount --rbind "$1/dev" /dev &&
    cd "$1/work" && PATH="$1/bin:$PATH" exec "$2" >/dev/null 2>"$1/service.err"' sh "$2" "$1" &
  SERVICE=$!
  NGINX_MASTER=
  trap stop_servers EXIT
}

stop_servers() {
  kill "$SERVICE" 2>/dev/null || true
  [ -n "$NGINX_MASTER" ] && kill "$NGINX_MASTER" 2>/dev/null || true
  wait 2>/dev/null || true
}

# Writes DIR/nginx.conf, the one nginx set-up every comparison uses: one
# worker like the service's one thread, on 127.0.0.1:PORT, room for the idle
# connection count, no access log or version banner, keep-alive without a
# request limit, files sent with sendfile; the server block's own directives
# are the third argument.
nginx_config() {  # dir port server-directives
  cat >"$1/nginx.conf" <<CONF
worker_processes 1;
daemon off;
error_log $1/error.log;
pid $1/nginx.pid;
events { worker_connections 20000; }
worker_rlimit_nofile 30000;
http {
  access_log off;
  server_tokens off;
  client_body_temp_path $1;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000000;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$2;
    $3
  }
}
CONF
}

# Starts nginx with DIR/nginx.conf, sets NGINX_MASTER and waits for its port.
start_nginx() {  # dir port
  nginx -c "$1/nginx.conf" -p "$1" &
  NGINX_MASTER=$!
  wait_port "$2"
}

wait_port() {  # port; gives up after 200 tries
  i=0
  until python3 -c "import socket; socket.create_connection(('127.0.0.1', $1), 0.2).close()" \
    2>/dev/null; do
    i=$((i + 1)); [ $i -lt 200 ] || { echo "port $1 never opened" >&2; exit 1; }
    sleep 0.05
  done
}

show_service_stderr() {  # fixture-dir
  if [ -s "$1/service.err" ]; then echo "service stderr:"; cat "$1/service.err"; fi
}

# Sourced by the package tests: a release mirror for vellum update.

# Serves the folder REPO over HTTP on a free port of 127.0.0.1 with Python's
# http.server, its output in LOG; sets server_pid, and port to the port it
# listens on ("" when it did not start within a minute).
start_test_mirror() {  # repo, log
  python3 -u -m http.server --bind 127.0.0.1 --directory "$1" 0 >"$2" 2>&1 &
  server_pid=$!
  port=""
  for _ in $(seq 600); do
    port=$(sed -n 's/.* port \([0-9][0-9]*\).*/\1/p' "$2" | head -1)
    [ -n "$port" ] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
}

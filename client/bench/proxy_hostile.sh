#!/usr/bin/env bash
# The client's loopback proxy under a hostile peer of the same user: resident memory and open
# descriptors of the client's own process before, during and after
#   (a) a 1 GiB POST through a decrypted connection of the main host, once with its length given and
#       once chunked (the body is sent as fast as the proxy takes it, up to 1 GiB or until it stops);
#   (b) 1,000 connections opened, asked for a CONNECT, and closed (50 at a time);
#   (c) 1,000 idle connections held for 30 s, while the start page is asked for through the proxy every
#       5 s (CONNECT, TLS with the proxy's certificate, GET /);
#   (d) a client of its own started under `prlimit --nofile=1024:1024`, 3,000 idle connections without
#       the password opened as soon as its proxy listens (while its windows load their pages) and held
#       15 s; meanwhile an authorised GET / of the start page once a second (timed from connect to the
#       answer's head) and a second launch of the client, which must hand over and exit 0; then the
#       widget's and the picker's page loads as the client reports them (WRENHOLM_REPORT_LOAD=1), and
#       any "SyntaxError" or "Too many open files" it or WebKit wrote;
#   (e) 1,000 POSTs without the password, each announcing 1,000 bytes and trickling one byte a second
#       for 10 s: the time from the head to the answer, and how many connections stay open;
#   (f) 80 POSTs without the password at once, each announcing 8 MiB - 1 and sending it as fast as the
#       proxy takes it, and meanwhile an authorised POST of 1 MiB through a decrypted connection of the
#       main host (its answer is the host's, or 502 where the host cannot be reached; 503 is no room);
#   (g) (e) and (f) again with two empty lines ahead of each request line;
#   (h) 1,100 connections that send the head "X\n\r\n" (a request line without its parts) and stay open
#       15 s, while an authorised GET / of the start page is asked once a second;
#   (i) (d) again with 300 connections that send "X\n\r\n" instead of 3,000 idle ones;
#   (j) 400 connections without the password, each a request line and 60,000 bytes of header and then
#       its head dripped one byte at a time (a round of one byte to each every 5 ms, from a process of
#       its own; one the proxy closes is opened again) for 20 s, while an authorised GET / of the start
#       page is asked once a second; and the CPU time of the client's busiest thread meanwhile.
# Goals: memory growth during (a), (e), (f) and (g) under 16 MiB; descriptors back to the baseline within
# 10 s after (b), (c) and (h); the start page answered during (c); in (d) and (i) no error, both pages
# loaded, the second launch's exit 0 and every GET answered within 1 s; in (e) and (f) each answered 407
# at once, in (g) and (h) each answered 400 at once (the proxy refuses an empty or broken request line
# itself), the authorised POSTs of (f) and (g) not answered 503, every GET of (h) and (j) answered within
# 1 s.
#
#   client/bench/proxy_hostile.sh [-b BUILD_DIR] [-p PARTS] [CLIENT]
#
# -p runs only the parts whose letters it names (e.g. -p dj); all of them by default.
#
# The peers carry the proxy's password (the bench gives the client one through WRENHOLM_PROXY_TOKEN),
# so that they reach everything WebKit reaches. The client (default BUILD_DIR/client/wrenholm-launcher)
# runs in a fresh home on its own Xvfb (started when DISPLAY is unset) and rests 10 s before the first
# figure. Only its own process is counted: the proxy lives there, WebKit's processes take no part.
# Memory is sampled every 0.1 s. The figures depend on the machine's load (the sampling and the peers
# run beside the client), on the hard limit of open files (the client raises its soft limit to it;
# printed), on the kernel's socket diagnostics (without them each new connection reads the socket
# tables whole), and on the proxy's limits built into this client: bodies past 8 MiB are refused (the
# chunked POST stops there), a connection whose head has not ended within 30 s is closed (the idle
# connections of (c) go at about 30 s), a request without the password is answered 407 on its head,
# one whose request line is empty or broken 400 as soon as that line has ended, and the proxy keeps at most an eighth of the limit of open files in connections (at most 1,024), half
# of them waiting for a head: past that the oldest of those goes (in (c) with a hard limit of 8,192 or
# less, and in (d), most idle connections are closed at once). (d) depends on the machine's load
# too: the pages load while the flood is opened; (j) on it, on how many of its bytes the drip gets out
# (printed; its sockets keep Nagle's algorithm, so a segment may carry several) and on the kernel: where
# it peeks a TCP socket past what was peeked before (SO_PEEK_OFF, Linux 6.9 on; printed) a look copies
# only the new bytes, elsewhere the head so far; either way each peek walks the segments queued in the
# socket, which a drip makes many.
set -euo pipefail
export LC_ALL=C

top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/client/bench/bench_common.sh"
build=$top/build/release
work=
parts=abcdefghij
while getopts b:p: opt; do
  case $opt in
    b) build=$OPTARG ;;
    p) parts=$OPTARG ;;
    *) echo "usage: $0 [-b BUILD_DIR] [-p PARTS] [CLIENT]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
client=${1:-$build/client/wrenholm-launcher}
bench_require "$client"
main_host=$(awk -F= '/^WRENHOLM_MAIN_HOST:/ { print $2 }' "$build/CMakeCache.txt")
[ -n "$main_host" ] || { echo "no WRENHOLM_MAIN_HOST in $build/CMakeCache.txt" >&2; exit 1; }

bench_work_dir wrenholm-proxy-hostile
xvfb_pid=
client_pid=
cleanup() {
  if [ -n "$client_pid" ]; then stop_process "$client_pid"; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
[ -n "${DISPLAY:-}" ] || start_xvfb

echo "cores: $(nproc); load before: $(cut -d' ' -f1-3 /proc/loadavg); open files: soft $(ulimit -Sn), hard $(ulimit -Hn)"
echo "kernel: $(uname -r); peeks past what was looked at (SO_PEEK_OFF on TCP): $(python3 -c '
import socket
s = socket.socket()
try:
    s.setsockopt(socket.SOL_SOCKET, 42, 0)
    print("yes")
except OSError:
    print("no")')"
echo "session bus: $(session_bus)"

# The peers speak to the proxy as WebKit does, with its password, which the bench names for this run.
token=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
authorization="Basic $(printf 'wrenholm:%s' "$token" | base64 -w0)"

# Starts the client in a fresh home named $1, the rest of the arguments put before it (prlimit, env
# settings); sets home, home_env, client_pid and, once its proxy listens, port.
start_client() {
  local name=$1 _
  shift
  home=$(fresh_home "$name")
  use_home "$home"
  "$@" "${home_env[@]}" WRENHOLM_PROXY_TOKEN="$token" "$client" >"$home/stdout" 2>"$home/stderr" &
  client_pid=$!
  # The proxy's port: the client's own listening TCP socket on 127.0.0.1.
  port=
  for _ in $(seq 1500); do
    port=$(ss -ltnpH 2>/dev/null | awk -v pid="pid=$client_pid," 'index($0, pid) && $4 ~ /^127\.0\.0\.1:/ { split($4, a, ":"); print a[2]; exit }')
    [ -n "$port" ] && break
    alive "$client_pid" || { echo "the client ended; its stderr:" >&2; tail -n 20 "$home/stderr" >&2; exit 1; }
    sleep 0.02
  done
  [ -n "$port" ] || { echo "no proxy port found within 30 s" >&2; exit 1; }
}

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$client_pid/status"; }
fds() { ls "/proc/$client_pid/fd" | wc -l; }

# Samples memory and descriptors every 0.1 s into a file until the flag file goes.
sample() {
  local out=$1 flag=$2
  while [ -e "$flag" ]; do echo "$(rss_kib) $(fds)" >>"$out"; sleep 0.1; done
}

# The peers, one program; the first argument names the run.
peer() {
  python3 - "$@" <<'PY'
import resource, socket, ssl, sys, time
what, port, host, authorization = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

def tunnel(timeout=20):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    s.sendall(f"CONNECT {host}:443 HTTP/1.1\r\nHost: {host}:443\r\nProxy-Authorization: {authorization}\r\n\r\n".encode())
    head = b""
    while b"\r\n\r\n" not in head:
        got = s.recv(1)
        if not got:
            raise OSError("closed before the CONNECT answer")
        head += got
    if not head.startswith(b"HTTP/1.1 200"):
        raise OSError(head.split(b"\r\n")[0].decode())
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE  # the proxy's own certificate, made at its start
    return context.wrap_socket(s, server_hostname=host)

def lead(name):
    """What a hostile request puts ahead of its request line."""
    return {"none": b"", "empty-lines": b"\r\n\r\n"}[name]

def let_go(held):
    """Closes the held sockets; answers how many of them the proxy had closed already (after an answer
    that is read away here, or none)."""
    closed = 0
    for s in held:
        s.setblocking(False)
        try:
            while s.recv(65536) != b"":
                pass
            closed += 1
        except BlockingIOError:
            pass
        except OSError:
            closed += 1
        s.close()
    return closed

def status_of(t):
    head = b""
    while b"\r\n\r\n" not in head:
        got = t.recv(4096)
        if not got:
            break
        head += got
    return head.split(b"\r\n")[0].decode() or "closed without an answer"

def authorised_gets_until(end):
    """An authorised GET / through a tunnel once a second until `end`: the times of those answered 200, and
    what the others got."""
    times, failures = [], []
    while time.monotonic() < end:
        begun = time.monotonic()
        try:
            t = tunnel(timeout=10)
            t.settimeout(10)
            t.sendall(f"GET / HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n\r\n".encode())
            answer = status_of(t)
            t.close()
            if answer.startswith("HTTP/1.1 200"):
                times.append(time.monotonic() - begun)
            else:
                failures.append(answer)
        except OSError as e:
            failures.append(f"failed ({e})")
        time.sleep(max(0.0, 1 - (time.monotonic() - begun)))
    return times, failures

def report_gets(times, failures, during):
    if times:
        print(f"authorised GET / {during}: {len(times)} answered 200, slowest {max(times) * 1000:.0f} ms, median {sorted(times)[len(times) // 2] * 1000:.0f} ms")
        print("  each, from connect to the answer's head, in order (ms): " + " ".join(f"{t * 1000:.0f}" for t in times))
    print(f"authorised GET / not answered 200: {len(failures)} {'; '.join(failures[:3])}")

if what == "post":
    chunked = sys.argv[5] == "chunked"
    t = tunnel()
    t.settimeout(20)
    length = 1 << 30
    head = f"POST /upload HTTP/1.1\r\nHost: {host}\r\n"
    head += "Transfer-Encoding: chunked\r\n\r\n" if chunked else f"Content-Length: {length}\r\n\r\n"
    t.sendall(head.encode())
    block = b"x" * (1 << 16)
    sent = 0
    try:
        while sent < length:
            t.sendall(b"10000\r\n" + block + b"\r\n" if chunked else block)
            sent += len(block)
        if chunked:
            t.sendall(b"0\r\n\r\n")
    except OSError:
        pass
    try:
        answer = status_of(t)
    except OSError as e:
        answer = f"connection ended ({e.__class__.__name__})"
    print(f"sent {sent >> 20} MiB of the body; answer: {answer}")
elif what == "churn":
    failures = 0
    for batch in range(20):
        sockets = []
        for _ in range(50):
            try:
                s = socket.create_connection(("127.0.0.1", port), timeout=20)
                s.sendall(f"CONNECT {host}:443 HTTP/1.1\r\nHost: {host}:443\r\nProxy-Authorization: {authorization}\r\n\r\n".encode())
                sockets.append(s)
            except OSError:
                failures += 1
        for s in sockets:
            try:
                if not s.recv(12).startswith(b"HTTP/1.1 200"):
                    failures += 1
            except OSError:
                failures += 1
            s.close()
    print(f"1000 connections opened and closed, {failures} not answered 200")
elif what == "idle":
    held = [socket.create_connection(("127.0.0.1", port), timeout=20) for _ in range(1000)]
    print(f"{len(held)} idle connections open", flush=True)
    start = time.monotonic()
    pages = []
    while time.monotonic() - start < 30:
        time.sleep(5)
        try:
            t = tunnel(timeout=10)
            t.settimeout(10)
            t.sendall(f"GET / HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n\r\n".encode())
            pages.append(status_of(t))
            t.close()
        except OSError as e:
            pages.append(f"failed ({e})")
    closed = let_go(held)
    print(f"start page during the hold: {'; '.join(pages)}")
    print(f"{closed} of the idle connections had been closed by the proxy when they were let go")
elif what == "flood":
    import subprocess, threading
    kind, count, second = sys.argv[5], int(sys.argv[6]), sys.argv[7:]
    held, failed = [], 0
    start = time.monotonic()
    for _ in range(count):
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            if kind == "broken":
                s.sendall(b"X\n\r\n")
            held.append(s)
        except OSError:
            failed += 1
    what_was_sent = "idle connections without the password" if kind == "idle" else "connections with the head X\\n\\r\\n"
    print(f"{count} {what_was_sent} opened in {time.monotonic() - start:.1f} s, {failed} not", flush=True)
    launch = {}
    def second_launch():
        begun = time.monotonic()
        try:
            launch["code"] = subprocess.run(second, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30).returncode
        except subprocess.TimeoutExpired:
            launch["code"] = "still running after 30 s"
        launch["time"] = time.monotonic() - begun
    launcher = threading.Thread(target=second_launch)
    launcher.start()
    times, failures = authorised_gets_until(start + 15)
    launcher.join()
    closed = let_go(held)
    report_gets(times, failures, "during the flood")
    print(f"second launch: exit {launch.get('code')} after {launch.get('time', 0):.1f} s")
    print(f"{closed} of the {len(held)} connections had been closed by the proxy when they were let go")
elif what == "broken":
    held, answers, slow = [], {}, 0
    start = time.monotonic()
    for _ in range(1100):
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            begun = time.monotonic()
            s.sendall(b"X\n\r\n")
            s.settimeout(1)
            try:
                answer = status_of(s)
            except socket.timeout:
                answer, slow = "no answer within 1 s", slow + 1
            answers[answer] = answers.get(answer, 0) + 1
            held.append(s)
        except OSError as e:
            answers[f"failed ({e.__class__.__name__})"] = answers.get(f"failed ({e.__class__.__name__})", 0) + 1
    print(f"1100 heads X\\n\\r\\n sent in {time.monotonic() - start:.1f} s; answers: {answers}", flush=True)
    times, failures = authorised_gets_until(start + 15)
    report_gets(times, failures, "meanwhile")
    closed = let_go(held)
    print(f"{closed} of the {len(held)} connections had been closed by the proxy when they were let go")
elif what == "drip":
    import os
    count, seconds = 400, 20
    head = f"GET http://{host}/ HTTP/1.1\r\nHost: {host}\r\nX-Filler: ".encode() + b"f" * 60000
    start = time.monotonic()
    # The drip runs in a process of its own, so that it does not hold up the timed GETs.
    dripper = os.fork()
    if dripper == 0:
        def opened():
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            s.sendall(head)
            s.setblocking(False)
            return s
        held, opened_count, reopened, failed, dripped = [], 0, 0, 0, 0
        for _ in range(count):
            try:
                held.append(opened())
                opened_count += 1
            except OSError:
                failed += 1
        print(f"{opened_count} connections each with a request line and 60,000 bytes of header opened in {time.monotonic() - start:.1f} s, {failed} not", flush=True)
        while time.monotonic() < start + seconds:
            round_begun = time.monotonic()
            for i, s in enumerate(held):
                try:
                    dripped += s.send(b"f")
                except BlockingIOError:
                    pass
                except OSError:
                    # The proxy closed it (the head's limit of size or time): the peer comes back.
                    s.close()
                    try:
                        held[i] = opened()
                        reopened += 1
                    except OSError:
                        failed += 1
            time.sleep(max(0.0, 0.005 - (time.monotonic() - round_begun)))
        print(f"{dripped} bytes dripped in {time.monotonic() - start:.1f} s; {reopened} connections opened again after the proxy closed them, {failed} not", flush=True)
        for s in held:
            s.close()
        os._exit(0)
    times, failures = authorised_gets_until(start + seconds)
    os.waitpid(dripper, 0)
    report_gets(times, failures, "during the drip")
elif what == "trickle":
    head = lead(sys.argv[5]) + f"POST http://{host}/upload HTTP/1.1\r\nHost: {host}\r\nContent-Length: 1000\r\n\r\n".encode()
    sockets, times, answers = [], [], {}
    for _ in range(1000):
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            begun = time.monotonic()
            s.sendall(head + b"x")
            answer = status_of(s)
            times.append(time.monotonic() - begun)
            answers[answer] = answers.get(answer, 0) + 1
            sockets.append(s)
        except OSError as e:
            answers[f"failed ({e.__class__.__name__})"] = answers.get(f"failed ({e.__class__.__name__})", 0) + 1
    times.sort()
    print(f"answers: {answers}")
    if times:
        print(f"head to answer: median {times[len(times) // 2] * 1000:.1f} ms, slowest {times[-1] * 1000:.1f} ms")
    for second in range(10):
        time.sleep(1)
        still = 0
        for s in sockets:
            try:
                s.send(b"x")
                still += 1
            except OSError:
                pass
    print(f"connections that still took a byte after 10 s of trickling: {still} of {len(sockets)}")
    for s in sockets:
        s.close()
elif what == "big":
    import threading
    head = lead(sys.argv[5]) + f"POST http://{host}/upload HTTP/1.1\r\nHost: {host}\r\nContent-Length: {8 * 1024 * 1024 - 1}\r\n\r\n".encode()
    results = []
    lock = threading.Lock()
    def post():
        sent, answer, begun = 0, "", time.monotonic()
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=20)
            s.sendall(head)
            block = b"x" * (1 << 16)
            try:
                while sent < 8 * 1024 * 1024 - 1:
                    piece = block[: min(len(block), 8 * 1024 * 1024 - 1 - sent)]
                    s.sendall(piece)
                    sent += len(piece)
            except OSError:
                pass
            try:
                answer = status_of(s)
            except OSError as e:
                answer = f"connection ended ({e.__class__.__name__})"
            s.close()
        except OSError as e:
            answer = f"failed ({e.__class__.__name__})"
        with lock:
            results.append((answer, sent, time.monotonic() - begun))
    threads = [threading.Thread(target=post) for _ in range(80)]
    for t in threads:
        t.start()
    # While the bodies are sent: an authorised body of 1 MiB, which needs room among those held.
    time.sleep(0.5)
    try:
        t = tunnel()
        t.settimeout(20)
        t.sendall(f"POST /upload HTTP/1.1\r\nHost: {host}\r\nContent-Length: {1 << 20}\r\nConnection: close\r\n\r\n".encode() + b"u" * (1 << 20))
        print(f"authorised POST of 1 MiB meanwhile: {status_of(t)}")
        t.close()
    except OSError as e:
        print(f"authorised POST of 1 MiB meanwhile: failed ({e})")
    for t in threads:
        t.join()
    answers = {}
    for answer, _, _ in results:
        answers[answer] = answers.get(answer, 0) + 1
    print(f"answers: {answers}")
    print(f"body bytes sent (into the socket buffers) before the proxy closed: at most {max(r[1] for r in results) >> 10} KiB of 8 MiB; slowest answer {max(r[2] for r in results) * 1000:.0f} ms")
PY
}

# Runs one part: the peer's own lines, then the figures.
part() {
  local name=$1 base_rss base_fds flag=$work/sampling samples=$work/samples-$1 peak_rss peak_fds start back=
  shift
  base_rss=$(rss_kib)
  base_fds=$(fds)
  : >"$samples"
  touch "$flag"
  sample "$samples" "$flag" &
  local sampler=$!
  echo "== $name"
  peer "$@" "$port" "$main_host" "$authorization" "${extra[@]}" | sed 's/^/  /'
  rm -f "$flag"
  wait "$sampler"
  peak_rss=$(awk 'BEGIN { m = 0 } $1 > m { m = $1 } END { print m }' "$samples")
  peak_fds=$(awk 'BEGIN { m = 0 } $2 > m { m = $2 } END { print m }' "$samples")
  start=$(now)
  for _ in $(seq 100); do
    if [ "$(fds)" -le "$base_fds" ]; then back=$(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.1f s", b - a }'); break; fi
    sleep 0.1
  done
  echo "  memory: before $((base_rss / 1024)) MiB, peak during +$(((peak_rss - base_rss) / 1024)) MiB ($((peak_rss - base_rss)) KiB), after $(( $(rss_kib) / 1024 )) MiB"
  echo "  descriptors: before $base_fds, peak during $peak_fds, after $(fds); back to the baseline: ${back:-not within 10 s}"
}

# (d) and (i): a client of its own under a limit of 1,024 open files, flooded while it starts with $3
# connections of the kind $2 ("idle": nothing sent; "broken": the head X\n\r\n).
flood_part() {
  local title=$1 kind=$2 count=$3 page loaded
  start_client "flood-$kind" prlimit --nofile=1024:1024 env WRENHOLM_REPORT_LOAD=1
  flood_pid=$client_pid
  flood_home=$home
  second=("${home_env[@]}" "$client")
  echo "== $title"
  echo "  client pid $flood_pid, proxy on 127.0.0.1:$port, open files allowed: $(awk '/Max open files/ { print $4 "/" $5 }' "/proc/$flood_pid/limits")"
  flag=$work/sampling-flood
  : >"$work/samples-flood"
  touch "$flag"
  sample_fds() { while [ -e "$flag" ]; do ls "/proc/$flood_pid/fd" 2>/dev/null | wc -l >>"$work/samples-flood"; sleep 0.1; done; }
  sample_fds &
  fd_sampler=$!
  peer flood "$port" "$main_host" "$authorization" "$kind" "$count" "${second[@]}" | sed 's/^/  /'
  rm -f "$flag"
  wait "$fd_sampler"
  echo "  descriptors of the client: peak $(sort -n "$work/samples-flood" | tail -n 1) during the flood, $(ls "/proc/$flood_pid/fd" | wc -l) after"
  for page in pet-widget.html native/picker.html; do
    loaded=
    for _ in $(seq 600); do
      if grep -q "^load-finished [^ ]*/$page" "$flood_home/stdout"; then loaded=loaded; break; fi
      sleep 0.1
    done
    echo "  $page: ${loaded:-no load-finished within 60 s after the flood}; load-failed lines: $(grep -c "^load-failed [^ ]*/$page" "$flood_home/stdout" || true)"
  done
  echo "  \"SyntaxError\" lines: $(cat "$flood_home/stdout" "$flood_home/stderr" | grep -c SyntaxError || true); \"Too many open files\" lines: $(cat "$flood_home/stdout" "$flood_home/stderr" | grep -c 'Too many open files' || true)"
  stop_process "$flood_pid"
  client_pid=
}

# The CPU time (clock ticks) of each thread of the client, one "tid ticks" a line.
thread_ticks() {
  local task stat
  for task in /proc/"$client_pid"/task/*; do
    stat=$(cat "$task/stat" 2>/dev/null) || continue
    stat=${stat##*) }
    awk -v tid="${task##*/}" '{ print tid, $12 + $13 }' <<<"$stat"
  done
}

# Whether the part of that letter is to run.
wanted() { [[ $parts == *"$1"* ]]; }

if wanted d; then flood_part "(d) 3,000 idle connections without the password while a client under prlimit --nofile=1024:1024 starts" idle 3000; fi
if wanted i; then flood_part "(i) 300 heads X\\n\\r\\n while a client under prlimit --nofile=1024:1024 starts" broken 300; fi

if [[ $parts == *[abcefghj]* ]]; then
  start_client client
  sleep 10
  echo "client pid $client_pid, proxy on 127.0.0.1:$port, soft limit in the client: $(awk '/Max open files/ { print $4 }' "/proc/$client_pid/limits")"
fi

if wanted a; then
  extra=(length); part "(a) 1 GiB POST, length given" post
  extra=(chunked); part "(a) 1 GiB POST, chunked" post
fi
if wanted b; then extra=(); part "(b) 1,000 connections opened and closed" churn; fi
if wanted c; then extra=(); part "(c) 1,000 idle connections held 30 s" idle; fi
if wanted e; then extra=(none); part "(e) 1,000 POSTs without the password, trickled" trickle; fi
if wanted f; then extra=(none); part "(f) 80 POSTs of 8 MiB - 1 without the password at once" big; fi
if wanted g; then
  extra=(empty-lines); part "(g) 1,000 POSTs without the password after two empty lines, trickled" trickle
  extra=(empty-lines); part "(g) 80 POSTs of 8 MiB - 1 without the password after two empty lines at once" big
fi
if wanted h; then extra=(); part "(h) 1,100 heads X\\n\\r\\n held 15 s" broken; fi
if wanted j; then
  thread_ticks >"$work/ticks-before"
  drip_begun=$(now)
  extra=(); part "(j) 400 heads of 60,000 bytes dripped a byte at a time for 20 s" drip
  thread_ticks | awk -v hz="$(getconf CLK_TCK)" -v took="$(awk -v a="$drip_begun" -v b="$(now)" 'BEGIN { print b - a }')" '
    NR == FNR { before[$1] = $2; next }
    { spent = $2 - before[$1]; if (spent > most) { most = spent; tid = $1 } }
    END { printf "  busiest thread of the client (%s): %.1f s of CPU in the %.1f s of the part\n", tid, most / hz, took }' "$work/ticks-before" -
fi
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

#!/usr/bin/env bash
# Runs one command inside a fresh private world and exits with its status.
#
#   tests/rig/world.sh CMD [ARGS...]
#
# The world: its own network namespace (loopback only, the ecosystem's names
# resolve to 127.0.0.1 through a private hosts file), its own mount namespace
# (hosts file, CA bundle and X socket folder bind-mounted privately), a test CA
# trusted system-wide inside the world, an X server with a window manager, a
# session bus with an unlocked keyring, and the fake ecosystem server on
# :443 (TLS), :8443 (TLS) and :80 (plain http).
#
# Settings read from the environment (ctest passes them in from the build):
#   RIG_PANEL_ORIGIN  https origin of the panel host (https://panel.tavro.example)
#   RIG_SECOND_HOST   the second host (play.tavro.example)
#   RIG_DOMAIN        the ecosystem domain (tavro.example)
#   RIG_CERT_CACHE    folder in which the test CA is generated once and reused
#                     (default: a fresh CA per world)
#   RIG_BASE          folder under which the world's scratch folder is made
#                     (default: $TMPDIR or /tmp)
#   RIG_KEEP=1        keep the scratch folder even when CMD succeeds
#   RIG_PYTHON        python interpreter for the server (default: python3)
set -uo pipefail

rig_src=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
self="$rig_src/world.sh"

die() { echo "world.sh: $*" >&2; exit 1; }

# ---------------------------------------------------------------- stage 0 ---
# Outside: make the namespaces and re-enter this script inside them.
if [ "${1:-}" != "--inside-ns" ] && [ "${1:-}" != "--inside-session" ]; then
  [ $# -ge 1 ] || die "usage: world.sh CMD [ARGS...]"
  ns_args=(--net --mount --fork)
  [ "$(id -u)" -eq 0 ] || ns_args+=(--user --map-root-user)
  command -v unshare >/dev/null || die "unshare not found (package util-linux)"
  # Probe first, so that a namespace that cannot be made is told apart from the
  # command's own failure.
  if ! probe_err=$(unshare "${ns_args[@]}" true 2>&1); then
    die "cannot create the private namespaces (unshare ${ns_args[*]}): ${probe_err:-unknown error}"
  fi
  exec unshare "${ns_args[@]}" -- "$self" --inside-ns "$@"
fi

# ---------------------------------------------------------------- stage 1 ---
# Inside the namespaces: network, names, trust, scratch folder; then a session bus.
if [ "$1" = "--inside-ns" ]; then
  shift
  panel_origin=${RIG_PANEL_ORIGIN:-https://panel.tavro.example}
  panel_host=${panel_origin#https://}
  panel_host=${panel_host%%/*}
  panel_host=${panel_host%%:*}
  second_host=${RIG_SECOND_HOST:-play.tavro.example}
  domain=${RIG_DOMAIN:-tavro.example}
  export RIG_PANEL_ORIGIN=$panel_origin RIG_PANEL_HOST=$panel_host
  export RIG_SECOND_HOST=$second_host RIG_DOMAIN=$domain

  ip link set lo up || die "cannot bring up lo"
  # A second loopback address: glibc's address-configuration check ignores
  # 127.0.0.1 alone, and GLib's IPv4-only lookups then fail.
  ip addr add 127.0.0.2/8 dev lo || die "cannot add 127.0.0.2 to lo"

  base=${RIG_BASE:-${TMPDIR:-/tmp}}
  mkdir -p "$base" || die "cannot make $base"
  RIG_DIR=$(mktemp -d "$base/rig.XXXXXX") || die "cannot make a scratch folder under $base"
  export RIG_DIR
  mkdir -p "$RIG_DIR/etc" "$RIG_DIR/home" "$RIG_DIR/tmp" "$RIG_DIR/signin" "$RIG_DIR/run" "$RIG_DIR/fakebin"
  chmod 700 "$RIG_DIR/run" "$RIG_DIR/signin"

  names=("$panel_host" "$second_host" "a.$domain" "deep.sub.$domain" "$domain" "evil$domain"
         "other.example" "localhost")
  # Unique, in order (the panel host may equal another name when set otherwise).
  declare -A seen=()
  uniq_names=()
  for n in "${names[@]}"; do
    [ -n "${seen[$n]:-}" ] && continue
    seen[$n]=1
    uniq_names+=("$n")
  done
  {
    for n in "${uniq_names[@]}"; do printf '127.0.0.1\t%s\n' "$n"; done
  } >"$RIG_DIR/etc/hosts"
  printf '%s\n' "${uniq_names[@]}" >"$RIG_DIR/etc/names"
  mount --bind "$RIG_DIR/etc/hosts" /etc/hosts || die "cannot bind-mount the hosts file"

  # Test CA and one server certificate for every name (cached when asked).
  make_certs() {  # $1: folder
    local d=$1 san="" n
    for n in "${uniq_names[@]}"; do san+="DNS:$n,"; done
    san+="IP:127.0.0.1"
    mkdir -p "$d"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
      -keyout "$d/ca.key" -out "$d/ca.pem" -days 3650 -subj "/CN=Marble Cove rig test CA" \
      -addext "basicConstraints=critical,CA:TRUE" \
      -addext "keyUsage=critical,keyCertSign,cRLSign" \
      -addext "subjectKeyIdentifier=hash" 2>/dev/null || return 1
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
      -keyout "$d/server.key" -out "$d/server.csr" -subj "/CN=$panel_host" 2>/dev/null || return 1
    printf '%s\n' "basicConstraints=critical,CA:FALSE" \
      "keyUsage=critical,digitalSignature,keyEncipherment" \
      "extendedKeyUsage=serverAuth" "subjectAltName=$san" \
      "authorityKeyIdentifier=keyid" "subjectKeyIdentifier=hash" >"$d/server.ext"
    openssl x509 -req -in "$d/server.csr" -CA "$d/ca.pem" -CAkey "$d/ca.key" -CAcreateserial \
      -days 825 -out "$d/server.pem" -extfile "$d/server.ext" 2>/dev/null || return 1
    cat "$d/server.pem" "$d/ca.pem" >"$d/server-chain.pem"
  }
  if [ -n "${RIG_CERT_CACHE:-}" ]; then
    key=$(printf '%s\n' "${uniq_names[@]}" | sha256sum | cut -c1-12)
    cache="$RIG_CERT_CACHE/$key"
    mkdir -p "$RIG_CERT_CACHE" || die "cannot make $RIG_CERT_CACHE"
    (
      flock -w 60 9 || exit 1
      # Regenerate when missing or when the server certificate expires within a day.
      if [ ! -f "$cache/server-chain.pem" ] ||
         ! openssl x509 -checkend 86400 -noout -in "$cache/server.pem" >/dev/null 2>&1; then
        rm -rf "$cache.new" && make_certs "$cache.new" && rm -rf "$cache" && mv "$cache.new" "$cache"
      fi
    ) 9>"$RIG_CERT_CACHE/.lock" || die "cannot make the test certificates in $cache"
    certs=$cache
  else
    certs="$RIG_DIR/certs"
    make_certs "$certs" || die "cannot make the test certificates"
  fi
  mkdir -p "$RIG_DIR/certs"
  if [ "$certs" != "$RIG_DIR/certs" ]; then
    cp "$certs/ca.pem" "$certs/server.key" "$certs/server-chain.pem" "$RIG_DIR/certs/" ||
      die "cannot copy the test certificates"
  fi
  system_bundle=/etc/ssl/certs/ca-certificates.crt
  [ -f "$system_bundle" ] || die "no system CA bundle at $system_bundle (package ca-certificates)"
  cat "$system_bundle" "$RIG_DIR/certs/ca.pem" >"$RIG_DIR/certs/bundle.crt"
  mount --bind "$RIG_DIR/certs/bundle.crt" "$system_bundle" || die "cannot bind-mount the CA bundle"
  export SSL_CERT_FILE=$system_bundle RIG_CA_CERT="$RIG_DIR/certs/ca.pem"

  # A private X socket folder, so that worlds running side by side do not clash.
  mkdir -p /tmp/.X11-unix 2>/dev/null
  mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix || die "cannot mount a tmpfs over /tmp/.X11-unix"

  export HOME="$RIG_DIR/home" TMPDIR="$RIG_DIR/tmp" TAVRO_SIGNIN_DIR="$RIG_DIR/signin"
  # The runtime folder holds sockets, whose paths must stay short: a private tmpfs
  # at the usual place when it can be had, else a folder of the world.
  runtime="/run/user/$(id -u)"
  if mkdir -p "$runtime" 2>/dev/null && mount -t tmpfs -o mode=0700 tmpfs "$runtime" 2>/dev/null; then
    rmdir "$RIG_DIR/run"
    ln -s "$runtime" "$RIG_DIR/run"
  else
    runtime="$RIG_DIR/run"
  fi
  export XDG_RUNTIME_DIR="$runtime" XDG_CONFIG_HOME="$RIG_DIR/home/.config"
  export XDG_DATA_HOME="$RIG_DIR/home/.local/share" XDG_CACHE_HOME="$RIG_DIR/home/.cache"
  export RIG_SRC=$rig_src RIG_FAKEBIN="$RIG_DIR/fakebin"
  # A clean, predictable start: no desktop session, no locale or switches from outside.
  unset WAYLAND_DISPLAY XDG_SESSION_TYPE DISPLAY XAUTHORITY DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER
  unset LANGUAGE LC_ALL LC_MESSAGES WEBKIT_DISABLE_DMABUF_RENDERER WEBKIT_DISABLE_COMPOSITING_MODE
  unset GNOME_KEYRING_CONTROL SSH_AUTH_SOCK TAVRO_SHARED_SIGNIN
  export LANG=C.UTF-8
  # No accessibility bridge: the world's bus has no accessibility service to start.
  export NO_AT_BRIDGE=1

  command -v dbus-run-session >/dev/null || die "dbus-run-session not found (package dbus)"
  dbus-run-session --config-file="$rig_src/session-bus.conf" -- "$self" --inside-session "$@"
  status=$?
  if [ "$status" -eq 0 ] && [ "${RIG_KEEP:-0}" != "1" ]; then
    rm -rf "$RIG_DIR"
  else
    echo "world.sh: scratch folder kept: $RIG_DIR" >&2
  fi
  exit "$status"
fi

# ---------------------------------------------------------------- stage 2 ---
# Inside the session bus: keyring, X server, window manager, fake server, CMD.
shift  # --inside-session
pids=()
cleanup() {
  local p i
  for ((i=${#pids[@]}-1; i>=0; i--)); do
    p=${pids[$i]}
    kill "$p" 2>/dev/null
  done
  for p in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$p" 2>/dev/null
  done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

wait_for() {  # $1: bound in seconds, $2: what, then the check command
  local bound=$1 what=$2 deadline
  shift 2
  deadline=$(( $(date +%s%N) + bound * 1000000000 ))
  until "$@" >/dev/null 2>&1; do
    [ "$(date +%s%N)" -lt "$deadline" ] || die "$what not ready after ${bound}s"
    sleep 0.05
  done
}

# Keyring: unlocked with a known password (an empty one makes it want a prompt).
keyring_env=$(printf %s testpass |
  gnome-keyring-daemon --daemonize --unlock --components=secrets 2>>"$RIG_DIR/keyring.log") ||
  die "gnome-keyring-daemon did not start"
eval "$keyring_env"
keyring_env=$(gnome-keyring-daemon --start --components=secrets 2>>"$RIG_DIR/keyring.log") || die "gnome-keyring-daemon --start failed"
eval "$keyring_env"
export GNOME_KEYRING_CONTROL
keyring_pid() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null |
    awk '/uint32/ {print $2}'
}
keyring_up() { [ -n "$(keyring_pid)" ]; }
wait_for 10 "keyring" keyring_up
kp=$(keyring_pid)
[ -n "$kp" ] && pids+=("$kp")

# X server and window manager.
Xvfb :1 -screen 0 1920x1080x24 -nolisten tcp -nolock -noreset >"$RIG_DIR/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=:1
wait_for 15 "Xvfb" xdpyinfo
openbox --sm-disable >"$RIG_DIR/openbox.log" 2>&1 &
pids+=($!)
wm_up() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
wait_for 15 "openbox" wm_up

# Fake programs: each appends one JSON line with its argv to $RIG_DIR/<name>.log
# and exits with the number in $RIG_DIR/<name>.status (0 when there is none).
python=${RIG_PYTHON:-python3}
python_path=$(command -v "$python") || die "$python not found"
for name in spd-say xdg-open; do
  cat >"$RIG_FAKEBIN/$name" <<EOF
#!$python_path
import json, os, sys, time
rig = $(printf '%s' "$RIG_DIR" | "$python" -c 'import json,sys; print(json.dumps(sys.stdin.read()))')
with open(os.path.join(rig, "$name.log"), "a", encoding="utf-8") as f:
    f.write(json.dumps({"argv": ["$name"] + sys.argv[1:], "time": time.time()}) + "\n")
try:
    with open(os.path.join(rig, "$name.status"), encoding="utf-8") as f:
        sys.exit(int(f.read().strip() or 0))
except FileNotFoundError:
    sys.exit(0)
EOF
  chmod +x "$RIG_FAKEBIN/$name"
done

# The fake ecosystem server.
[ -f "$RIG_DIR/routes.json" ] || echo '[]' >"$RIG_DIR/routes.json"
"$python" "$rig_src/server.py" >"$RIG_DIR/server.log" 2>&1 &
pids+=($!)
wait_for 15 "the fake server" test -f "$RIG_DIR/server.ready"

"$@"
exit $?

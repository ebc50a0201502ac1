#!/usr/bin/env bash
# A local LAVA lab in one command, for `pcon lava --submit` (see docs/lava.md):
#   scripts/lab.sh up       install what is missing, start the lab, print "url=URL token-file=PATH" last
#   scripts/lab.sh status   the lab's processes, alive or not, and whether the server answers
#   scripts/lab.sh down     stop every process `up` started, by the ids it recorded, and PostgreSQL
# No systemd: PostgreSQL, the server (gunicorn), the scheduler, the publisher, one worker with two
# QEMU devices, and an HTTP server for the jobs' files, each on 127.0.0.1 only. `up` is idempotent:
# what runs already is left running.
#
# LAB_DIR (default build/lab) holds the recorded process ids, the logs, the tokens (readable by
# their owner only) and the jobs' files (LAB_DIR/files, served at the files URL `up` prints).
# LAB_PORT (default 8710) is the server's port; LAB_PORT+1 serves the files, LAB_PORT+2 and +3
# are the publisher's event and websocket ports.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
lab="${LAB_DIR:-$root/build/lab}"
port="${LAB_PORT:-8710}"
files_port=$((port + 1))
event_port=$((port + 2))
ws_port=$((port + 3))
url="http://127.0.0.1:$port"
worker=pcon-lab
# Two devices: the scheduler wakes on events, but a device freed as a job ends is seen only at its
# next 20-second round, so jobs sent together run side by side instead of one after the other.
devices=(pcon-qemu-01 pcon-qemu-02)
# And a device as a lab registers a stock one: its dictionary only extends the device type's
# template (e2e/lava/qemu-stock.jinja2); tagged, so that only jobs that ask for it go there.
stock_device=pcon-qemu-stock
stock_tag=pcon-stock
user=pcon
# The LAVA modules are Debian's, for Debian's interpreter: another python3 may come first on PATH.
py=/usr/bin/python3
manage=(/usr/bin/lava-server manage)

say() { echo "lab: $*" >&2; }
die() { say "$*"; exit 1; }

# The server's settings, for every process of it: events on, published on 127.0.0.1 only.
export LAVA_YAML_SETTINGS_EVENT_NOTIFICATION=true
export LAVA_SETTINGS_EVENT_SOCKET="tcp://127.0.0.1:$event_port"
export LAVA_SETTINGS_INTERNAL_EVENT_SOCKET="ipc://$lab/run/lava.events"

pg_cluster() { pg_lsclusters --no-header 2>/dev/null | awk 'NR == 1 { print $1, $2 }'; }

# Whether the process runs: an ended one that its new parent has not reaped yet (a zombie) does not.
running() { [ -r "/proc/$1/stat" ] && [ "$(sed 's/.*) //' "/proc/$1/stat" | cut -d' ' -f1)" != Z ]; }
alive() { [ -f "$lab/pids/$1" ] && running "$(cat "$lab/pids/$1")"; }

# Starts a process in a session of its own, its id recorded (the id is also its process group's,
# so that `down` ends whatever it started with it).
start() {
  local name="$1"
  shift
  if alive "$name"; then return 0; fi
  setsid "$@" >>"$lab/logs/$name.log" 2>&1 </dev/null &
  echo $! >"$lab/pids/$name"
}

# Stops the named processes and their groups, side by side: SIGTERM, then SIGKILL to what still
# runs after ten seconds.
stop() {
  local name pid signal left
  local -A pids=()
  for name in "$@"; do
    [ -f "$lab/pids/$name" ] && pids[$name]="$(cat "$lab/pids/$name")"
  done
  for signal in TERM KILL; do
    for name in "${!pids[@]}"; do
      pid="${pids[$name]}"
      running "$pid" && { kill "-$signal" -- "-$pid" 2>/dev/null || kill "-$signal" "$pid" 2>/dev/null || true; }
    done
    for _ in $(seq 100); do
      left=0
      for pid in "${pids[@]}"; do running "$pid" && left=1; done
      [ $left -eq 0 ] && break
      sleep 0.1
    done
    [ $left -eq 0 ] && break
  done
  for name in "${!pids[@]}"; do
    if running "${pids[$name]}"; then
      say "$name (${pids[$name]}) did not stop"
      stopped_all=1
    else
      say "stopped $name (${pids[$name]})"
      rm -f "$lab/pids/$name"
    fi
  done
}

wait_for() {  # what, seconds, command...
  local what="$1" seconds="$2"
  shift 2
  for _ in $(seq $((seconds * 5))); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.2
  done
  die "$what did not come up within $seconds s (logs in $lab/logs)"
}

install_packages() {
  local missing=() package
  for package in postgresql lava-server lava-dispatcher lavacli qemu-system-x86 u-boot-qemu curl; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  say "installing ${missing[*]}"
  $sudo apt-get update -qq
  # lava-server's configuration creates its database: PostgreSQL must run by then.
  $sudo apt-get install -y -qq --no-install-recommends --no-upgrade postgresql >/dev/null
  start_postgres
  $sudo apt-get install -y -qq --no-install-recommends --no-upgrade "${missing[@]}" >/dev/null
}

start_postgres() {
  local cluster
  cluster="$(pg_cluster)"
  [ -n "$cluster" ] || die "no PostgreSQL cluster (pg_lsclusters lists none)"
  # shellcheck disable=SC2086
  if ! pg_ctlcluster $cluster status >/dev/null 2>&1; then
    # shellcheck disable=SC2086
    pg_ctlcluster $cluster start -o "-c listen_addresses=127.0.0.1"
  fi
  local data
  # shellcheck disable=SC2086
  data="$(pg_lsclusters --no-header | awk 'NR == 1 { print $6 }')"
  head -1 "$data/postmaster.pid" >"$lab/pids/postgresql"
}

# The lab's registrations, idempotent; run by `lava-server manage shell` with the names in LAB_*.
register='
import os, secrets
from django.contrib.auth.models import User
from linaro_django_xmlrpc.models import AuthToken
from lava_scheduler_app.models import Device, DeviceType, Tag, Worker
env = os.environ
user, made = User.objects.get_or_create(username=env["LAB_USER"])
if made:
    user.set_password(secrets.token_urlsafe(24))
    user.save()
worker, _ = Worker.objects.get_or_create(hostname=env["LAB_WORKER"], defaults={"health": Worker.HEALTH_ACTIVE})
qemu, _ = DeviceType.objects.get_or_create(name="qemu")
for name in env["LAB_DEVICES"].split() + [env["LAB_STOCK_DEVICE"]]:
    device, _ = Device.objects.get_or_create(hostname=name, defaults={"device_type": qemu, "worker_host": worker, "state": Device.STATE_IDLE})
    device.health = Device.HEALTH_GOOD
    device.save()
    if name == env["LAB_STOCK_DEVICE"]:
        device.tags.add(Tag.objects.get_or_create(name=env["LAB_STOCK_TAG"])[0])
with open(env["LAB_WORKER_TOKEN"], "w") as out:
    out.write(worker.token)
if not os.path.exists(env["LAB_TOKEN"]) or os.path.getsize(env["LAB_TOKEN"]) == 0:
    with open(env["LAB_TOKEN"], "w") as out:
        out.write(AuthToken.objects.create(user=user, description="scripts/lab.sh").secret)
'

as_postgres() { (cd / && su postgres -s /bin/sh -c "psql -q -v ON_ERROR_STOP=1 -At $*"); }

up() {
  mkdir -p "$lab/pids" "$lab/logs" "$lab/run" "$lab/files" "$lab/worker"
  chmod 700 "$lab/pids" "$lab/worker"
  install_packages
  start_postgres
  # A half-configured lava-server (its database was not there) is configured now.
  if ! dpkg-query -W -f='${Status}' lava-server | grep -q "install ok installed"; then
    dpkg --configure -a >/dev/null
  fi
  # The package's configuration makes a role `devel` with the password `devel` (and its
  # database): a known password on a database server, removed.
  as_postgres "-c 'DROP DATABASE IF EXISTS devel' -c 'DROP ROLE IF EXISTS devel'"
  chown lavaserver: "$lab/logs" "$lab/run"

  start server /usr/bin/gunicorn3 lava_server.wsgi --bind "127.0.0.1:$port" --workers 2 --worker-class eventlet \
    -u lavaserver -g lavaserver --log-file "$lab/logs/gunicorn.log" --log-level info
  start publisher "${manage[@]}" lava-publisher --host 127.0.0.1 --port "$ws_port" --log-file "$lab/logs/lava-publisher.log"
  start scheduler "${manage[@]}" lava-scheduler --event-url "tcp://127.0.0.1:$event_port" --log-file "$lab/logs/lava-scheduler.log"

  # The user whose token submits, the worker, the device type and the devices: in one Django
  # shell (each `lava-server manage` command costs seconds of start-up). The tokens go into files
  # only their owner reads.
  umask 077
  LAB_USER="$user" LAB_WORKER="$worker" LAB_DEVICES="${devices[*]}" LAB_STOCK_DEVICE="$stock_device" \
    LAB_STOCK_TAG="$stock_tag" LAB_TOKEN="$lab/token" LAB_WORKER_TOKEN="$lab/worker-token" \
    "${manage[@]}" shell -c "$register" >>"$lab/logs/register.log" 2>&1 || die "registering the lab failed: $lab/logs/register.log"
  umask 022
  [ -s "$lab/token" ] && [ -s "$lab/worker-token" ] || die "no token written: $lab/logs/register.log"
  # A server job and a hand-run `lava-run --job-id N` would share a scratch folder without it.
  mkdir -p "/etc/lava-server/dispatcher.d/$worker"
  printf 'prefix: %s-\n' "$worker" >"/etc/lava-server/dispatcher.d/$worker/dispatcher.yaml"
  local device
  for device in "${devices[@]}"; do
    install -m 644 "$root/e2e/lava/qemu-uboot-x86_64.yaml" "/etc/lava-server/dispatcher-config/devices/$device.jinja2"
  done
  install -m 644 "$root/e2e/lava/qemu-stock.jinja2" "/etc/lava-server/dispatcher-config/devices/$stock_device.jinja2"
  wait_for "the server" 60 curl -fsS "$url/api/v0.2/system/version/"

  start worker /usr/bin/lava-worker --name "$worker" --url "$url/" --ws-url "http://127.0.0.1:$ws_port/ws/" \
    --token-file "$lab/worker-token" --worker-dir "$lab/worker" --ping-interval 2 --log-file "$lab/logs/lava-worker.log" \
    --level INFO
  start files "$py" -m http.server --bind 127.0.0.1 --directory "$lab/files" "$files_port"
  wait_for "the worker" 60 sh -c "curl -fsS '$url/api/v0.2/workers/$worker/' | grep -q '\"state\": *\"Online\"'"
  wait_for "the file server" 20 curl -fsS "http://127.0.0.1:$files_port/"
  say "up: server $url, worker $worker with devices ${devices[*]} and $stock_device (qemu, tagged $stock_tag), files $lab/files at http://127.0.0.1:$files_port"
  echo "files=$lab/files files-url=http://127.0.0.1:$files_port stock-tag=$stock_tag"
  echo "url=$url token-file=$lab/token"
}

status() {
  local name state=0
  for name in postgresql server publisher scheduler worker files; do
    if alive "$name"; then echo "$name: running ($(cat "$lab/pids/$name"))"; else echo "$name: not running"; state=1; fi
  done
  if curl -fsS "$url/api/v0.2/system/version/" >/dev/null 2>&1; then echo "server: answers at $url"; else echo "server: no answer at $url"; state=1; fi
  return $state
}

down() {
  local name cluster
  stop files worker scheduler publisher server
  if [ -f "$lab/pids/postgresql" ]; then
    cluster="$(pg_cluster)"
    # shellcheck disable=SC2086
    [ -z "$cluster" ] || pg_ctlcluster $cluster stop -m fast >/dev/null 2>&1 || true
    stop postgresql
  fi
  [ "${stopped_all:-0}" -eq 0 ] || die "down: not every process stopped"
  say "down"
}

case "${1:-}" in
  up) up ;;
  down) down ;;
  status) status ;;
  *) echo "usage: scripts/lab.sh up|down|status" >&2; exit 2 ;;
esac

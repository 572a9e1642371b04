#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with its own unlocked
# gnome-keyring, so credential-store tests talk to a real Secret Service
# without touching the user's own keyring. The scratch folder of the keyring
# is removed when the command ends, however it ends.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 command [args...]" >&2; exit 2; }

scratch=$(mktemp -d)
# No exec below: the shell must outlive the command for this trap to run.
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir -p "$scratch/data" "$scratch/runtime" "$scratch/config"
chmod 700 "$scratch/runtime"
export XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/runtime" XDG_CONFIG_HOME="$scratch/config"

export KEYRING_SCRATCH="$scratch"
rc=0
dbus-run-session -- bash -c '
  set -u
  printf pw | gnome-keyring-daemon --foreground --unlock --components=secrets >"$KEYRING_SCRATCH/keyring.log" 2>&1 &
  keyring=$!
  for _ in $(seq 1 100); do
    if gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
         -m org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true; then
      break
    fi
    sleep 0.1
  done
  gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets | grep -q true ||
    { echo "gnome-keyring did not come up:" >&2; cat "$KEYRING_SCRATCH/keyring.log" >&2; kill "$keyring" 2>/dev/null; exit 1; }
  "$@"
  rc=$?
  # Wait for the daemon to go, so that nothing writes into the folder while it is removed.
  kill "$keyring" 2>/dev/null
  wait "$keyring" 2>/dev/null
  exit $rc
' bash "$@" || rc=$?
exit "$rc"

#!/usr/bin/env bash
# Installs what is missing, builds the configurator in build/ and starts it.
#   scripts/run.sh           start on the current display
#   scripts/run.sh --xvfb    start inside a virtual X server (no display needed)
# ZR7V_BUILD_DIR names another build folder than build/.
#
# When no ZR7V is plugged in, the configurator talks to the simulated device: its
# libusb stand-in is put first on the library path and its memories are kept in
# build/sim-device.state between runs.
set -euo pipefail
cd "$(dirname "$0")/.."

use_xvfb=0
for arg in "$@"; do
  case "$arg" in
    --xvfb) use_xvfb=1 ;;
    -h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "usage: $0 [--xvfb]" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh

build=${ZR7V_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The program, the simulated device and the sample firmware file; the tests are scripts/test.sh's business.
cmake --build "$build" -j"$(nproc)" --target zr7v-configurator zr7v_libusb_sim zr7v_sample_nff
build=$(cd "$build" && pwd)

program="$build/src/app/zr7v-configurator"
if [ ! -x "$program" ]; then
  echo "run.sh: $program was not built" >&2
  exit 1
fi

# A real ZR7V announces vendor 1000 and product 6666 under /sys.
real_device_attached() {
  local dev
  for dev in /sys/bus/usb/devices/*; do
    [ -r "$dev/idVendor" ] && [ -r "$dev/idProduct" ] || continue
    if [ "$(cat "$dev/idVendor")" = "1000" ] && [ "$(cat "$dev/idProduct")" = "6666" ]; then
      return 0
    fi
  done
  return 1
}

if real_device_attached; then
  echo "run.sh: ZR7V found on the USB bus; using the system's libusb." >&2
else
  sim_dir="$build/sim/libusb"
  if [ ! -e "$sim_dir/libusb-0.1.so.4" ]; then
    echo "run.sh: no ZR7V attached and the simulator ($sim_dir) was not built" >&2
    exit 1
  fi
  export LD_LIBRARY_PATH="$sim_dir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
  export ZR7V_SIM_STATE="$build/sim-device.state"
  echo "run.sh: no ZR7V attached; using the simulated device (state in $ZR7V_SIM_STATE)." >&2
fi

if [ "$use_xvfb" -eq 1 ]; then
  exec xvfb-run -a "$program"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display found (DISPLAY and WAYLAND_DISPLAY are unset); try $0 --xvfb" >&2
fi
exec "$program"

# Shared by the set-up scripts: installs what is missing with apt-get, quietly and only once.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Installs the Debian packages that are not installed yet; runs apt-get update first, once.
ensure_packages() {
  local missing=()
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  # Another apt-get (a second checkout's script) may hold the lock: wait for it instead of failing.
  $sudo apt-get -o DPkg::Lock::Timeout=1200 update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=1200 install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
}

NATIVE_PACKAGES=(cmake ninja-build g++ libgtest-dev nlohmann-json3-dev python3 python3-websockets python3-jsonschema curl nginx-light
                 libcurl4-openssl-dev libssl-dev openssl clang-format prometheus)
# The browser test of the web chat example: Debian's Chromium (no browser download), nginx (above) and Node with
# the npm package playwright-core in a project-local folder (.node/, ignored by git).
BROWSER_PACKAGES=(chromium)
PLAYWRIGHT_CORE_VERSION=1.66.0
ensure_browser_test() {
  ensure_packages "${BROWSER_PACKAGES[@]}"
  command -v node >/dev/null || ensure_packages nodejs
  command -v npm >/dev/null || ensure_packages npm
  local installed="$ROOT/.node/node_modules/playwright-core/package.json"
  if ! grep -q "\"version\": \"$PLAYWRIGHT_CORE_VERSION\"" "$installed" 2>/dev/null; then
    PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm install --no-save --no-audit --no-fund --prefix "$ROOT/.node" \
      "playwright-core@$PLAYWRIGHT_CORE_VERSION" >/dev/null
  fi
}

# The 32-bit Linux build and its emulator (also the emulator of 32-bit Wine on machines that refuse 32-bit code),
# with the i386 copies of the update checker's libraries (they need the i386 architecture: ensure_i386_arch).
LINUX32_PACKAGES=(g++-multilib googletest qemu-user-static file iproute2 libcurl4-openssl-dev:i386 libssl-dev:i386)
WINDOWS_PACKAGES=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix mingw-w64-i686-dev mingw-w64-x86-64-dev
                  wine wine64 fonts-wine xvfb xauth)

# The 32-bit Wine (wine32:i386) needs the i386 architecture; it is installed as the product's own runtime.
ensure_i386_arch() {
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo dpkg --add-architecture i386
    $sudo apt-get -o DPkg::Lock::Timeout=1200 update -qq
  fi
}

ensure_wine32() {
  ensure_i386_arch
  ensure_packages wine32:i386
}

# True when this machine can execute 32-bit x86 code itself (some virtual machines cannot, and then 32-bit Wine runs
# only under emulation: scripts/test-i686-emulated). A system-wide qemu registration is emulation, not execution.
can_run_32bit() {
  local entry
  for entry in /proc/sys/fs/binfmt_misc/qemu-i386 /proc/sys/fs/binfmt_misc/qemu-i386-static; do
    [ -f "$entry" ] && grep -qx enabled "$entry" && return 1
  done
  [ -x /usr/lib/wine/wine ] && /usr/lib/wine/wine --version >/dev/null 2>&1
}

# Starts a virtual X screen (Xvfb, with an xauth cookie) on a free display number for the Windows programs under
# Wine, whose windows need one, unless DISPLAY is already set; exports DISPLAY and XAUTHORITY and stops the server
# when the calling script exits. CI machines have no display of their own.
start_virtual_screen() {
  [ -n "${DISPLAY:-}" ] && return 0
  local folder number
  folder="$(mktemp -d /tmp/murmurel-xvfb.XXXXXX)"
  for number in $(seq 20 199); do
    [ -e "/tmp/.X${number}-lock" ] || [ -e "/tmp/.X11-unix/X${number}" ] && continue
    xauth -f "$folder/Xauthority" add ":$number" . "$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')" 2>/dev/null
    Xvfb ":$number" -screen 0 1280x800x24 -nolisten tcp -auth "$folder/Xauthority" >/dev/null 2>&1 &
    local pid=$!
    for _ in $(seq 100); do
      [ -e "/tmp/.X11-unix/X${number}" ] && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    if kill -0 "$pid" 2>/dev/null && [ -e "/tmp/.X11-unix/X${number}" ]; then
      export DISPLAY=":$number" XAUTHORITY="$folder/Xauthority"
      # shellcheck disable=SC2064
      trap "kill $pid 2>/dev/null || true; rm -rf '$folder'" EXIT
      echo "== virtual screen $DISPLAY (Xvfb)"
      return 0
    fi
    kill "$pid" 2>/dev/null || true  # the number was taken meanwhile: try the next one
  done
  echo "no free X display number" >&2
  return 1
}

configure_and_build() {
  local preset="$1"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
}

# ---- Running a build's tests in slots --------------------------------------------------------------------------
# run_tests BUILD-DIR JOBS [WINE-PREFIX-TEMPLATE [CTEST-ARGUMENTS...]]: ctest in the build folder, JOBS tests at a
# time, each in a slot of its own (scripts/test-slot; in the Windows lanes each slot gets a copy of the Wine prefix
# template); where slots cannot be made (no root), one test at a time.
run_tests() {
  local dir="$1" jobs="$2" template="${3:-}" slots status=0
  shift 2
  [ $# -gt 0 ] && shift
  slots="$(mktemp -d "${TMPDIR:-/tmp}/murmurel-slots.XXXXXX")"
  if scripts/test-slot open "$slots" "$jobs"; then
    if [ -z "$template" ] || scripts/test-slot wine "$slots" "$template"; then
      MURMUREL_TEST_SLOTS="$slots" ctest --test-dir "$dir" --output-on-failure -j "$jobs" \
        --resource-spec-file "$slots/resources.json" "$@" || status=$?
    else
      status=1
    fi
    scripts/test-slot close "$slots"
  else
    echo "-- no test slots here: one test at a time"
    ctest --test-dir "$dir" --output-on-failure -j1 "$@" || status=$?
  fi
  rm -rf "$slots"
  return "$status"
}

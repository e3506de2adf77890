# Sourced by run.sh, demo.sh and test.sh: installs the Debian packages they need, only those
# that are missing, without prompts. Running the program needs the first list; the tests
# need both.

# Building and running quorvane and quorvane-cli.
QUORVANE_RUN_PACKAGES=(
  cmake make g++ pkg-config ccache
  qt6-base-dev qt6-qpa-plugins libgl-dev fonts-dejavu-core fonts-liberation2
  nlohmann-json3-dev libudev-dev
  # The Debian package's shared-library dependencies (dpkg-shlibdeps).
  dpkg-dev
)

# What the tests add.
QUORVANE_TEST_PACKAGES=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # The window under a virtual display, its screenshots and input.
  libx11-dev xvfb xauth x11-utils imagemagick xdotool fonts-wine
  # The peer programs the end-to-end tests run against.
  gpsbabel gpsd
  # The package and what distributions check it with: lintian, the AppStream and
  # desktop-entry validators.
  file lintian appstream desktop-file-utils
  # The Windows cross builds and Wine to run their tests (wine32 needs the i386 architecture).
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 wine32:i386
  # Their resources and packages: the icon rendered from the SVG (rsvg-convert, icotool),
  # read back by the tests (wrestool, xmllint), and the installer (makensis).
  librsvg2-bin icoutils libxml2-utils nsis
  # The fuzz targets (clang, libFuzzer) and the memcheck runs.
  clang libclang-rt-14-dev valgrind
)

QUORVANE_PACKAGES=("${QUORVANE_RUN_PACKAGES[@]}" "${QUORVANE_TEST_PACKAGES[@]}")

# The packages of one purpose: run (building and running the programs) or test (that and
# everything the tests need, the default).
quorvane_packages() {
  case "${1:-test}" in
    run) printf '%s\n' "${QUORVANE_RUN_PACKAGES[@]}" ;;
    test) printf '%s\n' "${QUORVANE_PACKAGES[@]}" ;;
    *) echo "quorvane_packages: run or test, not $1" >&2; return 2 ;;
  esac
}

quorvane_missing_packages() {  # [run|test]
  local pkg packages
  packages=$(quorvane_packages "${1:-test}") || return
  for pkg in $packages; do
    if ! dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -q '^install ok installed$'; then
      printf '%s\n' "$pkg"
    fi
  done
}

quorvane_install_packages() {  # [run|test]
  local missing list
  list=$(quorvane_missing_packages "${1:-test}") || return
  mapfile -t missing < <(printf '%s' "$list" | sed '/^$/d')
  if [ "${#missing[@]}" -eq 0 ]; then
    return 0
  fi
  echo "Installing: ${missing[*]}"
  local -a asroot=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      asroot=(sudo)
    else
      echo "These Debian packages are missing and I am not root: ${missing[*]}" >&2
      return 1
    fi
  fi
  export DEBIAN_FRONTEND=noninteractive
  if printf '%s\n' "${missing[@]}" | grep -q ':i386$' &&
    ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${asroot[@]}" dpkg --add-architecture i386
  fi
  "${asroot[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${asroot[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# Run as a program (not sourced): `--list [run|test]` prints a package list, one name a line
# (without a purpose, everything the tests need).
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  if [ "${1:-}" = "--list" ] && [ "$#" -le 2 ]; then
    quorvane_packages "${2:-test}"
  else
    echo "usage: bash scripts/deps.sh --list [run|test]   (run.sh and test.sh source this file)" >&2
    exit 2
  fi
fi

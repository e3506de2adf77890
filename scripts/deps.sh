# Sourced by run.sh and test.sh: installs the Debian packages the build and the tests need,
# only those that are missing, without prompts.

QUORVANE_PACKAGES=(
  cmake make g++ pkg-config ccache
  qt6-base-dev qt6-qpa-plugins libgl-dev libx11-dev fonts-dejavu-core
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils imagemagick
  xdotool fonts-wine
  gpsbabel gpsd
  nlohmann-json3-dev fonts-liberation2 dpkg-dev file libudev-dev
  # The Windows cross builds and Wine to run their tests (wine32 needs the i386 architecture).
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 wine32:i386
  # Their resources and packages: the icon rendered from the SVG (rsvg-convert, icotool),
  # read back by the tests (wrestool, xmllint), and the installer (makensis).
  librsvg2-bin icoutils libxml2-utils nsis
  # What distributions check a package with: lintian, the AppStream and desktop-entry validators.
  lintian appstream desktop-file-utils
  clang libclang-rt-14-dev valgrind
)

quorvane_missing_packages() {
  local pkg
  for pkg in "${QUORVANE_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -q '^install ok installed$'; then
      printf '%s\n' "$pkg"
    fi
  done
}

quorvane_install_packages() {
  local missing
  mapfile -t missing < <(quorvane_missing_packages)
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

# Run as a program (not sourced): `--list` prints the package list, one name a line.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  if [ "${1:-}" = "--list" ]; then
    printf '%s\n' "${QUORVANE_PACKAGES[@]}"
  else
    echo "usage: bash scripts/deps.sh --list   (run.sh and test.sh source this file)" >&2
    exit 2
  fi
fi

# Shared by the run and test commands: package installation and the build directories.
# shellcheck shell=bash

ONDREVO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# What building and running Ondrevo needs on Debian 12.
ONDREVO_BUILD_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-qpa-plugins libboost-url1.81-dev libpulse-dev libsoxr-dev libglib2.0-dev
  libxcb1-dev
  libpipewire-0.3-dev
  qt6-wayland libwayland-dev wayland-protocols libxcb-randr0-dev
)

# What the tests, the sanitizer and fuzz builds and their services need besides.
ONDREVO_TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  pulseaudio pulseaudio-utils sox
  pipewire pipewire-bin pipewire-pulse wireplumber
  iproute2 xvfb xauth x11-utils imagemagick desktop-file-utils appstream
  dbus-daemon at-spi2-core python3-dbus
  xdg-utils xdotool
  metacity python3-xlib
  weston sway wtype
)

# What making the Debian package and checking it need: the package tools, lintian, and the
# fresh Debian root that the package test installs it into.
ONDREVO_PACKAGE_PACKAGES=(
  dpkg-dev file lintian mmdebstrap
)

# What the benchmarks compare against and measure with.
ONDREVO_BENCH_PACKAGES=(
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-pulseaudio
  time
  libxcb1-dev
)

# Installs whichever of the given packages are missing, through sudo unless already root.
ondrevo_install() {
  local missing=()
  local package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends "${missing[@]}"
}

# Parallel jobs for builds and test runs; ONDREVO_JOBS lowers it on a shared machine.
ONDREVO_JOBS=${ONDREVO_JOBS:-$(nproc)}

# ondrevo_build <dir> <cmake options...>: configures once and builds.
ondrevo_build() {
  local dir=$1
  shift
  cmake -S "$ONDREVO_ROOT" -B "$dir" -G Ninja "$@"
  cmake --build "$dir" --parallel "$ONDREVO_JOBS"
}

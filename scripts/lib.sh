# Shared by the run and test commands: package installation and the build directories.
# shellcheck shell=bash

ONDREVO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The Debian releases whose package names these scripts know, oldest first.
ONDREVO_RELEASES=(bookworm trixie)

# ondrevo_debian_release [OS_RELEASE [DEBIAN_VERSION]]: the Debian release whose package
# names fit this system (by default /etc/os-release and /etc/debian_version). A Debian
# release is itself; Debian testing, or a distribution built on Debian (Ubuntu, Mint), takes
# the known release its own Debian base is nearest to; anything else takes the newest known.
ondrevo_debian_release() {
  local os_release=${1:-/etc/os-release} debian_version=${2:-/etc/debian_version}
  local id version_id codename base known
  read -r id version_id codename < <(
    # shellcheck disable=SC1090
    [ -r "$os_release" ] && . "$os_release"
    echo "${ID:--} ${VERSION_ID:--} ${VERSION_CODENAME:--}")
  for known in "${ONDREVO_RELEASES[@]}"; do
    [ "$codename" = "$known" ] && { echo "$known"; return; }
  done
  if [ "$id" = debian ] && [[ $version_id =~ ^[0-9]+$ ]]; then
    # A Debian release number: 12 is bookworm, 13 trixie; older ones take the oldest names.
    [ "$version_id" -le 12 ] && echo bookworm || echo trixie
    return
  fi
  # The Debian base of testing ("forky/sid") or of a derivative ("trixie/sid", "12.5").
  base=$(cat "$debian_version" 2>/dev/null || true)
  base=${base%%/*}
  for known in "${ONDREVO_RELEASES[@]}"; do
    [ "$base" = "$known" ] && { echo "$known"; return; }
  done
  if [[ $base =~ ^[0-9]+ ]] && [ "${BASH_REMATCH[0]}" -le 12 ]; then
    echo bookworm
    return
  fi
  echo "${ONDREVO_RELEASES[-1]}"
}

# ondrevo_release_title RELEASE: how the release is named to a person.
ondrevo_release_title() {
  case $1 in
  bookworm) echo "Debian 12 (bookworm)" ;;
  trixie) echo "Debian 13 (trixie)" ;;
  *) echo "$1" ;;
  esac
}

# ondrevo_packages RELEASE: sets the package lists below to the names of that release.
# Only Boost.URL differs: Debian 12 has it beside its default Boost, Debian 13 as the default.
ondrevo_packages() {
  local boost_url
  case $1 in
  bookworm) boost_url=libboost-url1.81-dev ;;
  *) boost_url=libboost-url-dev ;;
  esac

  # What building and running Ondrevo needs.
  ONDREVO_BUILD_PACKAGES=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-qpa-plugins "$boost_url" libpulse-dev libsoxr-dev libglib2.0-dev
    libpipewire-0.3-dev
    libxcb1-dev
    qt6-wayland libwayland-dev wayland-protocols libxcb-randr0-dev
  )

  # What the tests, the sanitizer and fuzz builds and their services need besides. clang and
  # libclang-rt-dev are each release's default clang and its sanitizer runtimes.
  ONDREVO_TEST_PACKAGES=(
    libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-dev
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
}

ONDREVO_RELEASE=$(ondrevo_debian_release)
ondrevo_packages "$ONDREVO_RELEASE"

# The system's own name for itself, for messages.
ondrevo_system_title() {
  local name
  name=$( [ -r /etc/os-release ] && . /etc/os-release; echo "${PRETTY_NAME:-}")
  case $name in
  "Debian GNU/Linux 12"* | "Debian GNU/Linux 13"*) ondrevo_release_title "$ONDREVO_RELEASE" ;;
  "") ondrevo_release_title "$ONDREVO_RELEASE" ;;
  *) echo "$name, with the package names of $(ondrevo_release_title "$ONDREVO_RELEASE")," ;;
  esac
}

# Installs whichever of the given packages are missing, through sudo unless already root. A
# package that the release does not offer stops it with a sentence that names both.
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
  local policy
  for package in "${missing[@]}"; do
    # Read whole first: grep -q would end the pipe early, and pipefail take apt-cache's
    # SIGPIPE for a missing package.
    policy=$(apt-cache policy "$package" 2>/dev/null || true)
    if ! grep -q '^ *Candidate: [^(]' <<<"$policy"; then
      echo "Ondrevo needs the package $package, which $(ondrevo_system_title) does not offer." >&2
      return 1
    fi
  done
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends "${missing[@]}"
}

# Parallel jobs for builds and test runs; ONDREVO_JOBS lowers it on a shared machine.
ONDREVO_JOBS=${ONDREVO_JOBS:-$(nproc)}

# The sanitizer suite's environment, for scripts/test and scripts/flake-hunt alike.
ONDREVO_SANITIZER_ENV=(ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1)

# ondrevo_build <dir> <cmake options...>: configures once and builds.
ondrevo_build() {
  local dir=$1
  shift
  cmake -S "$ONDREVO_ROOT" -B "$dir" -G Ninja "$@"
  cmake --build "$dir" --parallel "$ONDREVO_JOBS"
}

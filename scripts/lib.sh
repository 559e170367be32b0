# Shared by the run and test commands: package installation and the build directories.
# shellcheck shell=bash
# The package lists and settings here are for the scripts that source this file.
# shellcheck disable=SC2034

ONDREVO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The Debian releases whose package names these scripts know, oldest first.
ONDREVO_RELEASES=(bookworm trixie)

# ondrevo_debian_release [OS_RELEASE [DEBIAN_VERSION]]: the Debian release whose package
# names fit this system (by default /etc/os-release and /etc/debian_version). A Debian
# release is itself; Debian testing, or a distribution built on Debian (Ubuntu, Mint), takes
# the known release its own Debian base is nearest to; anything else takes the newest known.
# shellcheck disable=SC2120 # the tests name other files; the scripts take the system's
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
# Only Boost.URL and Boost.JSON differ: Debian 12 has them beside its default Boost, Debian
# 13 as the default.
ondrevo_packages() {
  local boost_url boost_json
  case $1 in
  bookworm) boost_url=libboost-url1.81-dev boost_json=libboost-json1.81-dev ;;
  *) boost_url=libboost-url-dev boost_json=libboost-json-dev ;;
  esac

  # What building and running Ondrevo needs.
  ONDREVO_BUILD_PACKAGES=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-qpa-plugins "$boost_url" libpulse-dev libsoxr-dev libglib2.0-dev
    libpipewire-0.3-dev
    "$boost_json" libcurl4-openssl-dev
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
    clang-format shellcheck
  )

  # What making the Debian package and checking it need: the package tools, lintian, and the
  # fresh Debian root that the package test installs it into.
  ONDREVO_PACKAGE_PACKAGES=(
    dpkg-dev file lintian mmdebstrap
  )

  # What the benchmarks compare against and measure with.
  ONDREVO_BENCH_PACKAGES=(
    gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-pulseaudio
    gstreamer1.0-pipewire
    time
    libxcb1-dev
  )
}

# shellcheck disable=SC2119 # this system's own files
ONDREVO_RELEASE=$(ondrevo_debian_release)

# ondrevo_apt_sources [--one-line] [--from RELEASE] [--apt-dir DIR] RELEASE: this machine's
# Debian sources, with the suite names of its own release (or of --from) changed to RELEASE's:
# bookworm, bookworm-updates and bookworm-security become trixie, trixie-updates and
# trixie-security. They are read as apt reads them, from DIR (default /etc/apt): one-line
# entries in sources.list and sources.list.d/*.list, deb822 ones in sources.list.d/*.sources.
# The mirror, the components and Signed-By stay as they are (Trusted and Architectures too,
# which a local mirror may need); source-package entries, disabled ones and other
# repositories are left out. Printed as deb822, or with --one-line as sources.list lines, one
# for each suite as Debian's installer writes them. Finding no entry of that release, it
# says what it looked for and fails.
ondrevo_apt_sources() {
  local format=deb822 from=$ONDREVO_RELEASE dir=/etc/apt
  while [ $# -gt 1 ]; do
    case $1 in
    --one-line) format=one-line; shift ;;
    --from) from=$2; shift 2 ;;
    --apt-dir) dir=$2; shift 2 ;;
    *) break ;;
    esac
  done
  local release=${1:?ondrevo_apt_sources: which release?}
  local files=() file
  [ -f "$dir/sources.list" ] && files+=("$dir/sources.list")
  for file in "$dir"/sources.list.d/*.list "$dir"/sources.list.d/*.sources; do
    [ -f "$file" ] && files+=("$file")
  done
  local found
  # A file apt cannot read is no source either; one that cannot be read is named.
  for file in ${files[@]+"${files[@]}"}; do
    [ -r "$file" ] || { echo "Cannot read the apt sources in $file." >&2; return 1; }
  done
  local status=0
  found=$(awk -v from="$from" -v to="$release" -v format="$format" '
    function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t]+$/, "", s); return s }
    # A suite of the release: its name, or its name and one of Debian'"'"'s pockets.
    function moved(suite,   pocket) {
      if (suite == from) return to
      pocket = substr(suite, length(from) + 1)
      if (index(suite, from "-") == 1 && pocket ~ /^-(updates|security|backports|backports-sloppy|proposed-updates)$/)
        return to pocket
      return ""
    }
    function emit(types, uris, suites, components, signed, trusted, arch,   n, s, i, kept, u, nu, uri, k, line, opts) {
      if (!(" " types " " ~ / deb /)) return
      n = split(suites, s, /[ \t]+/)
      kept = ""
      for (i = 1; i <= n; i++) if (moved(s[i]) != "") kept = kept (kept == "" ? "" : " ") moved(s[i])
      if (kept == "" || trim(components) == "") return
      if (format == "deb822") {
        line = "Types: deb\nURIs: " uris "\nSuites: " kept "\nComponents: " components
        if (signed ~ /\n/) {
          # Continuation lines again, an empty one as ".".
          n = split(signed, s, /\n/)
          line = line "\nSigned-By:" (s[1] == "" ? "" : " " s[1])
          for (i = 2; i <= n; i++) line = line "\n " (s[i] == "" ? "." : s[i])
        } else if (signed != "") line = line "\nSigned-By: " signed
        if (trusted != "") line = line "\nTrusted: " trusted
        if (arch != "") line = line "\nArchitectures: " arch
        if (!(line in seen)) { seen[line] = 1; out = out (out == "" ? "" : "\n\n") line }
        return
      }
      if (signed ~ /\n/) { inline = 1; return }
      opts = ""
      if (arch != "") { gsub(/[ \t]+/, ",", arch); opts = opts " arch=" arch }
      if (trusted != "") opts = opts " trusted=" trusted
      if (signed != "") opts = opts " signed-by=" signed
      if (opts != "") opts = "[" substr(opts, 2) "] "
      nu = split(uris, u, /[ \t]+/)
      n = split(kept, s, / /)
      for (k = 1; k <= nu; k++) for (i = 1; i <= n; i++) {
        line = "deb " opts u[k] " " s[i] " " components
        if (!(line in seen)) { seen[line] = 1; out = out (out == "" ? "" : "\n") line }
      }
    }
    function paragraph() {
      # Only a key written into Signed-By keeps its lines; other fields are lists of words.
      for (key in f) if (key != "signed-by") gsub(/[ \t]*\n[ \t]*/, " ", f[key])
      if (tolower(f["enabled"]) != "no")
        emit(f["types"], f["uris"], f["suites"], f["components"], f["signed-by"], f["trusted"], f["architectures"])
      delete f
      field = ""
    }
    FNR == 1 { if (field != "" || length(f)) paragraph(); deb822 = FILENAME ~ /\.sources$/ }
    deb822 {
      if ($0 ~ /^#/) next
      if ($0 ~ /^[ \t]*$/) { paragraph(); next }
      if ($0 ~ /^[ \t]/) {
        # A continuation; a lone "." stands for an empty line of a key block.
        if (field != "") f[field] = f[field] "\n" (trim($0) == "." ? "" : trim($0))
        next
      }
      field = tolower(substr($0, 1, index($0, ":") - 1))
      f[field] = trim(substr($0, index($0, ":") + 1))
      next
    }
    {
      line = $0
      sub(/#.*/, "", line)
      n = split(trim(line), t, /[ \t]+/)
      if (n < 3) next
      i = 2
      signed = ""; trusted = ""; arch = ""
      if (substr(t[2], 1, 1) == "[") {
        options = ""
        for (; i <= n; i++) { options = options " " t[i]; if (t[i] ~ /\]$/) break }
        i++
        gsub(/[][]/, " ", options)
        m = split(trim(options), o, /[ \t]+/)
        for (j = 1; j <= m; j++) {
          key = tolower(substr(o[j], 1, index(o[j], "=") - 1)); value = substr(o[j], index(o[j], "=") + 1)
          if (key == "signed-by") signed = value
          else if (key == "trusted") trusted = value
          else if (key == "arch") { arch = value; gsub(/,/, " ", arch) }
        }
      }
      if (i + 1 > n) next
      components = ""
      for (j = i + 2; j <= n; j++) components = components (components == "" ? "" : " ") t[j]
      emit(t[1], t[i], t[i + 1], components, signed, trusted, arch)
    }
    END {
      if (field != "" || length(f)) paragraph()
      if (out != "") print out
      else if (inline) exit 3
    }' ${files[@]+"${files[@]}"} </dev/null) || status=$?
  if [ "$status" -eq 3 ]; then
    echo "The apt sources of $from hold their signing key itself, which one-line sources cannot." >&2
    return 1
  fi
  if [ "$status" -ne 0 ] || [ -z "$found" ]; then
    echo "Found no Debian source of $from (a deb entry for the suite $from, $from-updates or $from-security) in $dir/sources.list, $dir/sources.list.d/*.list or $dir/sources.list.d/*.sources." >&2
    return 1
  fi
  printf '%s\n' "$found"
}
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

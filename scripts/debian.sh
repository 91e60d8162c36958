# shellcheck shell=bash
# Shell functions shared by the setup scripts: installing Debian packages, fetching Debian sources
# and building them once into the dependency cache.
# Sourced, not run: callers set -euo pipefail themselves. Standard output carries only the values
# that callers capture; every progress line goes to standard error.

# A failure inside $(...) stops the caller too, not only the command substitution.
shopt -s inherit_errexit

# Dependency builds and fetched sources live outside any clone, so that a fresh clone (CI's) reuses them.
cache_root() { echo "${PAYMENT_EPAY_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/payment-epay}"; }

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

# The machine's Debian release (VERSION_ID: 12, 13).
# shellcheck source=/dev/null
debian_release() { (. /etc/os-release && echo "${VERSION_ID:-}"); }

# The version of Boost (1.81.0) that Debian release $1 packages, from cmake/debian-releases.txt,
# which CMake reads too; fails on a release that set-up does not know.
debian_boost_version() {
  local releases version
  releases="$(dirname "${BASH_SOURCE[0]}")/../cmake/debian-releases.txt"
  version=$(awk -v r="$1" '$1 == r { print $2 }' "$releases")
  if [ -z "$version" ]; then
    echo "setup: Debian release '$1' is not one that set-up knows (cmake/debian-releases.txt)" >&2
    return 1
  fi
  echo "$version"
}

# The development packages of Boost.JSON and Boost.URL in the machine's Debian release.
debian_boost_packages() {
  local version
  version=$(debian_boost_version "$(debian_release)") || return
  echo "libboost-json${version%.*}-dev libboost-url${version%.*}-dev"
}

# Installs those of the named packages that are not installed yet; does nothing when all are.
install_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}" >&2
    # Set-up steps may run side by side (a build beside a test run): they take turns at apt
    # rather than fail on its lock.
    mkdir -p "$(cache_root)"
    (
      flock 9
      as_root apt-get -o DPkg::Lock::Timeout=600 update -qq >&2
      DEBIAN_FRONTEND=noninteractive as_root apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
        --no-install-recommends "${missing[@]}" >/dev/null
    ) 9>"$(cache_root)/apt-install.lock"
  fi
}

# ---------------------------------------------------------------------------------------------
# Source packages come through an apt configuration of the cache's own (its source list, package
# lists and downloads), so that the machine's apt configuration is read but never changed.

# One configuration per set of source entries, so that clones whose entries differ (another suite
# added) neither share package lists nor refetch them in turn.
private_apt_dir() {
  echo "$(cache_root)/apt/$(derive_source_entries /etc/apt | sha256sum | cut -c1-16)"
}

# Runs an apt command with the private configuration.
private_apt() { APT_CONFIG="$(private_apt_dir)/apt.conf" "$@"; }

# The source entries (deb822) for every binary entry of the apt configuration in directory $1
# (/etc/apt): the stanzas of *.sources files whose Types include deb, and the deb lines of
# sources.list and *.list, each with the same mirror, suites, components and options; then
# Debian 13's suites on the mirrors of Debian 12's (see debian13_entries).
derive_source_entries() {
  local machine
  machine=$(machine_source_entries "$1") || return
  printf '%s\n' "$machine"
  debian13_entries <<<"$machine"
}

# Debian 13 (trixie, and trixie-security) for each mirror that carries Debian 12 (bookworm, and
# bookworm-security), component main, checked against Debian 13's own archive keys: Mbed TLS and
# curl come from there. Packages named without a suite still come from the machine's release
# (fetch_debian_source), and the machine's apt never sees these entries. A Debian 13 machine's
# own entries serve trixie already: nothing is added there.
debian13_keyrings=/usr/share/keyrings/debian-archive-trixie
debian13_entries() {
  awk -v RS= -v keys="$debian13_keyrings" '
    function entry(uris, suite, keyring) {
      if (seen[uris, suite]++) return
      printf "\nTypes: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: %s\n",
        uris, suite, keyring
    }
    {
      uris = ""; suites = ""
      n = split($0, line, "\n")
      for (i = 1; i <= n; i++) {
        if (line[i] ~ /^URIs:/) uris = substr(line[i], 7)
        if (line[i] ~ /^Suites:/) suites = substr(line[i], 9)
      }
      m = split(suites, suite, /[ \t]+/)
      for (i = 1; i <= m; i++) {
        if (suite[i] == "bookworm")
          entry(uris, "trixie", keys "-stable.gpg," keys "-automatic.gpg")
        else if (suite[i] == "bookworm-security")
          entry(uris, "trixie-security", keys "-security-automatic.gpg")
      }
    }'
}

# Fails, saying what to upgrade, when a Debian 13 archive keyring that the entries in file $1 name
# is missing: those of the Debian 13 entries added on a Debian 12 machine (none on Debian 13).
require_debian13_keyrings() {
  local keyring keyrings
  keyrings=$(awk -v keys="$debian13_keyrings" '$1 == "Signed-By:" {
      n = split($2, k, ","); for (i = 1; i <= n; i++) if (index(k[i], keys) == 1) print k[i]
    }' "$1" | sort -u)
  for keyring in $keyrings; do
    if [ ! -f "$keyring" ]; then
      echo "setup: $keyring is missing: Debian 12's debian-archive-keyring carries Debian 13's" \
        "keys from version 2023.3+deb12u1 on; upgrade it (apt-get install debian-archive-keyring)" >&2
      return 1
    fi
  done
}

# The source entries for the binary entries of the apt configuration in directory $1 alone.
machine_source_entries() {
  local etc=$1 f
  for f in "$etc"/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # Stanzas are separated by blank lines; continuation lines (Signed-By blocks) start with a blank.
    awk '
      function flush() {
        if (n > 0 && deb && !disabled) {
          printf "%s", (printed++ ? "\n" : "")
          for (i = 1; i <= n; i++) print lines[i]
        }
        n = 0; deb = 0; disabled = 0
      }
      /^[ \t]*$/ { flush(); next }
      /^#/ { next }
      tolower($1) == "types:" {
        for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1
        lines[++n] = "Types: deb-src"
        next
      }
      tolower($1) == "enabled:" && tolower($2) == "no" { disabled = 1 }
      { lines[++n] = $0 }
      END { flush() }
    ' "$f"
    echo
  done
  for f in "$etc/sources.list" "$etc"/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    # deb [option=value ...] URI suite [component...]; only the options that bear on fetching
    # sources carry over.
    awk '{ sub(/#.*/, "") } $1 == "deb" {
      line = $0; options = ""
      if (match(line, /\[[^]]*\]/)) {
        options = substr(line, RSTART + 1, RLENGTH - 2)
        line = substr(line, 1, RSTART - 1) substr(line, RSTART + RLENGTH)
      }
      $0 = line
      printf "Types: deb-src\nURIs: %s\nSuites: %s\n", $2, $3
      if (NF > 3) {
        printf "Components:"
        for (i = 4; i <= NF; i++) printf " %s", $i
        print ""
      }
      n = split(options, option, " ")
      for (i = 1; i <= n; i++) {
        split(option[i], kv, "=")
        if (kv[1] == "signed-by") print "Signed-By: " kv[2]
        else if (kv[1] == "trusted") print "Trusted: " kv[2]
      }
      print ""
    }' "$f"
  done
}

# Writes the private configuration for the machine's apt sources and brings its source lists up
# to date: when they were never fetched, or when the machine's own package lists are newer
# (someone ran apt-get update since). Fails only when no source list
# could be fetched at all: a repository that publishes no sources (most third-party ones) is
# skipped, as apt skips it.
refresh_source_lists() {
  local dir
  dir=$(private_apt_dir)
  mkdir -p "$dir/sources.list.d" "$dir/lists/partial" "$dir/archives/partial" "$dir/cache"
  (
    flock 9
    cat >"$dir/apt.conf" <<CONF
Dir::Etc::SourceList "$dir/sources.list";
Dir::Etc::SourceParts "$dir/sources.list.d";
Dir::State::Lists "$dir/lists";
Dir::Cache "$dir/cache";
Dir::Cache::Archives "$dir/archives";
// The cache may lie where apt's unprivileged download user cannot reach.
APT::Sandbox::User "root";
CONF
    : >"$dir/sources.list"
    derive_source_entries /etc/apt >"$dir/sources.list.d/machine.sources"
    require_debian13_keyrings "$dir/sources.list.d/machine.sources" || exit
    if [ ! -f "$dir/updated" ] || [ /var/lib/apt/lists -nt "$dir/updated" ]; then
      echo "setup: updating the source package lists of the private apt configuration" >&2
      private_apt apt-get update -q >&2 || true
      if ! compgen -G "$dir/lists/*Sources*" >/dev/null; then
        echo "setup: no source package list could be fetched for these entries:" >&2
        cat "$dir/sources.list.d/machine.sources" >&2
        exit 1
      fi
      rm -rf "$dir/versions"
      touch "$dir/updated"
    fi
  ) 9>"$dir/lock"
}

# A source package is named PACKAGE (the newest version of any suite of the private
# configuration), PACKAGE/SUITE (the newest of SUITE and its security suite, e.g. curl/trixie)
# or PACKAGE=VERSION.
source_package_name() { echo "${1%%[/=]*}"; }

# Prints the version of Debian's source package $1 that fetch_debian_source fetches: for
# PACKAGE/SUITE, the newest that the mirror serves (the mirror's lists may name a newer one than
# its pool holds yet), which is fetched on the way. With PAYMENT_EPAY_EXACT_SOURCES set (a
# release), only the newest that the package lists name, or a failure saying why: a release
# builds the version its package lists name, never an older one in its place.
debian_source_version() {
  local wanted=$1 package dir version candidate candidates
  package=$(source_package_name "$wanted")
  dir=$(private_apt_dir)
  refresh_source_lists || return
  if [[ "$wanted" == */* ]]; then
    candidates=$(private_apt apt-cache madison "$package" |
      awk -F' [|] ' -v s="${wanted#*/}" '$3 ~ (" " s "(-security)?/[^ ]+ Sources$") { print $2 }' |
      sort -u | sort -r -V)
    if [ -n "${PAYMENT_EPAY_EXACT_SOURCES:-}" ]; then
      candidates=$(head -n 1 <<<"$candidates")
      # What an earlier fallback chose is not what the lists name.
      [ "$(cat "$dir/versions/${wanted//\//_}" 2>/dev/null)" = "$candidates" ] ||
        rm -f "$dir/versions/${wanted//\//_}"
    fi
  fi
  if [ ! -s "$dir/versions/${wanted//\//_}" ]; then
    if [[ "$wanted" == */* ]]; then
      for candidate in $candidates; do
        if fetch_debian_source "$package=$candidate" "$(cache_root)/sources/${package}_$candidate" \
            >/dev/null; then
          version=$candidate
          break
        fi
        if [ -n "${PAYMENT_EPAY_EXACT_SOURCES:-}" ]; then
          echo "setup: the package lists name $package $candidate as the newest of $wanted, but" \
            "the mirror does not serve it (apt-get source failed, above); a release builds only" \
            "that version: run it again once the mirror serves it (apt-get update first)" >&2
          return 1
        fi
        echo "setup: the mirror does not serve $package $candidate; trying an older version" >&2
      done
    else
      # The file names of the source package, e.g. curl_8.14.1-2+deb13u5.dsc.
      version=$(private_apt apt-get source --print-uris -qq "$wanted" |
        awk -v p="$package" 'index($2, p "_") == 1 && $2 ~ /\.dsc$/ {
          v = substr($2, length(p) + 2); sub(/\.dsc$/, "", v); print v }')
    fi
    if [ -z "${version:-}" ]; then
      echo "setup: no source package $wanted in the private apt configuration ($dir)" >&2
      return 1
    fi
    mkdir -p "$dir/versions"
    echo "$version" >"$dir/versions/${wanted//\//_}"
  fi
  cat "$dir/versions/${wanted//\//_}"
}

# Unpacks Debian's source package $1 (PACKAGE or PACKAGE/SUITE), patches applied, into directory
# $2 (once) and prints the path of its source tree, and nothing else. The directory holds the
# package's files (.dsc, upstream and Debian archives) beside the tree.
fetch_debian_source() {
  local wanted=$1 dir=$2 package tree
  package=$(source_package_name "$wanted")
  mkdir -p "$(dirname "$dir")"
  (
    flock 9
    if ! compgen -G "$dir/$package-*/" >/dev/null; then
      refresh_source_lists || exit
      echo "setup: fetching Debian's $wanted source" >&2
      # Unpacked aside and moved in whole, so that an interrupted or refused fetch leaves no
      # folder behind, not even an empty one.
      local work
      work=$(mktemp -d "$dir.fetch.XXXXXX")
      (cd "$work" && private_apt apt-get source -q "$wanted" >&2) || { rm -rf "$work"; exit 1; }
      rm -rf "$dir"
      mv "$work" "$dir"
    fi
  ) 9>"$dir.lock" || return
  tree=$(compgen -G "$dir/$package-*/" | head -n 1)
  echo "${tree%/}"
}

# Prints the source tree of the version of Debian's source package $1 (PACKAGE or PACKAGE/SUITE)
# that set-up builds, fetching it once.
debian_source_tree() {
  local wanted=$1 package version
  package=$(source_package_name "$wanted")
  version=$(debian_source_version "$wanted") || return
  fetch_debian_source "$package=$version" "$(cache_root)/sources/${package}_$version"
}

# The c-ares source package that the aarch64 build is built from: the version that the x86-64
# build links (libc-ares-dev), as PACKAGE=VERSION.
aarch64_cares_source() { echo "c-ares=$(dpkg-query -W -f='${source:Version}' libc-ares-dev)"; }

# The cpp-httplib source package whose header the release's static sandbox compiles in: the
# version the developer build links (libcpp-httplib-dev), as PACKAGE=VERSION.
httplib_source() { echo "cpp-httplib=$(dpkg-query -W -f='${source:Version}' libcpp-httplib-dev)"; }

# The key of a build's options: the hash of the given files (CMake computes the same in
# cmake/dependency-cache.cmake).
options_key() { cat "$@" | sha256sum | cut -c1-16; }

# Builds Debian's source package PACKAGE (or PACKAGE/SUITE) with CMake, with the initial cache
# OPTIONS (a file of set(... CACHE ...) lines), into NAME/<key>/<source version>/install under the
# cache, once, and points NAME/<key>/current at it. The key hashes OPTIONS and the further
# KEY_FILES (the files that OPTIONS includes or names, such as a toolchain file), so that a change
# of options or of Debian's version builds afresh beside the old build, and CMake finds the build
# that its options name.
#   build_cached_dependency NAME PACKAGE OPTIONS [KEY_FILE...]
build_cached_dependency() { build_cached cmake_build "$@"; }

# The same for an autotools source package (Nettle, GMP). OPTIONS is a bash file that sets the
# array configure_options (the arguments of configure); it may read PAYMENT_DEPENDENCY_CACHE (the
# cache's folder, to map out of what the build records) and call cached_build_prefix.
#   build_cached_autotools_dependency NAME PACKAGE OPTIONS [KEY_FILE...]
build_cached_autotools_dependency() { build_cached autotools_build "$@"; }

# The install folder of cached build NAME whose options are the given files: what
# payment_dependency_prefix (cmake/dependency-cache.cmake) names, for option files that name
# another build (Nettle names the GMP it is built on).
#   cached_build_prefix NAME OPTIONS [KEY_FILE...]
cached_build_prefix() { echo "$(cache_root)/$1/$(options_key "${@:2}")/current/install"; }

# What both builds share: BUILDER (cmake_build or autotools_build) runs on the source tree, the
# build's folder and OPTIONS, under the folder's lock, unless the build is done already. The
# folder drops the version's epoch (GMP's 2:6.3.0+dfsg-3), as Debian's file names do: make takes a
# colon in a path for a separator.
build_cached() {
  local builder=$1 name=$2 wanted=$3 options=$4 cache key version dir src
  cache=$(cache_root)
  key=$(options_key "${@:4}") || return
  version=$(debian_source_version "$wanted") || return
  version=${version#*:}
  dir="$cache/$name/$key/$version"
  mkdir -p "$dir"
  (
    flock 9
    if [ ! -f "$dir/installed" ]; then
      src=$(debian_source_tree "$wanted") || exit
      echo "setup: building $name $version (Debian's $wanted source, options $key)" >&2
      "$builder" "$src" "$dir" "$options"
      touch "$dir/installed"
    fi
    ln -sfn "$version" "$cache/$name/$key/current"
  ) 9>"$dir.lock"
}

# Configures, builds and installs source tree $1 with CMake in folder $2 with initial cache $3.
cmake_build() {
  local src=$1 dir=$2 options=$3
  rm -rf "$dir/build" "$dir/install"
  # The options map the cache's folder out of what the build records (see curl-features.cmake).
  PAYMENT_DEPENDENCY_CACHE=$(cache_root) logged "$dir/configure.log" \
    cmake -S "$src" -B "$dir/build" -C "$options" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$dir/install"
  logged "$dir/build.log" cmake --build "$dir/build" -j"$(nproc)"
  logged "$dir/install.log" cmake --install "$dir/build"
}

# Configures, builds and installs autotools source tree $1 in folder $2 with the options file $3,
# libraries in install/lib as the CMake builds have them.
autotools_build() {
  local src=$1 dir=$2 options=$3 configure_options=()
  rm -rf "$dir/source" "$dir/build" "$dir/install"
  # Debian's patches change configure.ac and Makefile.am, and Debian's build regenerates the
  # scripts from them: so does this one, in a copy, since other builds share the tree.
  cp -a "$src" "$dir/source"
  logged "$dir/autoreconf.log" autoreconf -fi "$dir/source"
  mkdir "$dir/build"
  # shellcheck source=/dev/null
  PAYMENT_DEPENDENCY_CACHE=$(cache_root) source "$options"
  (cd "$dir/build" && logged "$dir/configure.log" "$dir/source/configure" \
    --prefix="$dir/install" --libdir="$dir/install/lib" "${configure_options[@]}") || exit
  logged "$dir/build.log" make -C "$dir/build" -j"$(nproc)"
  logged "$dir/install.log" make -C "$dir/build" install
}

# Runs a configure or build step quietly, showing the end of its log when it fails.
logged() {
  local log=$1; shift
  "$@" >"$log" 2>&1 || { tail -n 40 "$log" >&2; echo "setup: failed; the whole log: $log" >&2; exit 1; }
}

# Shell functions shared by the setup scripts: installing Debian packages and fetching Debian sources.
# Sourced, not run: callers set -euo pipefail themselves.

# Dependency builds and fetched sources live outside any clone, so that a fresh clone (CI's) reuses them.
cache_root() { echo "${PAYMENT_EPAY_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/payment-epay}"; }

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

# Installs those of the named packages that are not installed yet; does nothing when all are.
install_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}" >&2
    as_root apt-get update -qq
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

# A deb-src entry for the mirror and suites apt already uses, so that 'apt-get source' works.
ensure_deb_src() {
  if grep -rqsE '^\s*(Types:.*deb-src|deb-src\s)' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null; then
    return
  fi
  local src=/etc/apt/sources.list.d/debian.sources
  [ -f "$src" ] || { echo "setup: no $src to derive a deb-src entry from" >&2; exit 1; }
  echo "setup: adding deb-src entries derived from $src" >&2
  sed -e 's/^Types:\s*deb\s*$/Types: deb-src/' "$src" | as_root tee /etc/apt/sources.list.d/project-deb-src.sources >/dev/null
  as_root apt-get update -qq
}

# Unpacks Debian's source package $1, patches applied, into directory $2 (once) and prints the
# path of its source tree.
fetch_debian_source() {
  local package=$1 dir=$2
  mkdir -p "$dir"
  if ! ls -d "$dir/$package"-*/ >/dev/null 2>&1; then
    ensure_deb_src
    echo "setup: fetching Debian's $package source" >&2
    (cd "$dir" && { apt-get source -qq "$package" >/dev/null 2>&1 || apt-get source "$package" >&2; })
  fi
  ls -d "$dir/$package"-*/ | head -n 1
}

#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with. Idempotent:
# it does nothing when every package is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libfmt-dev libinih-dev libmariadb-dev libre2-dev
  libicu-dev libgtest-dev libgmock-dev libbenchmark-dev
  mariadb-server mariadb-client
  # Connector/C's client plugins (client_ed25519.so among them), which
  # libmariadb-dev only pulls in; the server's auth_ed25519 is mariadb-server's
  libmariadb3
  # the test certificates of scripts/mariadb.sh tls-files
  openssl
  # cpack -G DEB: dpkg-shlibdeps computes the dependencies of the files that file(1) calls ELF
  dpkg-dev file
  # the package test: lintian checks both packages, man shows the installed pages
  lintian man-db
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "installing: ${missing[*]}"
$sudo apt-get update -qq

# The tests start MariaDB servers of their own (scripts/mariadb.sh). The
# package would also start the system's service, which they do not use and
# which, where it cannot start (a container without services), fails the
# install. A policy that denies service starts keeps it off meanwhile.
policy=/usr/sbin/policy-rc.d
own_policy=""
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
  $sudo chmod 755 "$policy"
  own_policy=1
fi
remove_policy() { [ -z "$own_policy" ] || $sudo rm -f "$policy"; }
trap remove_policy EXIT

$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# The Debian packages of the build, as a Debian maintainer and a user meet
# them: makes them with cpack -G DEB in a scratch folder and checks
# - that there are two, halvik and halvik-dev, with their fields: a contact
#   "Name <address>", halvik's dependencies computed from the programs'
#   shared libraries (dpkg-shlibdeps), halvik-dev's on the -dev packages;
# - the files each holds, and that none is a path Debian's sox package
#   holds too (sox has a /usr/bin/play; its file list comes from the
#   package itself, fetched with apt-get download);
# - that lintian reports no error and no warning on either;
# - that both install with dpkg -i, that halvik-prepare -h runs from the
#   PATH and man halvik-series shows its page, and that dpkg -r leaves
#   none of their paths behind.
#
# It installs into the machine itself, so it runs as root (as CI does) and
# refuses to run where either package is installed already.
#
#   tests/package_test.sh BUILD_DIR CPACK VERSION
set -euo pipefail
build="$1" cpack="$2" version="$3"

die() { echo "package_test: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || die "dpkg -i needs root: run the install tests as root (CI does)"
for tool in lintian man apt-get; do
  command -v "$tool" >/dev/null || die "$tool is missing: scripts/install-packages.sh installs it"
done
for package in halvik halvik-dev; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
    die "$package is installed on this machine; the test installs and removes its own build, so remove it first"
  fi
done

work="$(mktemp -d -t halvik-package-test.XXXXXX)"
installed=""
cleanup() {
  [ -z "$installed" ] || dpkg -r halvik halvik-dev >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  die "cpack failed: $(cat "$work/cpack.log")"
arch="$(dpkg --print-architecture)"
deb="$work/out/halvik_${version}_$arch.deb" dev="$work/out/halvik-dev_${version}_$arch.deb"
made="$(cd "$work/out" && ls -- *.deb 2>/dev/null | sort | tr '\n' ' ')"
[ "$made" = "$(basename "$dev") $(basename "$deb") " ] || die "cpack made '$made', not the two packages"

field() { dpkg-deb --field "$1" "$2"; }
for pair in "$deb:halvik" "$dev:halvik-dev"; do
  file="${pair%:*}" name="${pair##*:}"
  [ "$(field "$file" Package)" = "$name" ] || die "$name: Package: $(field "$file" Package)"
  [ "$(field "$file" Version)" = "$version" ] || die "$name: Version: $(field "$file" Version)"
  grep -Eq '^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$' <<<"$(field "$file" Maintainer)" ||
    die "$name: Maintainer is no 'Name <address>': $(field "$file" Maintainer)"
done
depends="$(field "$deb" Depends)"
for lib in 'libc6' 'libstdc\+\+6' 'libmariadb3' 'libfmt[0-9]+' 'libre2-[0-9]+' 'libicu[0-9]+' 'libinih[0-9]+'; do
  grep -Eq "(^|, )$lib( |,|$)" <<<"$depends" || die "halvik: Depends lacks $lib: '$depends'"
done
dev_depends="$(field "$dev" Depends)"
for lib in libfmt-dev libre2-dev libicu-dev libmariadb-dev; do
  grep -Eq "(^|, )$lib( |,|$)" <<<"$dev_depends" || die "halvik-dev: Depends lacks $lib: '$dev_depends'"
done

# paths DEB prints the paths the package holds, folders with a trailing /.
paths() { dpkg-deb --contents "$1" | awk '{print $6}' | sed 's|^\./|/|' | sort; }
paths "$deb" >"$work/halvik.paths"
paths "$dev" >"$work/halvik-dev.paths"
grep -v '/$' "$work/halvik.paths" >"$work/halvik.files"
cat >"$work/want" <<'WANT'
/usr/bin/halvik-play
/usr/bin/halvik-prepare
/usr/bin/halvik-series
/usr/share/doc/halvik/README.md.gz
/usr/share/doc/halvik/changelog.gz
/usr/share/doc/halvik/copyright
/usr/share/lintian/overrides/halvik
/usr/share/man/man1/halvik-play.1.gz
/usr/share/man/man1/halvik-prepare.1.gz
/usr/share/man/man1/halvik-series.1.gz
WANT
diff -u "$work/want" "$work/halvik.files" >&2 || die "halvik holds other files than expected (- wanted, + held)"
grep -v '/$' "$work/halvik-dev.paths" >"$work/halvik-dev.files"
stray="$(grep -Ev '^/usr/(include/halvik/.*\.h|lib/halvik/lib[a-z_]+\.a|lib/cmake/Halvik/Halvik[A-Za-z-]*\.cmake|share/doc/halvik-dev/(copyright|changelog\.gz))$' \
  "$work/halvik-dev.files" || true)"
[ -z "$stray" ] || die "halvik-dev holds files outside its headers, libraries, CMake package and documents: $stray"
for f in /usr/include/halvik/kest/db/db.h /usr/lib/halvik/libkest_db.a /usr/lib/cmake/Halvik/HalvikConfig.cmake \
  /usr/share/doc/halvik-dev/copyright; do
  grep -qx "$f" "$work/halvik-dev.files" || die "halvik-dev lacks $f"
done

# Beside sox: no file of ours is one of its paths.
(cd "$work" && apt-get download sox >"$work/apt.log" 2>&1) ||
  die "apt-get download sox failed (run apt-get update?): $(cat "$work/apt.log")"
paths "$work"/sox_*.deb | grep -v '/$' >"$work/sox.files"
[ -s "$work/sox.files" ] || die "the sox package holds no files"
shared="$(sort -u "$work/halvik.files" "$work/halvik-dev.files" | comm -12 - "$work/sox.files")"
[ -z "$shared" ] || die "paths that Debian's sox holds too: $shared"

status=0
lintian --fail-on error,warning "$deb" "$dev" >"$work/lintian.log" 2>&1 || status=$?
! grep -E '^[EW]: ' "$work/lintian.log" >&2 || die "lintian reports errors or warnings (above)"
[ "$status" -eq 0 ] || die "lintian exited with $status: $(cat "$work/lintian.log")"

# Installed into the machine, then removed. Whatever of their paths was
# missing before must be missing again.
sort -u "$work/halvik.paths" "$work/halvik-dev.paths" | sed 's|/$||' >"$work/all.paths"
while read -r p; do [ -e "$p" ] || echo "$p"; done <"$work/all.paths" >"$work/absent.before"
installed=1
dpkg -i "$deb" "$dev" >"$work/dpkg.log" 2>&1 || die "dpkg -i failed: $(cat "$work/dpkg.log")"
[ "$(command -v halvik-prepare)" = /usr/bin/halvik-prepare ] || die "halvik-prepare is not on the PATH"
usage="$(halvik-prepare -h 2>&1)" || die "halvik-prepare -h exited with $?: $usage"
grep -q '^Usage: halvik-prepare ' <<<"$usage" || die "halvik-prepare -h printed: $usage"
[ "$(man -w halvik-series)" = /usr/share/man/man1/halvik-series.1.gz ] ||
  die "man finds halvik-series at '$(man -w halvik-series 2>&1)'"
page="$(MANPAGER=cat MANWIDTH=80 man halvik-series 2>&1)" || die "man halvik-series failed: $page"
grep -q 'halvik-series - print and check the series files of an export' <<<"$page" ||
  die "man halvik-series shows no NAME line: $page"

dpkg -r halvik halvik-dev >"$work/dpkg.log" 2>&1 || die "dpkg -r failed: $(cat "$work/dpkg.log")"
installed=""
for package in halvik halvik-dev; do
  status="$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)"
  ! grep -q 'ok installed' <<<"$status" || die "$package is still installed after dpkg -r: $status"
done
left="$(while read -r p; do [ ! -e "$p" ] || echo "$p"; done <"$work/absent.before")"
[ -z "$left" ] || die "dpkg -r left behind: $left"
echo "package_test: $(basename "$deb") (depends on $depends) and $(basename "$dev"): lintian clean," \
  "beside sox, installed and removed without a trace"

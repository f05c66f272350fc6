#!/usr/bin/env bash
# The Debian package of the build: makes it with cpack -G DEB in a scratch
# folder and checks its name, its fields, that its dependencies were
# computed from the programs' shared libraries (dpkg-shlibdeps), that it
# holds the programs and their manual pages and nothing else, and that the
# programs it holds run.
#
#   tests/package_test.sh BUILD_DIR CPACK VERSION
set -euo pipefail
build="$1" cpack="$2" version="$3"

die() { echo "package_test: $*" >&2; exit 1; }

work="$(mktemp -d -t halvik-package-test.XXXXXX)"
trap 'rm -rf "$work"' EXIT

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  die "cpack failed: $(cat "$work/cpack.log")"
deb="$work/out/halvik_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || die "no $(basename "$deb"); cpack made: $(cd "$work/out" && ls -- *.deb 2>/dev/null)"
[ "$(find "$work/out" -maxdepth 1 -name '*.deb' | wc -l)" -eq 1 ] || die "more than one package: $(ls "$work/out")"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = halvik ] || die "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || die "Version: $(field Version)"
depends="$(field Depends)"
for lib in 'libc6' 'libstdc\+\+6' 'libmariadb3' 'libfmt[0-9]+' 'libre2-[0-9]+' 'libicu[0-9]+' 'libinih[0-9]+'; do
  grep -Eq "(^|, )$lib( |,|$)" <<<"$depends" || die "Depends lacks $lib: '$depends'"
done

dpkg-deb --contents "$deb" | awk '{print $6}' | grep -v '/$' | sort >"$work/files"
cat >"$work/want" <<'WANT'
./usr/bin/play
./usr/bin/prepare
./usr/share/man/man1/play.1
./usr/share/man/man1/prepare.1
WANT
diff -u "$work/want" "$work/files" >&2 || die "the package holds other files than expected (- wanted, + held)"

dpkg-deb --extract "$deb" "$work/root"
for program in prepare play; do
  "$work/root/usr/bin/$program" -h >"$work/$program.usage" 2>&1 ||
    die "$program -h from the package exited with $?: $(cat "$work/$program.usage")"
  grep -q 'Usage' "$work/$program.usage" || die "$program -h printed no usage: $(cat "$work/$program.usage")"
done
echo "package_test: $(basename "$deb") depends on $depends"

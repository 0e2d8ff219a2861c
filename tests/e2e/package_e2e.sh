#!/usr/bin/env bash
# The Debian package, made by CPack from a build as scripts/package.sh makes it:
#   package_e2e.sh BUILD_DIR VERSION LICENSE PROGRAM...
# lintian finds no errors and no warnings but the one a package outside Debian's archive has
# (no bug closed by its first upload); the control fields; exactly the files a user needs, with
# compressed manual pages and the licence as the copyright file; the programs as extracted from
# it, each saying it is VERSION; and a sysop's edits to /etc/tav0lin through remove, reinstall,
# upgrade and purge, with dpkg installing into a folder of the test's own.
set -euo pipefail
mode=package
# shellcheck source=tests/e2e/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
build=$1 version=$2 license=$3
shift 3
programs=("$@")
need cpack dpkg dpkg-deb dpkg-shlibdeps file lintian man

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    fail "cpack failed: $(cat "$work/cpack.log")"
deb="$work/out/tav0lin_${version}-1_$(dpkg --print-architecture).deb"
[[ -f $deb ]] || fail "no $(basename "$deb"); cpack made: $(cd "$work/out" && echo *.deb)"

# lintian refuses to run as root without saying so on standard error; its tags go to stdout.
lintian --pedantic -I "$deb" >"$work/lintian" 2>/dev/null || true
allowed='^W: tav0lin: initial-upload-closes-no-bugs '
if grep -E '^[EW]: ' "$work/lintian" | grep -vE "$allowed" >"$work/lintian-bad"; then
    fail "lintian: $(cat "$work/lintian-bad")"
fi

field() { dpkg-deb -f "$deb" "$1"; }
[[ "$(field Package)" == tav0lin ]] || fail "Package: $(field Package)"
[[ "$(field Version)" == "$version-1" ]] || fail "Version: $(field Version)"
[[ "$(field Architecture)" == "$(dpkg --print-architecture)" ]] ||
    fail "Architecture: $(field Architecture)"
[[ "$(field Section)" == misc && "$(field Priority)" == optional ]] ||
    fail "Section/Priority: $(field Section)/$(field Priority)"
[[ "$(field Recommends)" == ffmpeg ]] || fail "Recommends: $(field Recommends)"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
# dpkg-shlibdeps ran: the libraries the programs link, each with its package, beside
# console-data for the farewell screen's font.
depends="$(field Depends)"
for library in console-data libsdl2-2.0-0 libadplug-2.3.3-0 libbinio1v5 libpng16-16 libc6; do
    [[ ", $depends," == *", $library "* || ", $depends," == *", $library,"* ]] ||
        fail "Depends does not name $library: $depends"
done

# The board, as conffiles, and the programs read it as the shipped board (which names no tune:
# the built-in one plays).
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles >"$work/conffiles"
printf '/etc/tav0lin/board.toml\n' | diff - "$work/conffiles" >/dev/null ||
    fail "conffiles: $(cat "$work/conffiles")"

# The DOS program the build was given to carry (scripts/package.sh and scripts/test.sh give one).
dos_program="$(sed -n 's/^TAV0LIN_DOS_PROGRAM:FILEPATH=//p' "$build/CMakeCache.txt")"

# Exactly these files (folders aside): a file more is a stray from the build, a file less a
# broken install.
{
    for program in "${programs[@]}"; do
        echo "./usr/bin/$program"
        echo "./usr/share/man/man1/$program.1.gz"
    done
    echo ./etc/tav0lin/board.toml
    echo ./usr/share/applications/tav0lin.desktop
    echo ./usr/share/doc/tav0lin/bbs.md.gz
    echo ./usr/share/doc/tav0lin/changelog.Debian.gz
    echo ./usr/share/doc/tav0lin/copyright
    for side in 16 22 24 32 48 64 128 256; do
        echo "./usr/share/icons/hicolor/${side}x${side}/apps/tav0lin.png"
    done
    if [[ -n $dos_program ]]; then
        echo ./usr/share/tav0lin/dos/TAV0LIN.COM
        echo ./usr/share/doc/tav0lin/dos.md.gz
    fi
} | sort >"$work/expected"
dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort >"$work/files"
diff "$work/expected" "$work/files" >"$work/files.diff" ||
    fail "the package's files differ from what is expected (< missing, > extra): $(cat "$work/files.diff")"

root="$work/root"
dpkg-deb -x "$deb" "$root"
cmp -s "$root/usr/share/doc/tav0lin/copyright" "$license" || fail "the copyright file is not LICENSE"
if [[ -n $dos_program ]]; then
    cmp -s "$root/usr/share/tav0lin/dos/TAV0LIN.COM" "$dos_program" ||
        fail "the package's TAV0LIN.COM is not $dos_program"
fi
gzip -dc "$root/usr/share/doc/tav0lin/changelog.Debian.gz" | head -n 1 |
    grep -q "^tav0lin ($version-1) " || fail "the changelog's first entry is not $version-1"
grep -qx 'Exec=/usr/bin/tav0lin --farewell-screen' "$root/usr/share/applications/tav0lin.desktop" ||
    fail "the launcher does not run /usr/bin/tav0lin"
MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/tav0lin.1.gz" >"$work/page.txt" \
    2>"$work/man.log" || fail "man could not render the packaged page"
[[ ! -s $work/man.log ]] || fail "man warns: $(cat "$work/man.log")"
grep -q 'MIT' "$work/page.txt" || fail "the manual page does not name the licence"
# The packaged board is the build's own: the same file, the same farewell.
source_dir="$(dirname "$license")"
cmp -s "$root/etc/tav0lin/board.toml" "$source_dir/data/board.toml" ||
    fail "/etc/tav0lin/board.toml is not data/board.toml"
"$root/usr/bin/tav0lin-capture" --board "$root/etc/tav0lin/board.toml" --farewell \
    >"$work/etc-farewell" || fail "the packaged capture tool refused /etc/tav0lin/board.toml"
"$root/usr/bin/tav0lin-capture" --board "$source_dir/data/board.toml" --farewell \
    >"$work/shipped-farewell" || fail "the packaged capture tool refused data/board.toml"
cmp -s "$work/etc-farewell" "$work/shipped-farewell" ||
    fail "/etc/tav0lin/board.toml does not show the shipped board"
for program in "${programs[@]}"; do
    page="$root/usr/share/man/man1/$program.1.gz"
    gzip -t "$page" 2>/dev/null || fail "$program.1.gz is not a readable gzip file"
    said="$(cd / && "$root/usr/bin/$program" --version)" || fail "the packaged $program failed"
    [[ $said == "$program $version" ]] || fail "the packaged $program says '$said'"
done

# A sysop's board through the package's life. dpkg installs into a root and a database of the
# test's own (as any user: nothing of the machine's is touched, and the libraries the package
# depends on are not in that database); the package has no maintainer scripts, so dpkg itself
# keeps the conffiles. An upgrade is the same package at revision 2 with a changed board.
installed="$work/installed" admin="$work/dpkg"
mkdir -p "$installed" "$admin/info" "$admin/updates" "$admin/triggers"
: >"$admin/status"
: >"$admin/available"
sandboxed_dpkg() {
    dpkg --root="$installed" --admindir="$admin" --force-not-root --force-depends \
        --force-bad-path --log=/dev/null "$@" </dev/null >>"$work/dpkg.log" 2>&1 ||
        fail "dpkg $*: $(tail -n 5 "$work/dpkg.log")"
}
status_of() { dpkg-query --admindir="$admin" -W -f='${db:Status-Status}' tav0lin 2>/dev/null || echo gone; }
etc="$installed/etc/tav0lin"
upgrade="$work/upgrade"
dpkg-deb -R "$deb" "$upgrade"
sed -i "s/^Version: .*/Version: $version-2/" "$upgrade/DEBIAN/control"
echo '# a later version of the shipped board' >>"$upgrade/etc/tav0lin/board.toml"
(cd "$upgrade" && find etc usr -type f -exec md5sum {} + | sort -k 2 >DEBIAN/md5sums)
dpkg-deb --root-owner-group -b "$upgrade" "$work/upgrade.deb" >/dev/null ||
    fail "dpkg-deb could not build the upgrade"

sandboxed_dpkg -i "$deb"
cmp -s "$etc/board.toml" "$root/etc/tav0lin/board.toml" || fail "install: board.toml is not the package's"
# The sysop names a sysop of their own and a tune of their own beside the board.
sed -i 's/^sysop = .*/sysop = "new sysop"/; s/^# tune = .*/tune = "mine.rad"/' "$etc/board.toml"
grep -qx 'tune = "mine.rad"' "$etc/board.toml" || fail "the shipped board has no example tune line"
cp "$source_dir/data/tune.rad" "$etc/mine.rad"
cp "$etc/board.toml" "$work/edited.toml"
edited_ok() {
    cmp -s "$etc/board.toml" "$work/edited.toml" || fail "$1: the sysop's board.toml was not kept"
    [[ -f $etc/mine.rad ]] || fail "$1: the sysop's own tune is gone"
    "$root/usr/bin/tav0lin-capture" --board "$etc/board.toml" --farewell | grep -q 'new sysop' ||
        fail "$1: the kept board does not show the sysop's edit"
}
sandboxed_dpkg -r tav0lin
[[ $(status_of) == config-files && ! -e $installed/usr/bin/tav0lin ]] ||
    fail "remove: status $(status_of), or the programs are still there"
edited_ok remove
sandboxed_dpkg -i "$deb"
[[ $(status_of) == installed && -x $installed/usr/bin/tav0lin ]] || fail "reinstall: status $(status_of)"
edited_ok reinstall
[[ ! -e $etc/board.toml.dpkg-dist ]] || fail "reinstall: an unchanged board was put beside the sysop's"
# The upgrade's board changed too: the sysop's stays, the new one goes beside it.
sandboxed_dpkg -i "$work/upgrade.deb"
edited_ok upgrade
cmp -s "$etc/board.toml.dpkg-dist" "$upgrade/etc/tav0lin/board.toml" ||
    fail "upgrade: the new board is not beside the sysop's as board.toml.dpkg-dist"
# Purge takes the package's files, the new board beside it too; the sysop's own tune stays.
sandboxed_dpkg -P tav0lin
[[ $(status_of) == gone || $(status_of) == not-installed ]] || fail "purge: status $(status_of)"
(cd "$etc" && ls -A) >"$work/left"
echo mine.rad | diff - "$work/left" >/dev/null ||
    fail "purge left in /etc/tav0lin: $(tr '\n' ' ' <"$work/left")(only the sysop's mine.rad should stay)"
echo "ok: $(basename "$deb"), $(wc -l <"$work/files") files, lintian: $(grep -c '^[EWI]: ' "$work/lintian" || true) tags, none an error"

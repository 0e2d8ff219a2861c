#!/usr/bin/env bash
# scripts/web.sh --archive's packing, on a small stand-in for the built site:
#   web_archives_e2e.sh SOURCE_DIR
# At paths with spaces, a leading dash, glob characters and a newline, both archives hold the
# site whole under NAME/. A symbolic link or a FIFO in the site, an output folder that is missing,
# inside the site or cannot be written, either archive's name taken by a folder, and a run stopped
# halfway: each is one line and a non-zero status, and leaves the earlier archives as they were
# and nothing of its own behind; one stopped between the two renames puts both new ones in place.
set -euo pipefail
mode=web-archives
# shellcheck source=tests/e2e/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
script="$1/scripts/web_archives.sh"
need cmake setsid
name=tav0lin-web-9.9.9

# A site's shape: the page, a folder, a board with its tune in a subfolder with a space.
make_site() {
    mkdir -p "$1/licences" "$1/tunes"
    echo '<!doctype html>' >"$1/index.html"
    echo 'MIT' >"$1/licences/tav0lin-LICENSE.txt"
    echo 'tune = "tunes/my tune.rad"' >"$1/board.toml"
    head -c 3000 /dev/urandom >"$1/tunes/my tune.rad"
}

# The archives in $2 hold exactly the site $1 under $name/.
same_as_site() {
    local format unpacked
    for format in tar.gz zip; do
        unpacked="$work/unpacked-$format"
        rm -rf "$unpacked"
        mkdir "$unpacked"
        (cd "$unpacked" && cmake -E tar xf "$2/$name.$format") ||
            fail "$name.$format cannot be unpacked"
        diff -r "$1" "$unpacked/$name" >"$work/diff" ||
            fail "$name.$format differs from the site: $(cat "$work/diff")"
    done
}

# What a folder holds besides the two archives.
leftovers() { find "$1" -mindepth 1 -maxdepth 1 ! -name "$name.tar.gz" ! -name "$name.zip" -printf '%f '; }
earlier_kept() { cmp -s "$out/$name.tar.gz" "$work/$name.tar.gz" && cmp -s "$out/$name.zip" "$work/$name.zip"; }

odd=$'odd -dir *?[ab] with\nnewline'
mkdir -p "$work/$odd/-site" "$work/$odd/-out"
make_site "$work/$odd/-site"
(cd "$work/$odd" && "$script" -site -out "$name") >"$work/said" 2>"$work/err" ||
    fail "packing at odd paths failed: $(cat "$work/err")"
[[ ! -s $work/err ]] || fail "packing said on standard error: $(cat "$work/err")"
[[ $(grep -c '^Wrote ' "$work/said") == 2 ]] || fail "not two 'Wrote' lines: $(cat "$work/said")"
grep -qF 'with\x0Anewline' "$work/said" || fail "the newline is not spelled out: $(cat "$work/said")"
same_as_site "$work/$odd/-site" "$work/$odd/-out"
[[ -z $(leftovers "$work/$odd/-out") ]] || fail "more than the two archives: $(leftovers "$work/$odd/-out")"

# The cases that are refused, on a fresh site beside archives of an earlier run.
site="$work/site" out="$work/out"
make_site "$work/earlier"
mkdir -p "$out"
"$script" "$work/earlier" "$out" "$name" >/dev/null
cp "$out/$name.tar.gz" "$out/$name.zip" "$work/"
refused() {
    local what=$1 pattern=$2 status=0
    shift 2
    "$@" >"$work/said" 2>"$work/err" || status=$?
    ((status == 1)) || fail "$what: status $status, not 1 ($(cat "$work/err"))"
    [[ $(wc -l <"$work/err") == 1 ]] || fail "$what: not one line: $(cat "$work/err")"
    grep -qE "^scripts/web\.sh: $pattern" "$work/err" || fail "$what: $(cat "$work/err")"
    [[ ! -s $work/said ]] || fail "$what: wrote $(cat "$work/said")"
    earlier_kept || fail "$what: the earlier archives changed"
    [[ -z $(leftovers "$out") ]] || fail "$what: left $(leftovers "$out")"
}
fresh_site() {
    rm -rf "$site"
    make_site "$site"
}

fresh_site
ln -s "$work/earlier/board.toml" "$site/board.toml.link"
mv "$site/board.toml.link" "$site/board.toml"
refused "a symbolic link" ".*/site/board\.toml is a symbolic link: the archives would hold the link" \
    "$script" "$site" "$out" "$name"
fresh_site
ln -s ../licences "$site/tunes/bad"$'\n'"name"
refused "a link with a newline in its name" ".*/site/tunes/bad\\\\x0Aname is a symbolic link" \
    "$script" "$site" "$out" "$name"
fresh_site
mkfifo "$site/tunes/fifo"
refused "a FIFO" ".*/site/tunes/fifo is not a regular file or folder" "$script" "$site" "$out" "$name"
fresh_site
rm "$site/index.html"
refused "no index.html" ".*/site is not a built site" "$script" "$site" "$out" "$name"
fresh_site
refused "a missing output folder" "cannot write the archives in .*/missing: no such folder" \
    "$script" "$site" "$work/missing" "$name"
# /proc takes no new folder, not even from root.
refused "an output folder that cannot be written" "cannot write the archives in /proc: " \
    "$script" "$site" /proc "$name"
mkdir "$site/archives"
refused "an output folder inside the site" ".*/site/archives is inside the site" \
    "$script" "$site" "$site/archives" "$name"
rmdir "$site/archives"
refused "a name with a slash" "the archives' name '\.\./x' is not a plain file name" \
    "$script" "$site" "$out" ../x

# Either archive's name taken by a folder: neither archive is replaced.
for taken in tar.gz zip; do
    mv "$out/$name.$taken" "$work/kept.$taken"
    mkdir "$out/$name.$taken"
    status=0
    "$script" "$site" "$out" "$name" >/dev/null 2>"$work/err" || status=$?
    if ((status != 1)) || [[ $(wc -l <"$work/err") != 1 ]]; then
        fail "the .$taken's name taken by a folder: status $status, $(cat "$work/err")"
    fi
    grep -q "^scripts/web\.sh: cannot put .*/$name\.$taken in place: " "$work/err" || fail "$(cat "$work/err")"
    for format in tar.gz zip; do
        [[ $format == "$taken" ]] || cmp -s "$out/$name.$format" "$work/$name.$format" ||
            fail "the .$format was replaced though the .$taken's place is a folder"
    done
    [[ -z $(find "$out" -name '.archive-stage*') ]] || fail "a folder taken by the name: the stage is left"
    rmdir "$out/$name.$taken"
    mv "$work/kept.$taken" "$out/$name.$taken"
done

# A stop signal between the two renames (sent by an mv that has just put the .tar.gz in place):
# the run ends with the signal's status once both new archives are in place, never one of each.
mkdir -p "$work/stopping-mv"
cat >"$work/stopping-mv/mv" <<'STOPPER'
#!/usr/bin/env bash
command -p mv "$@" || exit
if [[ $* == *.tar.gz && $* != *earlier* ]]; then kill -TERM "$PACKER_PID"; fi
STOPPER
chmod +x "$work/stopping-mv/mv"
fresh_site
status=0
PATH="$work/stopping-mv:$PATH" bash -c 'PACKER_PID=$$ exec "$@"' packer "$script" "$site" "$out" "$name" \
    >/dev/null 2>"$work/err" || status=$?
((status == 143)) || fail "SIGTERM between the renames: status $status ($(cat "$work/err"))"
same_as_site "$site" "$out"
[[ -z $(leftovers "$out") ]] || fail "SIGTERM between the renames: left $(leftovers "$out")"
cp "$work/$name.tar.gz" "$work/$name.zip" "$out/"

# Stopped halfway through packing a large site, the whole process group signalled as a closed
# terminal or kill does (Ctrl+C's SIGINT is the same trap, but a script's background job starts
# with SIGINT ignored): the stage goes, the earlier archives stay.
for signal in TERM HUP; do
    fresh_site
    head -c $((48 * 1024 * 1024)) /dev/urandom >"$site/large.bin"
    setsid "$script" "$site" "$out" "$name" >/dev/null 2>&1 &
    packer=$!
    wait_for 20 compgen -G "$out/.archive-stage.*/$name.tar.gz" ||
        fail "SIG$signal: the packing did not get to the archives"
    kill -"$signal" -- -"$packer"
    status=0
    wait "$packer" || status=$?
    ((status >= 128)) || fail "SIG$signal: status $status"
    [[ -z $(leftovers "$out") ]] || fail "SIG$signal: left $(leftovers "$out")"
    cmp -s "$out/$name.tar.gz" "$work/$name.tar.gz" || fail "SIG$signal: the earlier archive changed"
done
echo "ok: archives at odd paths; every bad site, output and interruption refused in one line"

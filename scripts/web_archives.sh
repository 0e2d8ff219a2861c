#!/usr/bin/env bash
# scripts/web.sh --archive: packs the built site as NAME/ into DIR/NAME.tar.gz and DIR/NAME.zip,
# for a sysop to unpack on a web host:
#   scripts/web_archives.sh SITE DIR NAME
# The site is copied into a folder of its own in DIR and packed there, and both archives renamed
# into place once both are whole; a failed or interrupted run removes all it wrote and leaves any
# earlier archives as they were (a stop signal that comes while they are renamed ends the run
# once both new ones are in place: never one of each). A site holding a symbolic link (or a FIFO, a device, a socket) is
# refused: the archives would hold the link, not the file the site serves. Every fault is one
# line and status 1; a stop signal's status is 128 + its number.
set -euo pipefail
program=scripts/web.sh

# The text with its control characters spelled out (a newline as \x0A), as the programs show
# file names.
shown() {
    local text=$1 out="" character i
    for ((i = 0; i < ${#text}; i++)); do
        character=${text:i:1}
        if [[ $character == [[:cntrl:]] ]]; then
            printf -v character '\\x%02X' "'$character"
        fi
        out+=$character
    done
    printf '%s' "$out"
}

fail() {
    printf '%s: %s\n' "$program" "$(shown "$1")" >&2
    exit 1
}

# What a tool said, without its name and beyond its first line.
reason() {
    local said=${1%%$'\n'*}
    said=${said#*: }
    printf '%s' "${said:-failed}"
}

if (($# != 3)); then
    fail "usage: scripts/web_archives.sh SITE DIR NAME"
fi
site=$1 dir=$2 name=$3
# Absolute, so that no name is read as an option.
[[ $site == /* ]] || site="$PWD/$site"
[[ $dir == /* ]] || dir="$PWD/$dir"
if [[ -z $name || $name == */* || $name == .* ]]; then
    fail "the archives' name '$name' is not a plain file name"
fi
if [[ -L $site || ! -d $site || ! -f $site/index.html ]]; then
    fail "$site is not a built site (a folder with index.html): build it with scripts/web.sh first"
fi
if IFS= read -r -d '' odd < <(find "$site" -mindepth 1 \( -type l -o ! -type f ! -type d \) -print0); then
    if [[ -L $odd ]]; then
        fail "$odd is a symbolic link: the archives would hold the link, not the file; put the file itself there"
    fi
    fail "$odd is not a regular file or folder: the archives cannot hold it"
fi
[[ -d $dir ]] || fail "cannot write the archives in $dir: no such folder"
real_site="$(realpath -- "$site")/" real_dir="$(realpath -- "$dir")/"
if [[ $real_dir == "$real_site"* ]]; then
    fail "$dir is inside the site: the archives would be in what they pack"
fi

stage=""
cleanup() {
    if [[ -n $stage ]]; then
        rm -rf -- "$stage"
    fi
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

said="$(mktemp -d "$dir/.archive-stage.XXXXXX" 2>&1)" ||
    fail "cannot write the archives in $dir: $(reason "$said")"
stage=$said
said="$(cp -R -- "$site" "$stage/$name" 2>&1)" || fail "cannot copy the site: $(reason "$said")"
for format in gnutar zip; do
    if [[ $format == zip ]]; then
        archive="$name.zip" flags=cf
    else
        archive="$name.tar.gz" flags=czf
    fi
    said="$(cd "$stage" && cmake -E tar "$flags" "$archive" --format="$format" "$name" 2>&1)" ||
        fail "cannot write $dir/$archive: $(reason "$said")"
done
# Both places are checked before either archive moves, so that a name taken by a folder replaces
# neither; the earlier .tar.gz is kept in the stage until the .zip is in place too, to be put back
# if that fails; and a stop signal while they move takes effect once both are in place.
for archive in "$name.tar.gz" "$name.zip"; do
    if [[ -L $dir/$archive || -d $dir/$archive ]]; then
        fail "cannot put $dir/$archive in place: a folder or a link is there"
    elif [[ -e $dir/$archive && ! -f $dir/$archive ]]; then
        fail "cannot put $dir/$archive in place: it is not a regular file"
    fi
done
stopped=0
trap 'stopped=129' HUP
trap 'stopped=130' INT
trap 'stopped=143' TERM
earlier=""
if [[ -f $dir/$name.tar.gz ]]; then
    earlier="$stage/earlier.tar.gz"
    said="$(ln -- "$dir/$name.tar.gz" "$earlier" 2>&1 || cp -p -- "$dir/$name.tar.gz" "$earlier" 2>&1)" ||
        fail "cannot keep the earlier $dir/$name.tar.gz: $(reason "$said")"
fi
said="$(mv -fT -- "$stage/$name.tar.gz" "$dir/$name.tar.gz" 2>&1)" ||
    fail "cannot put $dir/$name.tar.gz in place: $(reason "$said")"
if ! said="$(mv -fT -- "$stage/$name.zip" "$dir/$name.zip" 2>&1)"; then
    if [[ -n $earlier ]]; then
        mv -fT -- "$earlier" "$dir/$name.tar.gz"
    else
        rm -f -- "$dir/$name.tar.gz"
    fi
    fail "cannot put $dir/$name.zip in place: $(reason "$said")"
fi
for archive in "$name.tar.gz" "$name.zip"; do
    printf 'Wrote %s\n' "$(shown "$dir/$archive")"
done
if ((stopped != 0)); then
    exit "$stopped"
fi

#!/usr/bin/env bash
# docs_test.sh SOURCE_DIR [BIN_DIR]: the README and the pages of docs/ as a reader follows them.
# Every package list they quote is the list of the same name in scripts/setup.sh, word for word
# and in order (a document quotes one as a comment naming it, "<!-- scripts/setup.sh: NAME -->",
# then a fenced block of the packages); every link to a file of the repository finds it, and every
# link to a heading finds the heading; every page of docs/ is linked from the README. The recipes
# name only what the project has: a repository path in backticks is there, a program run as
# `scripts/run.sh PROGRAM`, `build/release/bin/PROGRAM`, `/usr/bin/PROGRAM` or
# `/usr/local/bin/PROGRAM` is one of its programs, and with BIN_DIR (the built programs) every
# option written after a program's name is one its --help lists, with --graphics's form too.
set -euo pipefail
source_dir=$1
bin_dir=${2:-}
setup="$source_dir/scripts/setup.sh"
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The array NAME=( ... ) as scripts/setup.sh writes it, evaluated in a shell of its own.
script_list() {
    local name=$1
    bash -c "$(sed -n "/^$name=(/,/^)/p" "$setup")"'; printf "%s\n" "${'"$name"'[@]}"'
}

quoted=0
for document in "$source_dir/README.md" "$source_dir"/docs/*.md; do
    while IFS= read -r name; do
        quoted=$((quoted + 1))
        expected="$(script_list "$name")"
        [[ -n $expected ]] || fail "${document#"$source_dir"/} quotes $name, which scripts/setup.sh does not define"
        shown="$(awk -v marker="<!-- scripts/setup.sh: $name -->" '
            $0 == marker { found = 1; next }
            found && /^```/ { if (inside) exit; inside = 1; next }
            inside { print }' "$document" | tr -s ' \t' '\n' | sed '/^$/d')"
        if [[ "$shown" != "$expected" ]]; then
            fail "${document#"$source_dir"/} quotes $name as: $(echo $shown); scripts/setup.sh has: $(echo $expected)"
        fi
    done < <(sed -n 's/^<!-- scripts\/setup\.sh: \([a-z_]*\) -->$/\1/p' "$document")
done
for name in run_packages dos_packages test_build_packages test_tool_packages; do
    grep -qx "<!-- scripts/setup.sh: $name -->" "$source_dir/README.md" "$source_dir"/docs/*.md ||
        fail "no document quotes $name"
done
# A heading's anchor as GitHub makes it: lower case, punctuation but hyphens dropped, spaces as
# hyphens.
anchors() {
    sed -n '/^```/,/^```/d; s/^#\{1,6\} //p' "$1" | tr '[:upper:]' '[:lower:]' |
        sed 's/[^a-z0-9 _-]//g; s/ /-/g'
}
links=0
for document in "$source_dir/README.md" "$source_dir"/docs/*.md; do
    shown="${document#"$source_dir"/}"
    while IFS= read -r link; do
        links=$((links + 1))
        target="${link%%#*}" anchor=""
        [[ $link == *"#"* ]] && anchor="${link#*#}"
        file="$document"
        if [[ -n $target ]]; then
            file="$(dirname "$document")/$target"
            [[ -e $file ]] || {
                fail "$shown links to $link: no such file"
                continue
            }
        fi
        if [[ -n $anchor ]] && ! anchors "$file" | grep -qxF "$anchor"; then
            fail "$shown links to $link: no such heading"
        fi
    done < <(sed '/^```/,/^```/d' "$document" | grep -oE '\]\([^)]+\)' |
        sed 's/^](//; s/)$//' | grep -vE '^[a-z]+:')
done
for page in "$source_dir"/docs/*.md; do
    grep -qF "](docs/$(basename "$page"))" "$source_dir/README.md" ||
        fail "the README does not link docs/$(basename "$page")"
done

# What a document shows as code: its fenced blocks' lines and its backticked spans.
all_code() {
    awk '/^```/ { inside = !inside; next } inside' "$1"
    grep -oE '`[^`]+`' "$1" | tr -d '`' || true
}

# Repository paths in backticks: a file or folder, or a source's name without its extension.
paths=0
rooms='scripts|tests|data|bench|docs|tools|door|web|packaging|board|frame|text|tables|music'
rooms+='|machine|driver|console|desktop|fuzz|dos'
for document in "$source_dir/README.md" "$source_dir"/docs/*.md; do
    shown="${document#"$source_dir"/}"
    while IFS= read -r path; do
        paths=$((paths + 1))
        [[ $path == *'*'* || -e $source_dir/$path || -e $source_dir/$path.h ||
            -e $source_dir/$path.cpp ]] || fail "$shown names $path, which the repository has not"
    done < <(grep -oE '`[^`]+`' "$document" | tr -d '`' | grep -E "^($rooms)/[^ ]*$" | sort -u)
done

# The programs: the executables the project builds, and those scripts/run.sh runs.
mapfile -t programs < <(cat "$source_dir"/*/CMakeLists.txt "$source_dir"/*/*/CMakeLists.txt |
    sed -n 's/^add_executable(\([A-Za-z0-9_-]*\) .*/\1/p' | sort -u)
mapfile -t runnable < <(sed -n 's/^ *\(tav0lin[a-z0-9 |-]*\))$/\1/p' "$source_dir/scripts/run.sh" |
    tr '|' '\n' | tr -d ' ')
((${#runnable[@]} > 1)) || fail "scripts/run.sh lists no programs that docs_test.sh can read"
is_one_of() {
    local word=$1
    shift
    printf '%s\n' "$@" | grep -qxF -- "$word"
}
named=0
for document in "$source_dir/README.md" "$source_dir"/docs/*.md; do
    shown="${document#"$source_dir"/}"
    while IFS= read -r program; do
        named=$((named + 1))
        is_one_of "$program" "${runnable[@]}" || fail "$shown runs scripts/run.sh $program, which it does not run"
    done < <(all_code "$document" | grep -oE 'scripts/run\.sh +[a-z][a-z0-9-]*' | sed 's/.* //')
    while IFS= read -r program; do
        named=$((named + 1))
        is_one_of "$program" "${programs[@]}" || fail "$shown names the program $program, which the project does not build"
    done < <(all_code "$document" | grep -oE '(build/release/bin|/usr/bin|/usr/local/bin)/tav0lin[A-Za-z0-9_-]*' |
        sed 's|.*/||')
done

# Each program's options as its --help lists them, and every option a document writes after the
# program's name on the same line (in its code), up to a shell's pipe or list.
options=0
if [[ -n $bin_dir ]]; then
    for program in tav0lin tav0lin-capture tav0lin-compose tav0lin-door; do
        [[ -x $bin_dir/$program ]] || continue
        help="$("$bin_dir/$program" --help)"
        for document in "$source_dir/README.md" "$source_dir"/docs/*.md; do
            shown="${document#"$source_dir"/}"
            while IFS= read -r command; do
                while IFS= read -r option; do
                    options=$((options + 1))
                    grep -qE -- "(^|[^a-z-])${option}([^a-z-]|$)" <<<"$help" ||
                        fail "$shown gives $program $option, which its --help does not list: $command"
                done < <(grep -oE -- '(^|[ [])--[a-z][a-z0-9-]*' <<<"$command" | sed 's/^[ [ ]*//')
                while IFS= read -r form; do
                    options=$((options + 1))
                    grep -qE -- "(^|[^a-z0-9-])${form}([^a-z0-9-]|$)" <<<"$help" ||
                        fail "$shown gives $program --graphics $form, which its --help does not list"
                done < <(grep -oE -- '--graphics[ =][a-z0-9-]+' <<<"$command" | sed 's/^--graphics.//')
            done < <(all_code "$document" | grep -oE -- "(^|[ /\"])$program( +[^ |;&)\"]+)*" |
                sed 's/^[ /"]//')
        done
    done
    ((options > 0)) || fail "no program's options were checked in $bin_dir"
fi

((failures == 0)) || exit 1
echo "ok: $quoted package lists agree with scripts/setup.sh, $links links lead somewhere," \
    "$paths repository paths and $named programs named are there, $options options listed"

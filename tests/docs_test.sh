#!/usr/bin/env bash
# docs_test.sh SOURCE_DIR: the README and the pages of docs/ as a reader follows them. Every package
# list they quote is the list of the same name in scripts/setup.sh, word for word and in order
# (a document quotes one as a comment naming it, "<!-- scripts/setup.sh: NAME -->", then a fenced
# block of the packages); every link to a file of the repository finds it, and every link to a
# heading finds the heading; every page of docs/ is linked from the README.
set -euo pipefail
source_dir=$1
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

((failures == 0)) || exit 1
echo "ok: $quoted package lists agree with scripts/setup.sh, $links links lead somewhere"

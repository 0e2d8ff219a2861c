#!/usr/bin/env bash
# Before a release, everything a user reads states the version the programs state:
#   release_check.sh SOURCE_DIR BUILD_DIR WEB_DIR PROGRAM...
# each PROGRAM's --version, all the same, and the project() line in CMakeLists.txt; the Debian
# package CPack makes from BUILD_DIR, its Version and its changelog; the manual page; every
# "tav0lin... X.Y.Z" the README and docs/ show, the package file names they quote against the
# file CPack made, and the web archives they quote against the files scripts/web.sh --archive
# wrote; and, when WEB_DIR is not empty (scripts/web.sh has built the page there), the site's
# README.txt and the README.txt in that version's archives.
set -euo pipefail
mode=release
# shellcheck source=tests/e2e/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source_dir=$1 build=$2 web_dir=$3
shift 3
need cpack dpkg-deb dpkg-shlibdeps file

# The version as a user meets it first: what the programs say.
version=""
for program in "$@"; do
    name="$(basename "$program")"
    said="$("$program" --version)" || fail "$name --version failed"
    [[ $said =~ ^$name\ ([0-9]+\.[0-9]+\.[0-9]+)$ ]] || fail "$name --version says '$said'"
    [[ -z $version || ${BASH_REMATCH[1]} == "$version" ]] ||
        fail "$name --version says ${BASH_REMATCH[1]}, the programs before it $version"
    version="${BASH_REMATCH[1]}"
done
[[ -n $version ]] || fail "no program to ask"
checked=("$# programs' --version: $version")
project="$(sed -n 's/^project(tav0lin VERSION \([0-9][0-9.]*\) .*/\1/p' "$source_dir/CMakeLists.txt")"
[[ $project == "$version" ]] || fail "CMakeLists.txt's project() says '$project', the programs $version"
checked+=("CMakeLists.txt")

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    fail "cpack failed: $(cat "$work/cpack.log")"
debs=("$work/out"/*.deb)
((${#debs[@]} == 1)) && [[ -f ${debs[0]} ]] || fail "cpack made no one package: ${debs[*]}"
made="$(basename "${debs[0]}")"
package_version="$(dpkg-deb -f "${debs[0]}" Version)"
[[ $package_version == "$version-"* ]] ||
    fail "the package is version $package_version, the programs $version"
[[ $made == "tav0lin_${package_version}_$(dpkg-deb -f "${debs[0]}" Architecture).deb" ]] ||
    fail "the package is called $made, not after its version $package_version"
dpkg-deb --fsys-tarfile "${debs[0]}" | tar -xO ./usr/share/doc/tav0lin/changelog.Debian.gz |
    gzip -dc | head -n 1 | grep -q "^tav0lin ($package_version) " ||
    fail "the package's changelog does not start with $package_version"
dpkg-deb --fsys-tarfile "${debs[0]}" | tar -xO ./usr/share/man/man1/tav0lin.1.gz | gzip -dc |
    head -n 1 | grep -q "\"tav0lin $version\"" || fail "the manual page's heading is not tav0lin $version"
checked+=("package $made" "its changelog" "the manual page")

# What the README and docs/ quote: "tav0lin 1.0.0", "tav0lin-capture 1.0.0", the package
# "tav0lin_1.0.0-1_amd64.deb" (the file CPack made, on any architecture), the archives
# "tav0lin-web-1.0.0.tar.gz" and ".zip" (the files scripts/web.sh wrote, where it has).
documents=("$source_dir/README.md" "$source_dir"/docs/*.md)
while IFS=: read -r document quoted; do
    shown="${document#"$source_dir"/}"
    case "$quoted" in
        tav0lin_*.deb)
            [[ ${quoted%_*} == "${made%_*}" ]] ||
                fail "$shown names the package $quoted; cpack made $made"
            ;;
        tav0lin-web-*)
            [[ $quoted =~ ^tav0lin-web-$version(/|\.tar\.gz|\.zip)$ ]] ||
                fail "$shown names the web archive $quoted, for version $version"
            if [[ -n $web_dir && $quoted != */ && -d $web_dir ]] && compgen -G "$web_dir/tav0lin-web-*" >/dev/null; then
                [[ -f $web_dir/$quoted ]] || fail "$shown names $quoted, which scripts/web.sh --archive did not write"
            fi
            ;;
        *)
            [[ $quoted == *" $version" ]] || fail "$shown shows '$quoted', the programs $version"
            ;;
    esac
done < <(grep -oE 'tav0lin[a-z-]*([ -][0-9]+\.[0-9]+\.[0-9]+(/|\.tar\.gz|\.zip)?|_[0-9][^ `]*\.deb)' \
    "${documents[@]}")
checked+=("README.md and docs/")

if [[ -n $web_dir ]]; then
    readme="$web_dir/site/README.txt"
    [[ -f $readme ]] || fail "no $readme: scripts/web.sh has not built the site"
    head -n 1 "$readme" | grep -q "^tav0lin $version " ||
        fail "the site's README.txt starts '$(head -n 1 "$readme")', the programs $version"
    checked+=("site README.txt")
    for archive in "$web_dir/tav0lin-web-$version.tar.gz" "$web_dir/tav0lin-web-$version.zip"; do
        [[ -f $archive ]] || continue
        mkdir -p "$work/archive"
        cmake -E chdir "$work/archive" cmake -E tar xf "$archive"
        cmp -s "$work/archive/tav0lin-web-$version/README.txt" "$readme" ||
            fail "$(basename "$archive") holds another README.txt than the site's"
        rm -rf "$work/archive"
        checked+=("$(basename "$archive")")
    done
fi
printf -v summary '%s, ' "${checked[@]}"
echo "ok: version $version in ${summary%, }"

#!/usr/bin/env bash
# Before a release, every place that states the version states the same one:
#   release_check.sh SOURCE_DIR BUILD_DIR WEB_DIR PROGRAM...
# the project() line in CMakeLists.txt; each PROGRAM's --version; the Debian package CPack makes
# from BUILD_DIR and its changelog; every "tav0lin... X.Y.Z" the README shows; and, when WEB_DIR
# is not empty (scripts/web.sh has built the page there), the site's README.txt and, where
# scripts/web.sh --archive wrote them, the README.txt in that version's archives.
set -euo pipefail
mode=release
# shellcheck source=tests/e2e/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source_dir=$1 build=$2 web_dir=$3
shift 3
need cpack dpkg-deb dpkg-shlibdeps file

version="$(sed -n 's/^project(tav0lin VERSION \([0-9][0-9.]*\) .*/\1/p' "$source_dir/CMakeLists.txt")"
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "no version in CMakeLists.txt's project() line"
checked=("CMakeLists.txt $version")

for program in "$@"; do
    name="$(basename "$program")"
    said="$("$program" --version)" || fail "$name --version failed"
    [[ $said == "$name $version" ]] || fail "$name --version says '$said', CMakeLists.txt $version"
done
checked+=("$# programs")

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    fail "cpack failed: $(cat "$work/cpack.log")"
debs=("$work/out"/*.deb)
package_version="$(dpkg-deb -f "${debs[0]}" Version)"
[[ $package_version == "$version-"* ]] ||
    fail "the package is version $package_version, CMakeLists.txt $version"
dpkg-deb --fsys-tarfile "${debs[0]}" | tar -xO ./usr/share/doc/tav0lin/changelog.Debian.gz |
    gzip -dc | head -n 1 | grep -q "^tav0lin ($package_version) " ||
    fail "the package's changelog does not start with $package_version"
checked+=("package $package_version")

# The versions the README quotes: "tav0lin 1.0.0", "tav0lin-capture 1.0.0", the package
# "tav0lin_1.0.0-1_amd64.deb", the archive "tav0lin-web-1.0.0.zip".
while read -r quoted; do
    [[ $quoted == *[\ _-]"$version" ]] ||
        fail "README.md shows '$quoted', CMakeLists.txt $version"
done < <(grep -oE 'tav0lin[a-z-]*[ _-][0-9]+\.[0-9]+\.[0-9]+' "$source_dir/README.md")
checked+=("README.md")

if [[ -n $web_dir ]]; then
    readme="$web_dir/site/README.txt"
    [[ -f $readme ]] || fail "no $readme: scripts/web.sh has not built the site"
    head -n 1 "$readme" | grep -q "^tav0lin $version " ||
        fail "the site's README.txt starts '$(head -n 1 "$readme")', CMakeLists.txt $version"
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

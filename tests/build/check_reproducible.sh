#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The same sources give the same bytes wherever and whenever they are built: builds the Windows
# program, the Linux program (and its debug information) and the release packages with their
# BUILDINFO (scripts/package) twice, from two copies of the sources in two folders of different
# names and depths, one copy with the files' own times and one with the time of the copy, under
# different umasks, time zones and locales, and compares them byte for byte. The second copy also
# has what a developer's folder and shell may have: build/host and build/win32 configured
# beforehand as Debug builds, and CFLAGS, CXXFLAGS and LDFLAGS set; the packages must not take
# them in. The copies are the working tree (committed or not, without the ignored files), each
# committed as one commit with the time of the working tree's last commit (the same commit in
# both), and built as a clone is: scripts/package takes that time from git, with no
# SOURCE_DATE_EPOCH set (some tools would take their time stamps from it, and a plain build has
# none).
# Usage: check_reproducible.sh <source folder>
set -euo pipefail
source_dir=$(cd "$1" && pwd)
work=$(mktemp -d /tmp/brightrelay-reproducible.XXXXXX)
trap 'rm -rf "$work"' EXIT
unset SOURCE_DATE_EPOCH
commit_time=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || echo 1700000000)

sources() {  # the tracked and the new files, those deleted in the working tree left out
  if git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
    git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
      (cd "$source_dir" && while IFS= read -r -d '' f; do [[ -f $f ]] && printf '%s\0' "$f"; done)
  else
    (cd "$source_dir" && find . -path ./build -prune -o -path ./.git -prune -o -type f -print0)
  fi
}

build() {  # build <folder> <tar option for the files' times> <umask> <TZ> <locale> [debug [VAR=value...]]
  local folder=$1 times=$2 mask=$3 zone=$4 locale=$5 debug=${6:-}
  shift $(($# < 6 ? $# : 6))
  mkdir -p "$folder"
  sources | tar -C "$source_dir" --null -T - -cf - | tar -C "$folder" ${times:+"$times"} -xf -
  git -C "$folder" -c init.defaultBranch=main init -q
  git -C "$folder" add -A
  GIT_AUTHOR_DATE="@$commit_time +0000" GIT_COMMITTER_DATE="@$commit_time +0000" git -C "$folder" \
    -c user.name=build -c user.email=build@localhost -c commit.gpgsign=false \
    commit -q --no-verify -m "the sources as built"
  if [[ -n $debug ]]; then  # a developer's folders, configured otherwise beforehand
    (cd "$folder" && cmake --preset host -DCMAKE_BUILD_TYPE=Debug >/dev/null &&
      cmake --preset win32 -DCMAKE_BUILD_TYPE=Debug >/dev/null) ||
      { echo "the Debug builds could not be configured in $folder"; exit 1; }
  fi
  local developer=${debug:+, build/host and build/win32 configured as Debug}${*:+, $*}
  echo "building in $folder (umask $mask, TZ=$zone, LC_ALL=$locale$developer)"
  (umask "$mask" && cd "$folder" && env TZ="$zone" LC_ALL="$locale" "$@" scripts/package >/dev/null) ||
    { echo "scripts/package failed in $folder"; exit 1; }
}

first=$work/a/brightrelay
second=$work/second-build/in/a/deeper/folder/brightrelay-copy
build "$first" "" 022 UTC C
build "$second" --touch 077 Pacific/Chatham C.UTF-8 debug CFLAGS=-O0 CXXFLAGS=-O0 LDFLAGS=-Wl,--build-id=none

outputs=(build/package-win32/brightrelay.exe build/package-host/brightrelay build/package-host/brightrelay.debug)
for package in "$first"/build/packages/*; do
  outputs+=("build/packages/$(basename "$package")")
done
fail=0
for output in "${outputs[@]}"; do
  if [[ ! -f $second/$output ]]; then
    echo "only the first build made $output"; fail=1
  elif cmp -s "$first/$output" "$second/$output"; then
    echo "same bytes: $output $(sha256sum <"$first/$output" | cut -c1-64)"
  else
    echo "DIFFERENT: $output ($(cmp -l "$first/$output" "$second/$output" 2>/dev/null | wc -l) bytes differ;" \
      "sizes $(stat -c %s "$first/$output") and $(stat -c %s "$second/$output"))"
    fail=1
  fi
done
for kind in '*.zip' '*.tar.gz' SHA256SUMS BUILDINFO; do
  compgen -G "$first/build/packages/$kind" >/dev/null || { echo "no build/packages/$kind was made"; fail=1; }
done
# Committed sources: the release's version, with nothing after the number.
if compgen -G "$first/build/packages/*-dirty-*" >/dev/null; then
  echo "a committed tree gave -dirty packages: $(cd "$first/build/packages" && echo *-dirty-*)"; fail=1
fi
exit $fail

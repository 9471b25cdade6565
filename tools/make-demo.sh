#!/usr/bin/env bash
# Prepares a demo folder: a notebook program packed in NOTES.ZIP and
# NOTES.LZH by the project's own archivers, and a menu file for each build.
# An existing demo folder is left as it is, so saved notes survive.
#   make-demo.sh BUILD_DIR DEMO_DIR
set -euo pipefail
build=$1
demo=$2
[ -f "$demo/ZIPQLB.LUP" ] && exit 0
mkdir -p "$demo"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build/qlb_demo_notes" "$work/NOTES.EXE"
printf 'Welcome! Type a line; with Rezip on it is kept in the archive.\r\n' > "$work/NOTES.TXT"
(cd "$work" && "$build/qlb-archive" zip "$demo/NOTES.ZIP" NOTES.EXE NOTES.TXT >/dev/null)
(cd "$work" && "$build/qlb-archive" lha "$demo/NOTES.LZH" NOTES.EXE NOTES.TXT >/dev/null)
printf '1\r\nx\r\nNOTES\r\nnotes.exe\r\n' > "$demo/ZIPQLB.LUP"
printf '1\r\nx\r\nNOTES\r\nnotes.exe\r\n' > "$demo/LHAQLB.LUP"
echo "Demo folder ready: $demo"

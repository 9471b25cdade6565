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
menu='1\r\nx\r\nNOTES\r\nnotes.exe\r\n'
# The DOS program joins the menu where DOSBox can run it.
if [ -f "$build/VISITS.COM" ] && { [ -n "${QLB_DOSBOX:-}" ] && [ "$QLB_DOSBOX" != none ] || command -v dosbox >/dev/null; }; then
  mkdir "$work/dos"
  cp "$build/VISITS.COM" "$work/dos/VISITS.COM"
  (cd "$work/dos" && "$build/qlb-archive" zip "$demo/VISITS.ZIP" VISITS.COM >/dev/null)
  (cd "$work/dos" && "$build/qlb-archive" lha "$demo/VISITS.LZH" VISITS.COM >/dev/null)
  menu='2\r\nx\r\nNOTES\r\nnotes.exe\r\nVISITS\r\nvisits.com\r\n'
fi
printf "$menu" > "$demo/ZIPQLB.LUP"
printf "$menu" > "$demo/LHAQLB.LUP"
echo "Demo folder ready: $demo"

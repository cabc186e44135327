#!/usr/bin/env bash
# The desktop entry and the service menu as a desktop reads them: the converter is offered in
# "Open With" for PDF files and as "Convert to Images", but never takes PDF files from the viewer
# that the desktop declares as their default application.
# Usage: desktop_entry_test.sh DATA_DIR (the source folder holding the entries)
set -euo pipefail
data=$1
app_id=example.quorvane.PDFImage
command -v xdg-mime >/dev/null || { echo "xdg-mime is missing: run scripts/install-deps" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The value of key in the main group of a desktop file.
entry_value() {
  awk -F= -v key="$2" '/^\[/ { main = ($0 == "[Desktop Entry]") } main && $1 == key { print substr($0, length(key) + 2); exit }' "$1"
}
# The value of key in the group named group.
group_value() {
  awk -F= -v key="$3" -v group="[$2]" '/^\[/ { inside = ($0 == group) } inside && $1 == key { print substr($0, length(key) + 2); exit }' "$1"
}

entry=$data/$app_id.desktop
menu=$data/$app_id.convert.desktop

# ---- what the entries say
desktop-file-validate "$entry" || fail "desktop-file-validate rejects $entry"
categories=$(entry_value "$entry" Categories)
[[ ";$categories" != *";Viewer;"* ]] || fail "the entry calls the converter a viewer: $categories"
[[ ";$(entry_value "$entry" MimeType)" == *";application/pdf;"* ]] || fail "PDF files lost Open With"
[[ "$(entry_value "$entry" StartupWMClass)" == QuorvanePDFImage ]] || fail "StartupWMClass"
action=$(entry_value "$entry" Actions)
action=${action%%;*}
[[ "$(group_value "$entry" "Desktop Action $action" Name)" == "Convert to Images" ]] ||
  fail "no Convert to Images action in the entry"
[[ "$(group_value "$entry" "Desktop Action $action" Exec)" == "QuorvanePDFImage --convert %F" ]] ||
  fail "the entry's action does not convert the files it is given"
[[ "$(entry_value "$menu" Type)" == Service ]] || fail "the service menu is not a service"
[[ ";$(entry_value "$menu" MimeType)" == *";application/pdf;"* ]] || fail "service menu MIME type"
menu_action=$(entry_value "$menu" Actions)
menu_action=${menu_action%%;*}
[[ "$(group_value "$menu" "Desktop Action $menu_action" Name)" == "Convert to Images" ]] ||
  fail "no Convert to Images entry in the service menu"
[[ "$(group_value "$menu" "Desktop Action $menu_action" Exec)" == "QuorvanePDFImage --convert %F" ]] ||
  fail "the service menu does not convert the files it is given"

# ---- a desktop with our entry installed beside a viewer that sorts after it
applications=$scratch/share/applications
mkdir -p "$applications" "$scratch/config" "$scratch/home"
cp "$entry" "$applications/"
cat >"$applications/org.example.Viewer.desktop" <<'ENTRY'
[Desktop Entry]
Type=Application
Name=Example Viewer
Exec=true %U
Categories=Graphics;Viewer;
MimeType=application/pdf;
ENTRY
update-desktop-database "$applications" 2>/dev/null || true

query() {
  env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u KDE_FULL_SESSION -u GNOME_DESKTOP_SESSION_ID \
    HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_CONFIG_DIRS="$scratch/config-dirs" \
    XDG_DATA_HOME="$scratch/data-home" XDG_DATA_DIRS="$scratch/share" \
    xdg-mime query default application/pdf
}

declared='[Default Applications]
application/pdf=org.example.Viewer.desktop'
# Declared by the distribution beside the installed entries, then by the user.
for place in "$applications/mimeapps.list" "$scratch/config/mimeapps.list"; do
  printf '%s\n' "$declared" >"$place"
  answer=$(query)
  [[ "$answer" == org.example.Viewer.desktop ]] ||
    fail "with the viewer declared in $place, xdg-mime names '$answer'"
  rm "$place"
done

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "desktop entry checks passed"

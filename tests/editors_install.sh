#!/bin/bash
# velto-host editors install|remove, in a prefix of the test's own: a fake
# shotcut and flowblade program on PATH with Shotcut's filter folder and a
# copy of Flowblade's filter list (the real one when Flowblade is installed,
# a small stand-in otherwise), and HOME in the test's folder for Kdenlive.
# usage: editors_install.sh VELTO_HOST
set -euo pipefail
velto_host=$(realpath "$1")
fail() { echo "editors install: $*" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/velto_editors_install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
filters=$prefix/share/flowblade/Flowblade/res/filters/filters.xml
mkdir -p "$prefix/bin" "$prefix/share/shotcut/qml/filters/stock_filter" "$(dirname "$filters")" "$work/home"
printf '#!/bin/sh\n' > "$prefix/bin/shotcut"
cp "$prefix/bin/shotcut" "$prefix/bin/flowblade"
chmod +x "$prefix/bin/shotcut" "$prefix/bin/flowblade"
echo "stock" > "$prefix/share/shotcut/qml/filters/stock_filter/meta.qml"
real=/usr/share/flowblade/Flowblade/res/filters/filters.xml
if [ -f "$real" ]; then cp "$real" "$filters"; else
    printf '<filters>\n    <filter id="frei0r.tint0r">\n        <name>Tint</name>\n    </filter>\n</filters>\n' > "$filters"
fi
cp "$filters" "$work/original.xml"
chmod 640 "$filters"
export HOME=$work/home PATH=$prefix/bin:$PATH
unset XDG_DATA_HOME
kd=$HOME/.local/share/kdenlive/effects
run() { "$velto_host" editors "$@" > "$work/out" 2> "$work/err"; }
snapshot() { (cd "$work" && find home prefix -type f -print0 | sort -z | xargs -0 sha256sum); }

# --dry-run names every file and changes none.
before=$(snapshot)
run install --dry-run || fail "install --dry-run failed: $(cat "$work/err")"
[ "$(snapshot)" = "$before" ] || fail "install --dry-run changed files"
grep -q "^would write $kd/frei0r_velto_colorizer.xml" "$work/out" || fail "--dry-run did not name the Kdenlive file"
grep -q "^would back up $filters" "$work/out" || fail "--dry-run did not name Flowblade's backup"

# install writes each file, printed, and a second install changes nothing.
run install || fail "install failed: $(cat "$work/err")"
for f in "$kd/frei0r_velto_colorizer.xml" "$kd/frei0r_velto_diffusion.xml" \
         "$prefix/share/shotcut/qml/filters/velto_diffusion/ui.qml" \
         "$prefix/share/shotcut/qml/filters/velto_colorizer/meta.qml" "$filters.velto-backup"; do
    [ -f "$f" ] || fail "install did not write $f"
done
grep -q "^write $filters" "$work/out" || fail "install did not say it changed $filters"
cmp -s "$filters.velto-backup" "$work/original.xml" || fail "the backup is not Flowblade's file as it was"
[ "$(stat -c %a "$filters")" = 640 ] || fail "install changed the permissions of $filters"
python3 - "$filters" <<'PY' || fail "Flowblade's list does not parse or lacks velto's filters after install"
import sys, xml.etree.ElementTree as ET
ids = [f.get("id") for f in ET.parse(sys.argv[1]).getroot().findall("filter")]
assert "frei0r.velto_colorizer" in ids and "frei0r.velto_diffusion" in ids, ids
assert ids.count("frei0r.velto_colorizer") == 1
PY
after=$(snapshot)
run install || fail "a second install failed: $(cat "$work/err")"
[ "$(snapshot)" = "$after" ] || fail "a second install changed files"

# remove takes out exactly that: Flowblade's file comes back byte for byte,
# Shotcut's own filters stay.
run remove || fail "remove failed: $(cat "$work/err")"
cmp -s "$filters" "$work/original.xml" || fail "remove did not give $filters back as it was"
[ ! -e "$prefix/share/shotcut/qml/filters/velto_diffusion" ] || fail "remove left Shotcut's velto_diffusion folder"
[ ! -e "$kd/frei0r_velto_colorizer.xml" ] || fail "remove left the Kdenlive file"
[ -f "$prefix/share/shotcut/qml/filters/stock_filter/meta.qml" ] || fail "remove touched Shotcut's own filter"

# Refusals: each leaves every file as it was and names the file.
refuse() {  # refuse WHAT PATTERN ARGS...
    local what=$1 pattern=$2 before status=0
    shift 2
    before=$(snapshot)
    run "$@" || status=$?
    [ "$status" -eq 1 ] || fail "$what: exit status $status, expected 1"
    grep -q -- "$pattern" "$work/err" || fail "$what: the message '$(cat "$work/err")' does not say '$pattern'"
    [ "$(snapshot)" = "$before" ] || fail "$what: files were changed"
    echo "editors install: $what refused: $(cat "$work/err")"
}
mkdir -p "$kd"
echo '<effect tag="frei0r.velto_colorizer">mine</effect>' > "$kd/frei0r_velto_colorizer.xml"
refuse "a Kdenlive file of someone else's" "was not written by velto" install
rm "$kd/frei0r_velto_colorizer.xml"
cp "$work/original.xml" "$work/saved.xml"
sed -i 's#</filters>#<filter id="frei0r.velto_diffusion"><name>x</name></filter>\n</filters>#' "$filters"
refuse "a Flowblade filter velto did not add" "already has a filter frei0r.velto_diffusion" install
printf '    <!-- velto begin: added by velto-host editors install; '"'"'velto-host editors remove'"'"' takes it out -->\n' > "$work/begin"
cp "$work/saved.xml" "$filters"
sed -i "s#</filters>#$(sed 's/[#&]/\\&/g' "$work/begin")</filters>#" "$filters"
refuse "a damaged velto block" "damaged velto block" remove
echo "<html></html>" > "$filters"
refuse "a file that is not Flowblade's list" "does not look like Flowblade" install
echo "editors install: dry run, install, repeat, remove and refusals all behave"

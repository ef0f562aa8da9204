#!/usr/bin/env bash
# quarn-flash --help is the one list of its options; the manual page and the
# JSON events' document must not drift from the program: every option of
# --help is in the page and the page names no option that --help lacks, every
# exit status of --help has its entry, and every event that the program
# writes is documented.
# Usage: help-and-docs.sh QUARN_FLASH SOURCE_DIR
set -u
flash=$1
source_dir=$2
. "$(dirname "$0")/flash-script.sh"
"$flash" --help >"$work/help" || fail "--help failed"
page=$source_dir/packaging/quarn-flash.1
# The page writes each hyphen of an option as \-.
sed 's/\\-/-/g' "$page" >"$work/page"

grep -o -- '--[a-z][a-z-]*' "$work/help" | sort -u >"$work/help-options"
grep -o -- '--[a-z][a-z-]*' "$work/page" | sort -u >"$work/page-options"
missing=$(comm -23 "$work/help-options" "$work/page-options" | tr '\n' ' ')
[ -z "$missing" ] || fail "the manual page lacks $missing"
unknown=$(comm -13 "$work/help-options" "$work/page-options" | tr '\n' ' ')
[ -z "$unknown" ] || fail "the manual page names options that --help does not: $unknown"

# "Exit status: 0 when ...; 2 bad command line ...": the numbers that start a
# clause, and each as ".B N" in the page.
statuses=$(sed -n '/^Exit status:/,/^$/p' "$work/help" | tr '\n' ' ' | grep -oE '(: |; )[0-9]+ ' | grep -oE '[0-9]+')
[ -n "$statuses" ] || fail "no exit status found in --help"
for status in $statuses; do
  grep -qE "^\.B $status(\+N)?$" "$page" || fail "the manual page lacks exit status $status"
done
for section in ENVIRONMENT BUGS; do
  grep -q "^\.SH $section" "$page" || fail "the manual page has no $section section"
done
grep -q "^\.B LIBUSB_DEBUG" "$page" || fail "the manual page does not tell LIBUSB_DEBUG"
grep -q "^\.B QUARN_TRACE" "$source_dir/packaging/QuarnForVxUpdateOnly.1" || fail "the window's page does not tell QUARN_TRACE"

# Every "event":"NAME" that quarn-flash writes has its heading in the document.
events=$(cat "$source_dir"/cli/JsonOutput.cpp "$source_dir"/tools/common/JsonLine.cpp \
  | grep -oE '\\"event\\":\\"[a-z]+' | sed 's/.*"//' | sort -u)
[ -n "$events" ] || fail "no event found in the program's sources"
for event in $events; do
  grep -q "^### \`$event\`" "$source_dir/doc/json-events.md" || fail "doc/json-events.md lacks the event $event"
done
# The README names the emulated old box's version as the program shows it.
old_box=$("$flash" --emulated --virtual-clock --old-box --info 2>&1 | sed -n 's/^Programming box identified, firmware version \([0-9A-F]*\)\.$/\1/p')
[ -n "$old_box" ] || fail "--old-box --info named no version"
grep -q -- "^- \`--old-box\`: the box's firmware ($old_box)" "$source_dir/README.md" || fail "README does not give the old box's version as $old_box"

echo "manual page: $(wc -l <"$work/help-options") options and exit statuses $(echo $statuses) as --help; events: $(echo $events)"

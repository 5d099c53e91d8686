#!/bin/bash
# The man page says what --help says: every option of every command, the
# version, and each command's help text whole.
# usage: man_page.sh VELTO_HOST MAN_PAGE
set -eu
host=$1
page=$2
[ -f "$page" ] || { echo "man page: no $page" >&2; exit 1; }
text=$(mktemp)
trap 'rm -f "$text"' EXIT
# The page as text: roff escapes undone, font changes dropped.
sed -e 's/\\-/-/g' -e 's/\\(em/-/g' -e 's/\\f[BIRP]//g' -e 's/\\e/\\/g' -e 's/^\\&//' "$page" > "$text"
failed=0
grep -q "$("$host" --version)" "$text" || { echo "man page: no version line" >&2; failed=1; }
for command in "" info render list validate frames manifest "manifest merge" "manifest check" help version; do
    for option in $("$host" $command --help | grep -oE '(^|[ ,])--?[A-Za-z][A-Za-z0-9-]*' | tr -d ' ,' | sort -u); do
        grep -q -- "$option" "$text" || { echo "man page: '$command' option $option missing" >&2; failed=1; }
    done
done
# Each command's help, line by line.
for command in info render list validate frames manifest "manifest merge" "manifest check" help version; do
    "$host" $command --help | while IFS= read -r line; do
        [ -z "$line" ] && continue
        grep -qF -- "$line" "$text" || { echo "man page: '$command --help' line missing: $line" >&2; exit 1; }
    done || failed=1
done
# ENVIRONMENT: every variable 'help environment' names, under its heading.
env_section=$(sed -n '/^\.SH ENVIRONMENT/,/^\.SH /p' "$text")
[ -n "$env_section" ] || { echo "man page: no ENVIRONMENT section" >&2; failed=1; }
for variable in $("$host" help environment | grep -oE '^[A-Z][A-Z0-9_]+(, [A-Z][A-Z0-9_]+)*' | tr -d ','); do
    grep -q "$variable" <<< "$env_section" || { echo "man page: ENVIRONMENT lacks $variable" >&2; failed=1; }
done
[ $failed -eq 0 ] && echo "man page: every command, option and help line of velto-host is in $page"
exit $failed

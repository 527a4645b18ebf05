#!/bin/sh
# A tool's manual page names every option that its --help names, and has a
# real NAME line rather than help2man's "manual page for" stand-in.
#   man_page_test.sh TOOL PAGE.1.gz
set -eu
tool=$1
page=$2

# The page as text: font changes and escaped dashes taken out.
text=$(gzip -dc "$page" | sed -e 's/\\f[BIRP]//g' -e 's/\\[,/]//g' -e 's/\\-/-/g')

status=0
options=$("$tool" --help | grep -oE '(^|[[:space:],[])--?[[:alnum:]][[:alnum:]-]*' |
          sed 's/^[^-]*//' | sort -u)
[ -n "$options" ] || { echo "no option found in $tool --help"; exit 1; }
for option in $options; do
  if ! printf '%s\n' "$text" | grep -qF -e "$option"; then
    echo "$page does not mention $option, which $tool --help names"
    status=1
  fi
done

name_line=$(printf '%s\n' "$text" | sed -n '/^\.SH NAME/{n;p;q}')
case "$name_line" in
  *"manual page for"*|"") echo "$page has no NAME line of its own: '$name_line'"; status=1 ;;
esac
exit $status

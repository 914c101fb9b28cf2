#!/usr/bin/env bash
# man_options.sh MANPAGE PROGRAM: the options the manual page's OPTIONS section lists must be
# the ones PROGRAM takes, as its --help lists them (an option table), or, for the window, which
# names a command line it does not act on in its log with the usage, as the usage's brackets.
# Prints both lists and fails when they differ.
set -euo pipefail
page=$1
program=$2

# The tags of the OPTIONS section (the line after each .TP or .TQ), with roff's \- as a plain minus.
from_page() {
  awk '/^\.SH / { inside = ($0 ~ /^\.SH "?OPTIONS"?$/) ; next }
       inside && tag { print; tag = 0; next }
       inside && /^\.T[PQ]/ { tag = 1 }' "$page" |
    sed 's/\\-/-/g' | grep -oE '(^|[^A-Za-z0-9-])--?[A-Za-z][A-Za-z0-9-]*' |
    grep -oE -- '--?[A-Za-z][A-Za-z0-9-]*' | sort -u
}

from_program() {
  local help
  # No display: the window then ends at once, having logged the usage.
  help=$(env -u DISPLAY -u WAYLAND_DISPLAY NO_COLOR=1 "$program" --help 2>&1 || true)
  if grep -qE '^[A-Za-z ]*[Oo]ptions:$' <<<"$help"; then
    # CLI11's table: each option's names, comma-separated, lead its line.
    grep -E '^ +-' <<<"$help" | awk '{ print $1 }' | tr ',' '\n' | sort -u
  else
    local usage
    usage=$(grep -oE 'Usage: .*' <<<"$help" | head -n 1)
    if [ -z "$usage" ]; then
      echo "man_options: $program --help showed neither an option table nor a usage:" >&2
      echo "$help" >&2
      exit 1
    fi
    grep -oE '\[--?[A-Za-z][A-Za-z0-9-]*' <<<"$usage" | tr -d '[' | sort -u
  fi
}

documented=$(from_page)
taken=$(from_program)
if [ -z "$documented" ]; then
  echo "man_options: $page lists no option in its OPTIONS section" >&2
  exit 1
fi
if [ "$documented" != "$taken" ]; then
  echo "man_options: $(basename "$page") and $(basename "$program") --help disagree" >&2
  diff <(echo "$documented") <(echo "$taken") | sed -n 's/^</  only in the manual page: /p; s/^>/  only in --help: /p' >&2
  exit 1
fi
echo "$(basename "$page"): $(wc -l <<<"$documented") options, as $(basename "$program") takes them"

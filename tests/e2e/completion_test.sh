#!/usr/bin/env bash
# The bash completion of quorvane-cli: what it offers after each kind of command line, and
# that it offers every command and option quorvane-cli --help names.
#   completion_test.sh <completion script> <quorvane-cli>
set -uo pipefail
script="$1" cli="$2"
# shellcheck disable=SC1090
. "$script" || { echo "FAIL: the script does not load" >&2; exit 1; }
complete -p quorvane-cli | grep -q -- "-F _quorvane_cli" || {
  echo "FAIL: quorvane-cli has no completion function" >&2
  exit 1
}

failed=0
# What the function offers for a command line whose last word is being typed.
offers() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _quorvane_cli quorvane-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}
expect() {  # the offers, then the command line
  local want="$1" got
  shift
  got=$(offers "$@")
  if [ "$got" != "$want" ]; then
    echo "FAIL: '$*' offered '$got', not '$want'" >&2
    failed=1
  else
    echo "ok: '$*' -> $got"
  fi
}

expect "--help --version find help ports switch-to-nmea watch" quorvane-cli ""
expect "find ports switch-to-nmea watch" quorvane-cli help ""
expect "" quorvane-cli help find ""
expect "find" quorvane-cli fi
expect "switch-to-nmea" quorvane-cli sw
expect "--help --json --verbose -v" quorvane-cli ports ""
expect "--help --json" quorvane-cli ports --verbose ""
expect "--help" quorvane-cli ports -v --json ""
expect "--help garmin magellan other" quorvane-cli find ""
expect "magellan" quorvane-cli find m
expect "--emit --help --json --quick" quorvane-cli find other ""
expect "--all --help --json" quorvane-cli find other --quick ""
expect "--help" quorvane-cli find magellan --emit udev ""
expect "--help --quick" quorvane-cli find other --json ""
expect "--all" quorvane-cli find garmin --quick --a
expect "gpsd udev" quorvane-cli find other --emit ""
expect "--help --json --once garmin magellan other" quorvane-cli watch ""
expect "--help --json --once" quorvane-cli watch other ""
expect "--json" quorvane-cli watch other --once --j
expect "COM" quorvane-cli switch-to-nmea ""
expect "--help --json --save" quorvane-cli switch-to-nmea COM3 ""
expect "--save" quorvane-cli switch-to-nmea COM3 --s
expect "" quorvane-cli frobnicate ""

# Every command and option the program's own help names is offered where it belongs.
help=$("$cli" --help) || { echo "FAIL: $cli --help" >&2; exit 1; }
all=" $(offers quorvane-cli "") "
for command in $(sed -n '/^Commands:/,/^$/p' <<<"$help" | grep -oE '^  [a-z][a-z-]*'); do
  [[ $all == *" $command "* ]] || { echo "FAIL: the command $command is not offered" >&2; failed=1; }
done
offered=" $(offers quorvane-cli ports "") $(offers quorvane-cli find other "") $(offers quorvane-cli find other --quick "") \
$(offers quorvane-cli find other --emit "") $(offers quorvane-cli watch "") \
$(offers quorvane-cli switch-to-nmea COM1 "") "
for option in $(grep -oE -- '(^|[ [|])--?[a-z][a-z-]*' <<<"$help" | grep -oE -- '--?[a-z][a-z-]*' | sort -u); do
  case "$option" in -h | --help | --version) continue ;; esac
  [[ $offered == *" $option "* ]] || { echo "FAIL: the option $option is not offered" >&2; failed=1; }
done
[ "$failed" -eq 0 ] && echo PASS
exit "$failed"

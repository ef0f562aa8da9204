#!/usr/bin/env bash
# The bash completion of quarn-flash against the program it completes: what
# it offers after each kind of option, all read from --help.
# Usage: completion.sh QUARN_FLASH COMPLETION_FILE
set -u
flash=$1
. "$(dirname "$0")/flash-script.sh"
shopt -s extglob
. "$2"
cd "$work" && touch a.vx b.hex run.jsonl notes.txt

# Completes the words (the last one the word being typed) and prints the offers.
offers() {
  COMP_WORDS=("$flash" "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _quarn_flash
  [ ${#COMPREPLY[@]} -eq 0 ] || printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "
}
expect() {
  local want=$1
  shift
  local got
  got=$(offers "$@")
  [ "$got" = "$want" ] || fail "after \"$*\": offered \"$got\", expected \"$want\""
}
expect "a.vx " --esc ""
expect "b.hex " -b ""
expect "a.vx b.hex notes.txt run.jsonl " --trace ""
expect "a.vx b.hex notes.txt run.jsonl " --replay ""
expect "any records " --emulated --esc-loader ""
expect "26 28 " --emulated --esc-probe-reply ""
expect "" --wait ""
expect "1-1 " --emulated --device ""
expect "--check " --che
expect "--verbose " --verb
# The emulated box's options only once --emulated is given.
expect "" --no-e
expect "--no-esc " --emulated --no-e
expect "--swap-escs --swap-off-ms " --emulated --repeat --swap
echo "completion: files, choices, devices and emulated options as --help gives them"

#!/usr/bin/env bash
# The launcher's whole run under a German user locale (LC_ALL=de_DE.UTF-8),
# on a copy of the game with the locale_check mod beside it, under an Xvfb
# of its own: the user's locale is global, but real numbers keep the
# classic point and no grouping, in the Lua of both threads (tostring,
# tonumber, string.format), in the engine's own text of a point and
# anywhere in the log. The game ends with code 0.
#   user_locale_test.sh LAUNCHER GAME_DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bin=$(realpath "$1")
# shellcheck source=../game_copy.sh
source "$here/../game_copy.sh"
game_copy "user locale" "$(realpath "$2")" "$here/locale_check"
locale -a | grep -qix 'de_DE.utf-\?8' || fail "the locale de_DE.UTF-8 is missing (scripts/setup makes it)"

export LC_ALL=de_DE.UTF-8
run_headless 150 "$bin" mods.locale_check.enabled=true
checks() { mod_lines locale_check "locale check"; }
[ "$status" -eq 0 ] \
  || fail "exit code $status, not 0; the mod's lines: $(checks || true); standard error: $(tail -n 20 "$work/err")"

got=$(checks | sort || true)
expected="client 0.5 1.5 (0.50, 1234567.25, 2.00)
server 0.5 1234567.25 2.50 0.75 (0.50, 1234567.25, 2.00)"
[ "$got" = "$expected" ] || fail "the mod's lines were
$got
not
$expected"
# A decimal comma or a grouped number anywhere in the log.
commas=$(grep -E '[0-9],[0-9]|[0-9]\.[0-9]{3}\.[0-9]' "$log" | grep -v 'Version ' || true)
[ -z "$commas" ] || fail "the log has numbers in the user's punctuation:
$commas"
errors=$(bash "$here/../../../../scripts/lib/check_run_log" "$log" 2>&1) || fail "$errors"
exit "$failed"

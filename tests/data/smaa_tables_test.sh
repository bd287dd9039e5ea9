#!/usr/bin/env bash
# Fails when the anti-aliasing tables the game ships are not what
# scripts/make_smaa_textures.py writes today, byte for byte.
#   smaa_tables_test.sh REPOSITORY
set -euo pipefail
repo=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$repo/scripts/make_smaa_textures.py" "$work"
status=0
for table in smaa_area.raw smaa_search.raw; do
  shipped=$repo/game/mods/brindlemoor/data/kiln/textures/smaa/$table
  if ! cmp "$shipped" "$work/$table"; then
    echo "smaa tables: $shipped is not what the script writes" >&2
    status=1
  fi
done
exit $status

#!/bin/sh
# Fails when a module calls an exported C function of another module or of the core library: the
# exported functions are the edge for outside callers, and modules use each other's C++ functions.
#   check-module-calls.sh NM LIBRARY ALLOWED OBJECTS...
# NM is the build's nm, LIBRARY the shared library (its dynamic symbols are the exported names),
# OBJECTS lists "<folder> <object> ..." per module and per layer, ALLOWED the calls still made
# through the C edge, "<folder> <name>" per line: a call listed there that is no longer made fails the
# check too, so the list shrinks with the code.
set -eu
nm=$1 library=$2 allowed=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$nm" -D --defined-only "$library" | awk 'NF == 3 && $2 == "T" { print $3 }' | sort -u > "$work/exported"
# Who defines each exported name, and what each module leaves undefined.
: > "$work/defined"
: > "$work/calls"
while read -r folder files; do
  # shellcheck disable=SC2086
  "$nm" --defined-only $files 2>/dev/null | awk -v f="$folder" 'NF == 3 && $2 == "T" { print $3, f }' >> "$work/defined"
  case "$folder" in
    base | platform | lib) continue ;;
  esac
  # shellcheck disable=SC2086
  "$nm" -u $files 2>/dev/null | awk -v f="$folder" 'NF == 2 && $1 == "U" { print f, $2 }' | sort -u >> "$work/calls"
done <<LISTS
$(cat "$@")
LISTS
sort -k1,1 -u "$work/defined" | join - "$work/exported" > "$work/owner"  # "<name> <folder>"
# "<caller> <name>" for every exported name that a module other than its owner uses.
sort -k2,2 "$work/calls" | join -1 2 -2 1 - "$work/owner" | awk '$2 != $3 { print $2, $1 }' | sort -u > "$work/found"
grep -v '^#' "$allowed" | grep -v '^$' | sort -u > "$work/allowed" || true
status=0
if comm -23 "$work/found" "$work/allowed" | grep -q .; then
  echo "modules that call another module's exported C function (call its C++ function instead):"
  comm -23 "$work/found" "$work/allowed" | while read -r caller name; do
    echo "  $caller calls $name of $(awk -v n="$name" '$1 == n { print $2 }' "$work/owner")"
  done
  status=1
fi
if comm -13 "$work/found" "$work/allowed" | grep -q .; then
  echo "calls listed in $allowed that are no longer made (remove them from the list):"
  comm -13 "$work/found" "$work/allowed" | sed 's/^/  /'
  status=1
fi
[ "$status" = 0 ] && echo "$(wc -l < "$work/found") calls through the C edge, all listed; no other"
exit "$status"

#!/bin/sh
# Builds three small trees of modules with the project's module functions (cmake/modules.cmake) and
# checks that the build refuses a cycle and an include of a module not named, and builds a tree that
# keeps the rules.
#   check-module-rules.sh SOURCE_DIR
set -eu
source_dir=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/orva-modules.XXXXXX")
trap 'rm -rf "$work"' EXIT

# tree NAME USES_OF_A INCLUDE_IN_A: module sdk/a (which uses USES_OF_A and includes INCLUDE_IN_A)
# and module sdk/b, which uses nothing unless the tree is "cycle".
tree() {
  dir=$work/$1
  mkdir -p "$dir/sdk/a" "$dir/sdk/b"
  cat >"$dir/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(modules_check LANGUAGES CXX)
foreach(package ICU NETTLE LIBCRYPT)
  add_library(PkgConfig::\${package} INTERFACE IMPORTED)
endforeach()
function(orva_layer_includes target scope)
endfunction()
include($source_dir/cmake/modules.cmake)
add_subdirectory(sdk/a)
add_subdirectory(sdk/b)
orva_modules_finish()
CMAKE
  echo "orva_module($2)" >"$dir/sdk/a/CMakeLists.txt"
  printf '#include "%s"\nint a() { return b(); }\n' "$3" >"$dir/sdk/a/a.cpp"
  if [ "$1" = cycle ]; then
    echo "orva_module(USES sdk/a)" >"$dir/sdk/b/CMakeLists.txt"
  else
    echo "orva_module()" >"$dir/sdk/b/CMakeLists.txt"
  fi
  printf 'int b();\n' >"$dir/sdk/b/b.h"
  printf '#include "sdk/b/b.h"\nint b() { return 1; }\n' >"$dir/sdk/b/b.cpp"
}

expect() {
  what=$1 log=$2 text=$3
  if ! grep -qF "$text" "$log"; then
    echo "$what: expected \"$text\"; the build said:" >&2
    cat "$log" >&2
    exit 1
  fi
}

tree kept "USES sdk/b" "sdk/b/b.h"
cmake -S "$work/kept" -B "$work/kept/build" -G Ninja >"$work/kept.log" 2>&1 &&
  cmake --build "$work/kept/build" >>"$work/kept.log" 2>&1 || {
  echo "a tree that keeps the rules did not build:" >&2
  cat "$work/kept.log" >&2
  exit 1
}

tree cycle "USES sdk/b" "sdk/b/b.h"
if cmake -S "$work/cycle" -B "$work/cycle/build" -G Ninja >"$work/cycle.log" 2>&1; then
  echo "a cycle between two modules was configured" >&2
  exit 1
fi
expect "a cycle" "$work/cycle.log" "The modules form a cycle: sdk/a -> sdk/b -> sdk/a"

tree undeclared "" "sdk/b/b.h"
cmake -S "$work/undeclared" -B "$work/undeclared/build" -G Ninja >"$work/undeclared.log" 2>&1
if cmake --build "$work/undeclared/build" >>"$work/undeclared.log" 2>&1; then
  echo "an include of a module not named was built" >&2
  exit 1
fi
expect "an undeclared include" "$work/undeclared.log" "sdk/a includes modules that its CMakeLists.txt does not name"
echo "a cycle and an undeclared include are refused; a tree that keeps the rules builds"

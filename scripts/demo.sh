#!/bin/sh
# An update of a simulated appliance, from a sample package to the final progress record.
#   sh scripts/demo.sh          a package whose kernel no longer fits its partition: the plan moves a
#                               block between partitions, the flash is written, the configuration migrated
#   sh scripts/demo.sh --fail   the same package, with the flash write failing halfway: the rollback
#                               puts every partition back as it was
# The appliance stays on disk afterwards; its path is printed at the end.
set -eu
cd "$(dirname "$0")/.."

fail=0
case "${1:-}" in
  "") ;;
  --fail) fail=1 ;;
  *) echo "usage: sh scripts/demo.sh [--fail]" >&2; exit 2 ;;
esac

sh scripts/setup.sh demo
echo "=== building the updater and the simulated appliance (build/demo)"
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DORVA_BENCH=OFF \
  -DORVA_SIMULATOR=ON -DORVA_WERROR=ON >/dev/null
cmake --build build/demo --target updater orva-sim orva-sim-dd
bin=$(pwd)/build/demo

ROOT=$(mktemp -d /tmp/orva-demo.XXXXXX)
export ORVA_ROOT="$ROOT"
sim() { "$bin/platform/orva-sim" --root "$ROOT" "$@"; }

echo "=== a RedBoot appliance with an eight-partition flash: $ROOT"
sim create redboot
# The appliance's own /tmp, where the run keeps its lock and its progress record.
mkdir -p "$ROOT/tmp" "$ROOT/etc.defaults" "$ROOT/etc" "$ROOT/var/log" "$ROOT/writeable/configs" "$ROOT/writeable/logs" \
  "$ROOT/usr/orva/etc/rc.d" "$ROOT/volume1"
version() {
  printf 'unique="orvandel_ixp420_1hd"\nmajorversion="2"\nminorversion="0"\nbuildphase="3"\nbuildnumber="%s"\n' "$1"
}
# Installed firmware 2.0 phase 3 build 220, with the files its migrations concern.
version 220 >"$ROOT/etc.defaults/VERSION"
printf 'unique="orvandel_ixp420_1hd"\ndefaultfs="ext3"\n' >"$ROOT/etc.defaults/orvainfo.conf"
printf 'hostname="quillbox"\nMTUValue="9000"\n' >"$ROOT/etc/orvainfo.conf"
for f in /etc/profile /etc/rc /etc/fstab /usr/orva/etc/rc.d/S78JumboFrame.sh /usr/orva/etc/manutil.conf \
  /usr/orva/etc/php.ini; do
  echo "installed $f" >"$ROOT$f"
done
printf '0 3 * * * root /usr/bin/cleanup\n' >"$ROOT/etc/crontab"
printf 'root:x:0:nobody,nobody\n' >"$ROOT/etc/group"
printf 'root:x:0:0::/root:/bin/sh\n' >"$ROOT/etc/passwd"
printf 'root:*:10933:0:99999:7:::\n' >"$ROOT/etc/shadow"
chmod 600 "$ROOT/etc/shadow"
printf '[global]\n' >"$ROOT/writeable/configs/smb.conf"

# The package 2.0 phase 3 build 400: a kernel of 0x208000 bytes for a partition of 0x200000 (33 erase
# blocks for 32), a new rd.gz, no AllLib.tgz (it has blocks to spare), the new user-space archive and
# the package's own updater.
pkg="$ROOT/volume1/upd@te"
mkdir -p "$pkg"
version 400 >"$pkg/VERSION"
head -c $((0x208000)) /dev/urandom >"$pkg/zImage"
head -c $((0x3C0000)) /dev/urandom >"$pkg/rd.gz"
tar -czf "$pkg/hda1.tgz" -C "$ROOT" writeable
cp "$bin/updater/updater" "$pkg/updater"

fis_before=$(sim fis)
echo "$fis_before" >"$ROOT/.fis.before"
partition_sums() {
  i=0
  while [ $i -le 7 ]; do
    name=$(echo "$fis_before" | sed -n "$((i + 1))p" | cut -c1-16 | sed 's/ *$//' | tr ' ' '_')
    printf '/dev/mtd%s %s %s\n' $i "$name" "$("$ROOT/bin/dd" if="$ROOT/dev/mtd$i" 2>/dev/null | sha256sum | cut -c1-16)"
    i=$((i + 1))
  done
}
sums_before=$(partition_sums)
"$ROOT/bin/dd" if="$ROOT/dev/mtd5" of="$ROOT/.orvacfg.before" 2>/dev/null
if [ $fail = 1 ]; then
  # Eight dd runs save the partitions, the ninth writes the kernel: the tenth, rd.gz's write into its
  # freshly erased partition, fails.
  sim fault dd 10 EIO
  echo "=== armed: the write of rd.gz (the 10th dd run) fails"
fi

stage_name() {
  case "$1" in
    A) echo "checking the package   " ;;
    P) echo "writing the flash      " ;;
    C) echo "migrating configuration" ;;
    R) echo "ready                  " ;;
    *) echo "                       " ;;
  esac
}
# One progress record "X:n" as a bar; the last record of a run carries the negated exit code, and
# the bar then stays where the run stopped.
filled=0
draw() {
  stage=${1%%:*}
  value=${1#*:}
  text="$value%"
  if [ "$value" -lt 0 ]; then
    text="failed, exit code $((-value))"
  elif [ "$stage" = R ]; then
    filled=40 text="done"
  else
    filled=$((value * 40 / 100))
  fi
  bar=$(printf '%*s' "$filled" '' | tr ' ' '#')$(printf '%*s' $((40 - filled)) '' | tr ' ' '.')
  printf '\r  %s [%s] %-24s' "$(stage_name "$stage")" "$bar" "$text"
}

# What an exit code means, as the EXIT STATUS table of the updater's man page (data/updater.8) says.
meaning() {
  text=$(awk -v code="$1" '
    /^\.TE/ { table = 0 }
    table && $0 == code "\tT{" { found = 1; next }
    found && /^T}/ { exit }
    found { gsub(/\\f[BIR]/, ""); gsub(/\\-/, "-"); print }
    /^\.TS/ { table = 1 }' data/updater.8 | tr '\n' ' ' | sed 's/ *$//')
  echo "${text:-(the man page lists no such code)}"
}

# The plan as the updater logs it before it writes anything: one PATCHINFO line per partition, and
# "NEED RESIZE" when an image outgrows its partition so that erase blocks move between partitions.
show_plan() {
  row='  %-15s  %-12s  %-10s  %-10s  %-11s  %6s  %5s\n'
  # shellcheck disable=SC2059
  printf "$row" partition "written from" "flash addr" size "data length" blocks spare
  sed -n 's/.*PATCHINFO: name=\[\(.*\)\] file=\[\(.*\)\] start=\([^ ]*\) size=\([^ ]*\) datalen=\([^ ]*\) blocks=\([^ ]*\) balance=\([^ ]*\) update=\([^ ]*\).*/\1|\2|\3|\4|\5|\6|\7|\8/p' "$1" |
    while IFS='|' read -r name file start size length blocks spare update; do
      [ "$update" = 1 ] || file="-"
      # shellcheck disable=SC2059
      printf "$row" "$name" "$file" "$start" "$size" "$length" "$blocks" "$spare"
    done
  block=$(sed -n 's/.*eraseblock = \(0x[0-9A-Fa-f]*\).*/\1/p' "$1" | tail -n 1)
  echo "  (blocks: the erase blocks of $block bytes that the data needs; spare: the partition's blocks"
  echo "   beyond those; written from: the package's image, \"-\" where the package brings none)"
  if grep -q 'NEED RESIZE' "$1"; then
    short=$(sed -n 's/.*PATCHINFO: name=\[\(.*\)\] file=.* balance=-.*/\1/p' "$1" | tr '\n' ',' | sed 's/,$//; s/,/, /g')
    echo "  NEED RESIZE (logged when the writing starts): ${short:-a partition} lacks blocks for its image, so"
    echo "  erase blocks move over from partitions with spare ones, which are rewritten from their saved"
    echo "  images too; the partition tables below show the result."
  fi
}

# A failed run's last steps as the updater logs them: the command that failed, then the rollback,
# partition by partition.
show_rollback() {
  awk -v root="$ROOT" '
    function short(path) {
      if (index(path, root) == 1) path = substr(path, length(root) + 1)
      sub(/.*\/upd@te\//, "", path)
      return path
    }
    function operand(line, key,   at, rest) {
      at = index(line, " " key "='\''")
      if (at == 0) return "?"
      rest = substr(line, at + length(key) + 3)
      return substr(rest, 1, index(rest, "'\''") - 1)
    }
    function rollback() {
      if (rolled++) return
      print "  the rollback moves each partition that the plan touched back to its old place and size,"
      print "  erases it and writes the image saved in b@ckup before the writing began:"
    }
    /failed to execute cmd=/ {
      status = $0; sub(/.*ret = /, "", status)
      printf "  failed: dd %s -> %s (exit status %s)\n", short(operand($0, "if")), short(operand($0, "of")), status
    }
    /UPDTRollBack: skip recoverying/ {
      rollback()
      name = $0; sub(/.*\[/, "", name); sub(/\].*/, "", name)
      printf "    %-15s  skipped, the plan left it alone\n", name
    }
    /UPDTRollBack\([0-9]+\): command=/ {
      rollback()
      source = short(operand($0, "if")); name = source; sub(/.*mtd_/, "", name)
      printf "    %-15s  %s <- %s\n", name, short(operand($0, "of")), source
    }
    rolled && /reinstall library flag/ { print "  then the reinstall flag is set in orvacfg" }
    rolled && /rm.* -rf .*b@ckup.\]$/ { print "  and b@ckup, the saved images, is removed" }
  ' "$1"
}

# A FIS directory as "orva-sim fis" prints it (a 16-character name, flash address, size, data length)
# in labelled columns. Given a second one, its rows that differ from the first's are marked '*'.
fis_table() {
  awk -v compare=$(($# - 1)) 'compare && NR == FNR { old[FNR] = $0; next }
    FNR == 1 { printf "    %-16s  %-13s  %-10s  %s\n", "name", "flash address", "size", "data length" }
    {
      mark = compare && old[FNR] != $0 ? "*" : " "
      changed += mark == "*"
      name = substr($0, 1, 16); sub(/ +$/, "", name); split(substr($0, 17), field, " ")
      printf "  %s %-16s  %-13s  %-10s  %s\n", mark, name, field[1], field[2], field[3]
    }
    END { if (compare && !changed) print "    (no row changed)" }' "$@"
}

echo "=== running $pkg/updater"
"$pkg/updater" >/dev/null 2>&1 &
pid=$!
last=""
while kill -0 $pid 2>/dev/null; do
  record=$(cut -d: -f1,2 "$ROOT/tmp/update.progress" 2>/dev/null || true)
  if [ -n "$record" ] && [ "$record" != "$last" ]; then
    draw "$record"
    last=$record
  fi
  sleep 0.05
done
code=0
wait $pid || code=$?
draw "$(cut -d: -f1,2 "$ROOT/tmp/update.progress")"
echo
echo "  every progress record: $(grep '^progress ' "$ROOT/.platform/trace" | cut -d' ' -f2 | tr '\n' ' ')"

echo
echo "=== exit code: $code"
meaning "$code" | fold -s -w 96 | sed 's/ *$//; s/^/  /'
echo
echo "=== update log ($ROOT/var/log/orvaupdate.log)"
cat "$ROOT/var/log/orvaupdate.log"

syslog="$ROOT/.platform/syslog"
echo
echo "=== the plan: the PATCHINFO lines of the appliance's system log ($syslog)"
show_plan "$syslog"
if [ $fail = 1 ]; then
  echo
  echo "=== the failed step and the rollback, from the same log"
  show_rollback "$syslog"
fi

sim fis >"$ROOT/.fis.after"
echo
echo "=== flash partition table (FIS directory) before the run"
fis_table "$ROOT/.fis.before"
echo "=== the same after the run ('*': the row changed)"
fis_table "$ROOT/.fis.before" "$ROOT/.fis.after"

if [ $fail = 1 ]; then
  echo
  echo "=== partition checksums before and after the rollback"
  sums_after=$(partition_sums)
  printf '  %-10s %-15s %-16s %-16s\n' device partition before after
  echo "$sums_before" | while read -r dev name sum; do
    after=$(echo "$sums_after" | grep "^$dev " | cut -d' ' -f3)
    if [ "$sum" = "$after" ]; then same="identical"; else same="differs"; fi
    printf '  %-10s %-15s %s %s %s\n' "$dev" "$name" "$sum" "$after" "$same"
  done
  "$ROOT/bin/dd" if="$ROOT/dev/mtd5" of="$ROOT/.orvacfg.after" 2>/dev/null
  echo "  bytes of orvacfg (/dev/mtd5) that changed, offset: before -> after (octal):"
  cmp -l "$ROOT/.orvacfg.before" "$ROOT/.orvacfg.after" | while read -r offset before after; do
    printf '    0x%X: %s -> %s\n' $((offset - 1)) "$before" "$after"
  done || true
  echo "  (0x70 and 0x72 of the install options hold the reinstall flag, which the updater sets after a"
  echo "   rollback too, so that the appliance reinstalls its libraries at the next start)"
  if cmp -s "$ROOT/.fis.before" "$ROOT/.fis.after"; then echo "  FIS directory: identical"; else echo "  FIS directory: differs"; fi
fi

echo
echo "The appliance stays on disk: $ROOT"

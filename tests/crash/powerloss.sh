#!/usr/bin/env bash
# Power-loss trials of verbmill-cli, done as file systems' own test suites do (xfstests'
# godown): a site on a loop-mounted image is rewritten, the file system is shut down at a
# random moment of the run without flushing its log, then mounted again (its log replayed),
# and every file must hold exactly its old or its new bytes (a hard-linked one torn by its
# in-place rewrite is counted apart when its new bytes stand whole beside it); then
# `verbmill-cli --undo` must give every file its old bytes back. With --cut-undo that undo is
# cut too, at a random moment of its own, and after the remount the next `--undo` must finish it:
# every file old, with no false row (exit 0).
#
#   powerloss.sh --cli PATH --shutdown PATH [--fs LIST] [--trials N] [--files N] [--seed N]
#                [--cut-undo] [--bench]
#
#   --fs LIST     comma-separated, of xfs, ext4-noauto (ext4 mounted -o noauto_da_alloc) and
#                 ext4 (its defaults); default xfs,ext4-noauto
#   --trials N    power cuts per file system (default 3)
#   --files N     files in the site (default 3000)
#   --seed N      the site's and the cuts' random seed (default: from the clock; printed)
#   --cut-undo    cut each trial's undo as well, then finish it with the next --undo
#   --bench       20 trials of 20000 files on all three, unless given otherwise; with --cut-undo
#
# Before the trials of each file system one run goes through without a cut: it gives the run's
# duration, over which the cuts are spread, and shows the site's expected bytes are the run's.
# Exit: 0 no damage; 1 a file damaged or not restored, or the harness could not work;
# 2 usage; 77 skipped (not root, no loop device, a tool or file system missing).
set -uo pipefail

search='http://old.example.com/assets'
replacement='https://cdn.example.org/static/assets'

usage() {
  sed -n '11,22p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
skip() {
  echo "skipped: $*"
  exit 77
}
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

cli=""
shutdown=""
filesystems=""
trials=""
files=""
seed=""
bench=0
cut_undo=0
while [ $# -gt 0 ]; do
  case "$1" in
    --cli) cli=${2:-}; shift 2 || usage ;;
    --shutdown) shutdown=${2:-}; shift 2 || usage ;;
    --fs) filesystems=${2:-}; shift 2 || usage ;;
    --trials) trials=${2:-}; shift 2 || usage ;;
    --files) files=${2:-}; shift 2 || usage ;;
    --seed) seed=${2:-}; shift 2 || usage ;;
    --cut-undo) cut_undo=1; shift ;;
    --bench) bench=1; shift ;;
    *) usage ;;
  esac
done
if [ "$bench" = 1 ]; then
  : "${filesystems:=xfs,ext4-noauto,ext4}" "${trials:=20}" "${files:=20000}"
  cut_undo=1
fi
: "${filesystems:=xfs,ext4-noauto}" "${trials:=3}" "${files:=3000}"
: "${seed:=$(date +%s)}"
[ -x "$cli" ] && [ -x "$shutdown" ] || usage
for n in "$trials" "$files" "$seed"; do
  [[ "$n" =~ ^[0-9]+$ ]] || usage
done
[ "$trials" -ge 1 ] && [ "$files" -ge 100 ] || usage
IFS=, read -r -a fslist <<<"$filesystems"
for fs in "${fslist[@]}"; do
  case "$fs" in xfs|ext4-noauto|ext4) ;; *) usage ;; esac
done
cli=$(realpath "$cli")
shutdown=$(realpath "$shutdown")
here=$(cd "$(dirname "$0")" && pwd)

[ "$(id -u)" -eq 0 ] || skip "needs root (loop devices, mount, the shutdown ioctl)"
# The trials wait for whichever of the run and the cut ends first (wait -n -p).
((BASH_VERSINFO[0] * 100 + BASH_VERSINFO[1] >= 501)) || skip "needs bash 5.1 or later"
for tool in losetup mount umount mountpoint perl timeout; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool missing"
done
perl -MDigest::SHA -e 1 2>/dev/null || skip "perl's Digest::SHA missing"
for fs in "${fslist[@]}"; do
  case "$fs" in
    xfs) command -v mkfs.xfs >/dev/null 2>&1 || skip "mkfs.xfs missing (Debian: xfsprogs)" ;;
    *) command -v mkfs.ext4 >/dev/null 2>&1 || skip "mkfs.ext4 missing (Debian: e2fsprogs)" ;;
  esac
done

# In a mount namespace of its own the trials' mounts are seen by no other program (a test
# listing drives runs meanwhile), and die with this script whatever ends it.
if [ -z "${VERBMILL_POWERLOSS_NS:-}" ] && command -v unshare >/dev/null 2>&1 \
  && unshare --mount --propagation private true 2>/dev/null; then
  export VERBMILL_POWERLOSS_NS=1
  extra=()
  [ "$cut_undo" = 0 ] || extra+=(--cut-undo)
  exec unshare --mount --propagation private -- "$0" --cli "$cli" --shutdown "$shutdown" \
    --fs "$filesystems" --trials "$trials" --files "$files" --seed "$seed" "${extra[@]}"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/verbmill-powerloss.XXXXXX") || fail "no temporary folder"
mnt="$work/mnt"
image="$work/disk.img"
loop=""
cli_pid=""
helper_pid=""
cleanup() {
  trap - EXIT INT TERM
  local pid
  for pid in $cli_pid $helper_pid; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  if mountpoint -q "$mnt" 2>/dev/null; then
    umount "$mnt" 2>/dev/null || umount -l "$mnt"
  fi
  [ -z "$loop" ] || losetup -d "$loop"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$mnt" "$work/stage"
echo "seed $seed, $files files, $trials trials on each of: ${fslist[*]}"
perl "$here/site.pl" make "$work/stage/site" "$work/manifest" "$files" "$seed" \
  "$search" "$replacement" || fail "could not make the site"

# Sparse: room for the site, its new contents and the journal's originals.
size_mb=$((512 + files * 40 / 1024))
[ "$size_mb" -ge 1024 ] || size_mb=1024
truncate -s "${size_mb}M" "$image" || fail "could not make $image"
# One device for every trial, so a remount is always on the device the log was written to.
loop=$(losetup -f --show "$image" 2>/dev/null) || { loop=""; skip "no loop device"; }
# The device keeps the image open: a run killed before its clean-up leaves no image behind.
rm -f "$image"

now_ms() { echo $(($(date +%s%N) / 1000000)); }

fs_make() {
  case "$1" in
    xfs) mkfs.xfs -f -q "$loop" ;;
    *) mkfs.ext4 -F -q "$loop" ;;
  esac
}
fs_mount() {
  case "$1" in
    ext4-noauto) mount -t ext4 -o noauto_da_alloc "$loop" "$mnt" ;;
    *) mount -t "${1%%-*}" "$loop" "$mnt" ;;
  esac
}
fs_umount() {
  local n
  # A journal sweep verbmill-cli left running in the background holds the mount busy; stopped,
  # it leaves the rest to the next sweep.
  pkill -f -- "--sweep-journal $mnt/" 2>/dev/null || true
  for n in 1 2 3 4 5 6 7 8 9 10; do
    umount "$mnt" 2>/dev/null && return 0
    sleep 0.5
  done
  umount "$mnt"
}

# A fresh file system holding the site and an empty state folder, all of it on disk.
prepare() {
  local fs=$1
  fs_make "$fs" >/dev/null || fail "mkfs for $fs failed"
  fs_mount "$fs" || fail "mounting the new $fs failed"
  cp -a "$work/stage/site" "$mnt/site" && mkdir "$mnt/state" || fail "could not copy the site"
  sync -f "$mnt" || fail "sync failed"
}

# The run, its journal on the same file system; output kept for a failure's report.
start_run() {
  XDG_STATE_HOME="$mnt/state" LC_ALL=C.UTF-8 timeout -k 5 300 "$cli" --jobs 8 \
    "$search" "$replacement" "$mnt/site" >"$work/run.out" 2>"$work/run.err" &
  cli_pid=$!
}
end_run() {
  wait "$cli_pid"
  run_rc=$?
  cli_pid=""
}
undo_run() {
  XDG_STATE_HOME="$mnt/state" LC_ALL=C.UTF-8 timeout -k 5 300 "$cli" --undo \
    >"$work/undo.out" 2>"$work/undo.err"
  undo_rc=$?
}
# Whether the last run's journal holds a file to undo, as --history tells it.
something_to_undo() {
  XDG_STATE_HOME="$mnt/state" LC_ALL=C.UTF-8 "$cli" --history 2>/dev/null | grep -q .
}
# Whether an undo ended: the journal it took back is marked so.
undo_ended() {
  compgen -G "$mnt/state/verbmill/journal/*/undone" >/dev/null
}

# Runs cmd (a function that starts a process and sets cli_pid) and a cut after delay ms,
# waiting for both; sets race_rc (the process's exit) and shutdown_rc.
race_cut() {
  "$2"
  "$shutdown" --delay "$1" "$mnt" &
  helper_pid=$!
  wait "$cli_pid"
  race_rc=$?
  cli_pid=""
  wait "$helper_pid"
  shutdown_rc=$?
  helper_pid=""
}
start_undo() {
  XDG_STATE_HOME="$mnt/state" LC_ALL=C.UTF-8 timeout -k 5 300 "$cli" --undo \
    >"$work/cutundo.out" 2>"$work/cutundo.err" &
  cli_pid=$!
}

# Counts of site.pl check into the array named count.
declare -A count
check() {
  local line pair
  line=$(perl "$here/site.pl" check "$mnt/site" "$work/manifest" "$1" 2>"$work/faults.$1") \
    || { cat "$work/faults.$1" >&2; fail "the check failed"; }
  count=()
  for pair in $line; do
    count[${pair%%=*}]=${pair#*=}
  done
}
damaged_now() {
  echo $((count[wrong] + count[empty] + count[nul] + count[other] + count[missing] \
    + count[modes] + count[symlinks] + count[links]))
}

# Each file system is made and mounted once before any trial: one the kernel lacks skips.
for fs in "${fslist[@]}"; do
  fs_make "$fs" >/dev/null 2>&1 || skip "mkfs for $fs fails on $loop"
  fs_mount "$fs" 2>/dev/null || skip "cannot mount $fs (no kernel support?)"
  fs_umount || fail "umount of $mnt failed"
done

declare -A sum_trials sum_damaged_trials sum_damaged sum_unrestored sum_late sum_torn
declare -A sum_undo_cuts sum_undo_damaged sum_false_rows
failed=0
for fs in "${fslist[@]}"; do
  # The run without a cut: every file must be new after a clean remount, old after the undo.
  prepare "$fs"
  started=$(now_ms)
  start_run
  end_run
  duration=$(($(now_ms) - started))
  [ "$run_rc" -eq 0 ] || { cat "$work/run.err" >&2; fail "$fs: the run without a cut ended with $run_rc"; }
  fs_umount && fs_mount "$fs" || fail "$fs: remount after the run without a cut failed"
  check new
  changed=${count[new]}
  if [ "$(damaged_now)" -ne 0 ] || [ "$changed" -eq 0 ]; then
    cat "$work/faults.new" >&2
    fail "$fs: the run without a cut left ${count[new]} files new, $(damaged_now) not"
  fi
  started=$(now_ms)
  undo_run
  undo_duration=$(($(now_ms) - started))
  check old
  if [ "$(damaged_now)" -ne 0 ]; then
    cat "$work/faults.old" >&2
    fail "$fs: the undo of the run without a cut left $(damaged_now) files not restored"
  fi
  fs_umount || fail "$fs: umount failed"
  echo "$fs: the run takes ~${duration} ms, rewriting $changed of $((count[old])) files; its undo ~${undo_duration} ms"

  sum_trials[$fs]=0 sum_damaged_trials[$fs]=0 sum_damaged[$fs]=0 sum_unrestored[$fs]=0
  sum_late[$fs]=0 sum_torn[$fs]=0 sum_undo_cuts[$fs]=0 sum_undo_damaged[$fs]=0 sum_false_rows[$fs]=0
  # Each cut falls at a uniform moment of its own slice of the run (in millionths of it), so
  # that a few trials still spread over the whole of it; one generator per file system.
  read -r -a cuts <<<"$(perl -e 'srand($ARGV[0]);
    print join(" ", map { int(($_ + rand()) * 1e6 / $ARGV[1]) } 0 .. $ARGV[1] - 1)' \
    "$((seed + ${#sum_trials[@]} * 1000003))" "$trials")"
  read -r -a undo_cuts <<<"$(perl -e 'srand($ARGV[0]);
    print join(" ", map { int(($_ + rand()) * 1e6 / $ARGV[1]) } 0 .. $ARGV[1] - 1)' \
    "$((seed + ${#sum_trials[@]} * 1000003 + 7))" "$trials")"
  for trial in $(seq 1 "$trials"); do
    prepare "$fs"
    planned=$duration
    delay=$((cuts[trial - 1] * planned / 1000000))
    started=$(now_ms)
    start_run
    "$shutdown" --delay "$delay" "$mnt" &
    helper_pid=$!
    took=""
    wait -n -p first "$cli_pid" "$helper_pid"
    first_rc=$?
    if [ "$first" = "$cli_pid" ]; then
      run_rc=$first_rc
      cli_pid=""
      took=$(($(now_ms) - started))
      wait "$helper_pid"
      shutdown_rc=$?
    else
      shutdown_rc=$first_rc
      end_run
    fi
    helper_pid=""
    # A run without an error had made its files durable before the cut. One that was over
    # sooner than the run without a cut (the machine's load changes) shortens the time the
    # later cuts spread over.
    ended=""
    if [ "$run_rc" -eq 0 ]; then
      ended=", after the run's end"
      sum_late[$fs]=$((sum_late[$fs] + 1))
      if [ -n "$took" ]; then
        ended+=" at $took ms"
        [ "$took" -ge "$duration" ] || duration=$took
      fi
    fi
    [ "$shutdown_rc" -ne 77 ] || skip "$fs cannot be shut down (no FS_IOC_SHUTDOWN)"
    [ "$shutdown_rc" -eq 0 ] || fail "$fs: the shutdown failed"
    fs_umount || fail "$fs: umount after the cut failed"
    fs_mount "$fs" || fail "$fs: mount after the cut failed (log recovery?)"
    check either
    damaged=$(damaged_now)
    old=${count[old]} new=${count[new]} count_torn=${count[torn]}
    detail="${count[empty]} empty, ${count[nul]} NUL-filled, ${count[other]} other"
    [ "${count[missing]}" -eq 0 ] || detail+=", ${count[missing]} missing"
    [ "${count[torn]}" -eq 0 ] || detail+="; ${count[torn]} torn in place, new bytes beside"
    [ "${count[modes]}" -eq 0 ] || detail+=", ${count[modes]} with another mode"
    [ "${count[symlinks]}" -eq 0 ] || detail+=", ${count[symlinks]} symlinks lost"
    [ "${count[links]}" -eq 0 ] || detail+=", ${count[links]} hard-link pairs split"
    [ "${count[extra]}" -eq 0 ] || detail+="; ${count[extra]} other names left"
    undo_detail=""
    if [ "$cut_undo" = 1 ] && something_to_undo; then
      # The undo is cut in turn; after the remount every file must be old or new, and the next
      # --undo must finish it without a false row. Its cut spreads over the time an undo of the
      # files the run got to takes, by the uncut undo's.
      undo_planned=$((undo_duration * (new + 1) / (changed + 1)))
      undo_delay=$((undo_cuts[trial - 1] * undo_planned / 1000000))
      race_cut "$undo_delay" start_undo
      [ "$shutdown_rc" -eq 0 ] || fail "$fs: the shutdown during the undo failed"
      cut_rc=$race_rc
      fs_umount || fail "$fs: umount after the undo's cut failed"
      fs_mount "$fs" || fail "$fs: mount after the undo's cut failed (log recovery?)"
      check either
      undo_damaged=$(damaged_now)
      sum_undo_cuts[$fs]=$((sum_undo_cuts[$fs] + 1))
      sum_undo_damaged[$fs]=$((sum_undo_damaged[$fs] + undo_damaged))
      undo_detail="; undo cut at $undo_delay of ~$undo_planned ms (exit $cut_rc): ${count[old]} old, ${count[new]} new, $undo_damaged damaged"
      sed 's/^ */    after the undo'"'"'s cut: /' "$work/faults.either"
      [ "$undo_damaged" -eq 0 ] || failed=1
      if undo_ended; then
        undo_rc=0
        undo_detail+=", it had ended"
      else
        undo_run
        if [ "$undo_rc" -ne 0 ]; then
          sum_false_rows[$fs]=$((sum_false_rows[$fs] + 1))
          failed=1
        fi
        undo_detail+=", finished by the next"
      fi
    else
      undo_run
    fi
    check old
    unrestored=$(damaged_now)
    printf '%s trial %d/%d: cut at %d of ~%d ms%s (run exit %d): %d old, %d new, %d damaged (%s)%s; undo (exit %d): %d not restored\n' \
      "$fs" "$trial" "$trials" "$delay" "$planned" "$ended" "$run_rc" "$old" "$new" "$damaged" \
      "$detail" "$undo_detail" "$undo_rc" "$unrestored"
    sed 's/^ */    after the cut: /' "$work/faults.either"
    sed 's/^ */    after the undo: /' "$work/faults.old"
    if [ "$unrestored" -ne 0 ] || [ "$undo_rc" -ne 0 ]; then
      sed 's/^/    undo said: /' "$work/undo.err" | head -n 3
    fi
    fs_umount || fail "$fs: umount failed"
    sum_trials[$fs]=$((sum_trials[$fs] + 1))
    [ "$damaged" -eq 0 ] || sum_damaged_trials[$fs]=$((sum_damaged_trials[$fs] + 1))
    sum_damaged[$fs]=$((sum_damaged[$fs] + damaged))
    sum_unrestored[$fs]=$((sum_unrestored[$fs] + unrestored))
    sum_torn[$fs]=$((sum_torn[$fs] + count_torn))
    [ "$damaged" -eq 0 ] && [ "$unrestored" -eq 0 ] || failed=1
  done
done

echo
printf '%-12s %7s %15s %14s %21s %15s %19s\n' "file system" trials "trials damaged" \
  "files damaged" "not restored by undo" "torn in place" "cuts after the end"
for fs in "${fslist[@]}"; do
  printf '%-12s %7d %15d %14d %21d %15d %19d\n' "$fs" "${sum_trials[$fs]}" \
    "${sum_damaged_trials[$fs]}" "${sum_damaged[$fs]}" "${sum_unrestored[$fs]}" "${sum_torn[$fs]}" \
    "${sum_late[$fs]}"
done
if [ "$cut_undo" = 1 ]; then
  echo
  printf '%-12s %10s %28s %32s\n' "file system" "undo cuts" "files damaged by an undo cut" \
    "finishing undos with a failure"
  for fs in "${fslist[@]}"; do
    printf '%-12s %10d %28d %32d\n' "$fs" "${sum_undo_cuts[$fs]}" "${sum_undo_damaged[$fs]}" \
      "${sum_false_rows[$fs]}"
  done
fi
[ "$failed" -eq 0 ] || fail "files were damaged or not restored (seed $seed)"
echo "no file damaged, every file restored"

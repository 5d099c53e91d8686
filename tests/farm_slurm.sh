#!/bin/bash
# The Slurm recipes of docs/farm.md, run on a single-node cluster of the
# test's own: examples/farm/slurm-array.sh over 12 frames in 3 chunks with
# frame 7 unreadable (its task fails, the others render), then that task
# alone again once frame 7 is whole (only frame 7 is rendered: the files of
# the other frames are the very same files), then the whole array again
# (nothing is written); examples/farm/slurm-steps.sh in 4 chunks. Each
# result is byte for byte the one local run's, and the manifest the tasks
# share checks clean (after the first array, it names frame 7 alone).
# usage: farm_slurm.sh VELTO_HOST REPOSITORY
set -uo pipefail
host=$(realpath "$1")
repo=$(realpath "$2")
. "$repo/tests/farm_env.sh"
farm_need sbatch srun sinfo scontrol slurmctld slurmd munged mungekey ffmpeg python3

work=$(mktemp -d "${TMPDIR:-/tmp}/velto_slurm.XXXXXX")
trap 'farm_stop; rm -rf "$work"' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
chmod 755 "$work"
export PATH=$(dirname "$host"):$PATH
plugin=velto_color_extract
set_args=(--set color=#ff8000 --set mode=ink)

farm_slurm_start "$work/cluster" 4

shot=$work/shot
farm_sequence "$shot" 12
"$host" render "$plugin" "$shot/in.%04d.png" "$shot/ref.%04d.png" --frames 1-12 "${set_args[@]}" -q ||
    farm_fail "the local run failed"

# same_frames PREFIX: PREFIX.0001.png .. PREFIX.0012.png equal the local run's.
same_frames() {
    local f
    for f in $(seq -f %04g 1 12); do
        cmp "$shot/ref.$f.png" "$shot/$1.$f.png" || farm_fail "$1.$f.png differs from the local run"
    done
}

# manifest_check PREFIX: velto-host manifest check of PREFIX.jsonl over
# frames 1-12 of PREFIX.%04d.png; its output in $work/check.out.
manifest_check() {
    "$host" manifest check "$shot/$1.jsonl" --frames 1-12 --pattern "$shot/$1.%04d.png" > "$work/check.out" 2>&1
}

# sbatch_wait ARGS...: submits and waits; prints sbatch's exit status. A
# generous time limit: the machine may be loaded.
sbatch_wait() {
    (cd "$shot" && timeout 600 sbatch --wait --quiet "$@") > "$work/sbatch.out" 2>&1
    echo $?
}

# The array, with frame 7 cut short: the task of frames 5-8 fails.
cp "$shot/in.0007.png" "$work/whole.png"
head -c 100 "$work/whole.png" > "$shot/in.0007.png"
status=$(sbatch_wait --array=1-3 "$repo/examples/farm/slurm-array.sh" 3 \
    "$plugin" "$shot/in.%04d.png" "$shot/out.%04d.png" --frames 1-12 "${set_args[@]}" --manifest "$shot/out.jsonl")
[ "$status" -ne 0 ] || farm_fail "the array with a broken frame reported success"
[ ! -e "$shot/out.0007.png" ] || farm_fail "the broken frame has an output"
for f in 0001 0004 0005 0006 0008 0009 0012; do
    [ -e "$shot/out.$f.png" ] || farm_fail "frame $f was not rendered past the broken one: $(cat "$shot"/velto-*.log)"
done
grep -l 'in.0007.png' "$shot"/velto-*_2.log > /dev/null ||
    farm_fail "the failed task's log does not name the broken frame: $(cat "$shot"/velto-*_2.log)"
manifest_check out && farm_fail "the manifest check passed with frame 7 failed: $(cat "$work/check.out")"
[ "$(grep -c '^frame ' "$work/check.out")" -eq 1 ] && grep -q "^frame 7 .*failed" "$work/check.out" ||
    farm_fail "the manifest check does not report frame 7 alone as failed: $(cat "$work/check.out")"
before=$(stat -c '%n %i' "$shot"/out.*.png)

# The retry of the failed task alone, once frame 7 is whole: a lone task's
# SLURM_ARRAY_TASK_COUNT is 1, so the count must come from the script's
# arguments for it to render 5-8 and not all 12.
cp "$work/whole.png" "$shot/in.0007.png"
rm -f "$shot"/velto-*.log
status=$(sbatch_wait --array=2 "$repo/examples/farm/slurm-array.sh" 3 \
    "$plugin" "$shot/in.%04d.png" "$shot/out.%04d.png" --frames 1-12 "${set_args[@]}" --manifest "$shot/out.jsonl")
[ "$status" -eq 0 ] || farm_fail "the retry failed (status $status): $(cat "$work/sbatch.out" "$shot"/velto-*.log)"
same_frames out
after=$(stat -c '%n %i' "$shot"/out.*.png | grep -v out.0007.png)
[ "$before" = "$after" ] || farm_fail "the retry wrote frames other than 7: before: $before after: $after"
manifest_check out || farm_fail "the manifest check fails after the retry: $(cat "$work/check.out")"

# The whole array again: every frame is there, none is written.
before=$(stat -c '%n %i' "$shot"/out.*.png)
status=$(sbatch_wait --array=1-3 "$repo/examples/farm/slurm-array.sh" 3 \
    "$plugin" "$shot/in.%04d.png" "$shot/out.%04d.png" --frames 1-12 "${set_args[@]}" --manifest "$shot/out.jsonl")
[ "$status" -eq 0 ] || farm_fail "the array over written frames failed (status $status): $(cat "$work/sbatch.out" "$shot"/velto-*.log)"
[ "$before" = "$(stat -c '%n %i' "$shot"/out.*.png)" ] || farm_fail "the array over written frames wrote some again"
manifest_check out || farm_fail "the manifest check fails after the array over written frames: $(cat "$work/check.out")"

# Job steps inside one job: 4 chunks of 3.
status=$(sbatch_wait --ntasks=3 "$repo/examples/farm/slurm-steps.sh" 1-12 4 \
    "$plugin" "$shot/in.%04d.png" "$shot/steps.%04d.png" "${set_args[@]}" --manifest "$shot/steps.jsonl")
[ "$status" -eq 0 ] || farm_fail "the job of steps failed (status $status): $(cat "$work/sbatch.out" "$shot"/velto-*.log)"
same_frames steps
manifest_check steps || farm_fail "the manifest check of the job of steps fails: $(cat "$work/check.out")"
echo "slurm: the array, its retry and the job of steps match the local run"

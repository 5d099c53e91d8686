#!/bin/bash
# The GNU parallel recipe of docs/farm.md (examples/farm/parallel.sh) over 12
# frames in 3 chunks, with frame 7 unreadable: its chunk fails and the
# others render; then the same line with --resume-failed once frame 7 is
# whole renders frame 7 alone (the other frames' files are the very same
# files). The result is byte for byte the one local run's, and the manifest
# the chunks share checks clean (after the first run, it names frame 7 alone).
#   local: jobs on this machine's cores
#   ssh:   jobs on two hosts reached by ssh, each an sshd in a network
#          namespace the test makes inside one of its own (10.77.N.2), with
#          ssh's ControlMaster; both hosts must have run chunks
# usage: farm_parallel.sh local|ssh VELTO_HOST REPOSITORY
set -uo pipefail
mode=$1
host=$(realpath "$2")
repo=$(realpath "$3")
. "$repo/tests/farm_env.sh"
farm_need parallel perl ffmpeg python3
if [ "$mode" = ssh ]; then
    farm_need ssh sshd ssh-keygen ip unshare nsenter
    farm_private_net "$0" "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/velto_parallel.XXXXXX")
trap 'farm_stop; rm -rf "$work"' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
export HOME=$work/home
mkdir -p "$HOME"
export PATH=$(dirname "$host"):$PATH
plugin=velto_color_extract
set_args=(--set color=#3060ff --set mode=light)

options=(-j 3)
if [ "$mode" = ssh ]; then
    farm_ssh_hosts "$work" 2
    export PARALLEL_SSH="ssh -F $work/ssh_config"
    # The hosts' own PATH does not have the build's velto-host.
    options=(-S 2/velto-node1,2/velto-node2 --env PATH)
fi

shot=$work/shot
farm_sequence "$shot" 12
"$host" render "$plugin" "$shot/in.%04d.png" "$shot/ref.%04d.png" --frames 1-12 "${set_args[@]}" -q ||
    farm_fail "the local run failed"

run_recipe() {
    (cd "$shot" && timeout 600 "$repo/examples/farm/parallel.sh" "${options[@]}" --joblog "$work/jobs.log" "$@" -- \
        1-12 3 "$plugin" in.%04d.png out.%04d.png "${set_args[@]}" --manifest out.jsonl) > "$work/run.log" 2>&1
}
manifest_check() {
    (cd "$shot" && "$host" manifest check out.jsonl --frames 1-12 --pattern out.%04d.png) > "$work/check.out" 2>&1
}

cp "$shot/in.0007.png" "$work/whole.png"
head -c 100 "$work/whole.png" > "$shot/in.0007.png"
run_recipe && farm_fail "the run with a broken frame reported success: $(cat "$work/run.log")"
grep -q in.0007.png "$work/run.log" || farm_fail "the failure does not name the broken frame: $(cat "$work/run.log")"
[ ! -e "$shot/out.0007.png" ] || farm_fail "the broken frame has an output"
for f in 0001 0004 0005 0006 0008 0009 0012; do
    [ -e "$shot/out.$f.png" ] || farm_fail "frame $f was not rendered past the broken one: $(cat "$work/run.log")"
done
manifest_check && farm_fail "the manifest check passed with frame 7 failed: $(cat "$work/check.out")"
[ "$(grep -c '^frame ' "$work/check.out")" -eq 1 ] && grep -q "^frame 7 .*failed" "$work/check.out" ||
    farm_fail "the manifest check does not report frame 7 alone as failed: $(cat "$work/check.out")"
before=$(stat -c '%n %i' "$shot"/out.*.png)

cp "$work/whole.png" "$shot/in.0007.png"
run_recipe --resume-failed || farm_fail "the retry failed: $(cat "$work/run.log")"
for f in $(seq -f %04g 1 12); do
    cmp "$shot/ref.$f.png" "$shot/out.$f.png" || farm_fail "out.$f.png differs from the local run"
done
after=$(stat -c '%n %i' "$shot"/out.*.png | grep -v out.0007.png)
[ "$before" = "$after" ] || farm_fail "the retry wrote frames other than 7: before: $before after: $after"
manifest_check || farm_fail "the manifest check fails after the retry: $(cat "$work/check.out")"
# The job log: three chunks, then the failed one again (5-8) and nothing else.
runs=$(grep -o -e '--frames [0-9-]*' "$work/jobs.log" | cut -d' ' -f2 | sort | tr '\n' ' ')
[ "$runs" = "1-4 5-8 5-8 9-12 " ] || farm_fail "the job log holds the chunks $runs: $(cat "$work/jobs.log")"
if [ "$mode" = ssh ]; then
    for node in velto-node1 velto-node2; do
        awk -v n=$node 'NR > 1 && $2 == n { f = 1 } END { exit !f }' "$work/jobs.log" ||
            farm_fail "$node ran no chunk: $(cat "$work/jobs.log")"
    done
fi
echo "parallel ($mode): the run and its retry match the local run"

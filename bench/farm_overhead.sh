#!/bin/bash
# What one task costs before any frame is rendered, for choosing a chunk
# length (docs/farm.md): a Slurm array task, a Slurm job step inside one
# job, a GNU parallel job on this machine, and one over ssh with and
# without ControlMaster; and velto-host itself rendering a one-frame chunk.
# Each is timed over a run of tasks one after the other (so no task waits
# for another's slot), ROUNDS times, kinds interleaved round by round;
# prints the median and the range of the per-task time. Runs as root (the
# Slurm daemons and the network namespaces of the ssh hosts), in a folder
# of its own, on a cluster and hosts of its own (tests/farm_env.sh).
# usage: bench/farm_overhead.sh VELTO_HOST [ROUNDS]
set -uo pipefail
if [ -z "${FARM_PRIVATE_NET:-}" ]; then
    FARM_PRIVATE_NET=1 exec unshare --net --mount --propagation private -- bash "$0" "$@"
fi
host=$(realpath "$1")
rounds=${2:-5}
repo=$(dirname "$(dirname "$(realpath "$0")")")
. "$repo/tests/farm_env.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/velto_farm_bench.XXXXXX")
trap 'farm_stop; rm -rf "$work"' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
chmod 755 "$work"
export HOME=$work/home
mkdir -p "$HOME"
export PATH=$(dirname "$host"):$PATH

# The hosts first: the Slurm daemons' look-up of their own listening
# address wants an address besides the loopback.
farm_ssh_hosts "$work" 1
farm_slurm_start "$work/cluster" 4
farm_sequence "$work/shot" 1
cd "$work/shot"
ssh_cfg=$work/ssh_config
sed 's/ControlMaster auto/ControlMaster no/' "$ssh_cfg" > "$work/ssh_config_plain"

n_slurm=10 n_steps=40 n_local=200 n_ssh=40 n_velto=20
# ms PER COMMAND...: the wall time of COMMAND in ms, divided by PER.
ms() {
    local per=$1 t0 t1
    shift
    t0=$(date +%s%N)
    "$@" > /dev/null 2>&1 || echo "bench: failed: $*" >&2
    t1=$(date +%s%N)
    echo $(((t1 - t0) / 1000000 / per))
}
array() { sbatch --wait --quiet --array=1-$n_slurm%1 --output=/dev/null --wrap=true; }
steps() { sbatch --wait --quiet --ntasks=1 --output=/dev/null --wrap="for i in \$(seq $n_steps); do srun --exact -n1 true; done"; }
local_jobs() { seq $n_local | parallel --will-cite -j1 true; }
ssh_cm() { seq $n_ssh | PARALLEL_SSH="ssh -F $ssh_cfg" parallel --will-cite -j1 -S 1/velto-node1 true; }
ssh_plain() { seq $n_ssh | PARALLEL_SSH="ssh -F $work/ssh_config_plain" parallel --will-cite -j1 -S 1/velto-node1 true; }
velto() {
    local i
    for i in $(seq $n_velto); do
        velto-host render velto_color_extract in.0001.png out.png -q || return 1
    done
}

declare -A times
kinds="array:$n_slurm steps:$n_steps local_jobs:$n_local ssh_cm:$n_ssh ssh_plain:$n_ssh velto:$n_velto"
for round in $(seq "$rounds"); do
    for kind in $kinds; do
        times[${kind%:*}]+="$(ms "${kind#*:}" "${kind%:*}") "
    done
    echo "round $round: ${times[*]}" >&2
done
printf '%-12s %10s %14s\n' task "median ms" "min-max ms"
for kind in $kinds; do
    sorted=$(tr ' ' '\n' <<< "${times[${kind%:*}]}" | grep . | sort -n)
    median=$(sed -n "$(((rounds + 1) / 2))p" <<< "$sorted")
    printf '%-12s %10s %14s\n' "${kind%:*}" "$median" "$(head -n1 <<< "$sorted")-$(tail -n1 <<< "$sorted")"
done

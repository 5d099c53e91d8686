#!/bin/bash
# One chunk of a sequence per task of a Slurm job array.
#   sbatch --array=1-1000:50 slurm-array.sh 1000 50 PLUGIN INPUT OUTPUT [OPTION]...
# renders frames ID to ID+49 (at most 1000) in task ID. The last frame and
# the chunk length are arguments, never SLURM_ARRAY_TASK_MAX (951 here) or
# SLURM_ARRAY_TASK_STEP (unset when one task is submitted again).
#SBATCH --job-name=velto
#SBATCH --cpus-per-task=2
#SBATCH --output=velto-%A_%a.log
set -euo pipefail
last=$1 length=$2
shift 2
first=$SLURM_ARRAY_TASK_ID
end=$((first + length - 1))
if [ "$end" -gt "$last" ]; then end=$last; fi
exec velto-host render "$@" --frames "$first-$end" --threads "${SLURM_CPUS_PER_TASK:-1}" \
    --skip-existing --keep-going -q

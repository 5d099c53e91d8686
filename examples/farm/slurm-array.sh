#!/bin/bash
# One chunk of a sequence per task of a Slurm job array.
#   sbatch --array=1-20 slurm-array.sh 20 PLUGIN INPUT OUTPUT --frames 1-1000 [OPTION]...
# renders in task ID the ID-th of 20 near-equal parts of the frames. The
# count is an argument, never SLURM_ARRAY_TASK_COUNT or _MAX: a task
# submitted again alone (--array=7) has a count of 1, and with a step
# (--array=1-1000:50) the last task is 951.
#SBATCH --job-name=velto
#SBATCH --cpus-per-task=2
#SBATCH --output=velto-%A_%a.log
set -euo pipefail
chunks=$1
shift
exec velto-host render "$@" --chunk "$SLURM_ARRAY_TASK_ID/$chunks" --threads "${SLURM_CPUS_PER_TASK:-1}" \
    --skip-existing --keep-going -q

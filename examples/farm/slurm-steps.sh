#!/bin/bash
# Short chunks as job steps inside one Slurm job: one allocation, then one
# srun step per chunk, as many at a time as the job has tasks.
#   sbatch --ntasks=8 slurm-steps.sh 1-1000 100 PLUGIN INPUT OUTPUT [OPTION]...
# renders frames 1 to 1000 in 100 chunks.
#SBATCH --job-name=velto
#SBATCH --ntasks=4
#SBATCH --cpus-per-task=1
#SBATCH --output=velto-%j.log
set -euo pipefail
frames=$1 chunks=$2
shift 2
velto-host frames "$frames" --chunks "$chunks" | xargs -P "$SLURM_NTASKS" -I{} \
    srun --exact --ntasks=1 --nodes=1 --cpus-per-task="${SLURM_CPUS_PER_TASK:-1}" \
    velto-host render "$@" --frames {} --threads "${SLURM_CPUS_PER_TASK:-1}" \
    --skip-existing --keep-going -q

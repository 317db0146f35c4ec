#!/usr/bin/env bash
# A batch of MIDI files through orvale-sc55-render as a Slurm job array: task K
# of N renders the K-th of N interleaved shards (--shard K/N), so the tasks
# together write exactly the files of one batch run over the whole folder.
#
#   sbatch --array=1-8 scripts/slurm-render.sbatch ROM_DIR MIDI_DIR OUT_DIR [renderer options...]
#
# Each task also writes OUT_DIR/manifest.K.tsv, its shard's rows of the
# renderer's manifest. A task that is run again skips the files already there
# (--skip-existing), so an array can be resubmitted after a failure. The
# renderer is $ORVALE_RENDER, else orvale-sc55-render on PATH. The array may be
# numbered from any start (--array=0-7 works too).
#SBATCH --job-name=orvale-render
#SBATCH --array=1-4
#SBATCH --cpus-per-task=1
#SBATCH --output=slurm-%A_%a.out
set -euo pipefail

if [ $# -lt 3 ]; then
  echo "usage: sbatch --array=1-N $0 ROM_DIR MIDI_DIR OUT_DIR [renderer options...]" >&2
  exit 2
fi
rom_dir=$1 midi_dir=$2 out_dir=$3
shift 3
: "${SLURM_ARRAY_TASK_ID:?not running as a task of a Slurm job array}"
: "${SLURM_ARRAY_TASK_COUNT:?not running as a task of a Slurm job array}"
first=${SLURM_ARRAY_TASK_MIN:-1}
shard=$((SLURM_ARRAY_TASK_ID - first + 1))
render=${ORVALE_RENDER:-orvale-sc55-render}

mkdir -p "$out_dir"
exec "$render" -q --skip-existing -d "$rom_dir" -O "$out_dir" \
  --shard "$shard/$SLURM_ARRAY_TASK_COUNT" --manifest "$out_dir/manifest.$shard.tsv" \
  "$@" "$midi_dir"

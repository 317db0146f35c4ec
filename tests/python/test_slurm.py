"""scripts/slurm-render.sbatch: its shards together write exactly one batch run's
files, as a job array on a one-node Slurm cluster this test starts and stops,
and as the same tasks under GNU parallel."""
import os
import pathlib
import shutil
import subprocess

import pytest

from slurm_cluster import slurm_cluster

TASKS = 3


@pytest.fixture
def songs_dir(tmp_path, openmsx_songs):
    # Five songs, so that the shards are of unequal size (2, 2, 1).
    d = tmp_path / "songs"
    d.mkdir()
    for s in openmsx_songs:
        shutil.copy(s, d / s.name)
    for extra in openmsx_songs[:2]:
        shutil.copy(extra, d / ("copy_" + extra.name))
    return d


def one_batch(renderer, roms, songs, out):
    out.mkdir()
    subprocess.run([str(renderer), "-q", "-d", str(roms), "-O", str(out), "--tail", "1", str(songs)], check=True)
    return {p.name: p.read_bytes() for p in out.iterdir()}


def audio_files(folder):
    return {p.name: p.read_bytes() for p in folder.iterdir() if not p.name.startswith("manifest.")}


def check_shards(out, want):
    assert audio_files(out) == want
    rows = []
    for k in range(1, TASKS + 1):
        lines = (out / f"manifest.{k}.tsv").read_text().splitlines()
        assert lines[0].startswith("input\toutput\t")
        rows += lines[1:]
    # Every song once, in exactly one shard.
    assert sorted(pathlib.Path(r.split("\t")[1]).name for r in rows) == sorted(want)
    assert all(r.split("\t")[5] == "ok" for r in rows)


def test_the_job_array_writes_one_batch_runs_files(source_dir, renderer, demo_dir, songs_dir, tmp_path):
    want = one_batch(renderer, demo_dir / "roms", songs_dir, tmp_path / "batch")
    out = tmp_path / "sharded"
    with slurm_cluster(tmp_path / "cluster") as env:
        env = dict(env, ORVALE_RENDER=str(renderer))
        job = subprocess.run(
            ["sbatch", "--parsable", "--wait", f"--array=1-{TASKS}", f"--output={tmp_path}/task-%a.out",
             "--chdir", str(tmp_path), str(source_dir / "scripts" / "slurm-render.sbatch"),
             str(demo_dir / "roms"), str(songs_dir), str(out), "--tail", "1"],
            env=env, capture_output=True, text=True, timeout=300)
        logs = "".join(p.read_text() for p in sorted(tmp_path.glob("task-*.out")))
        assert job.returncode == 0, job.stderr + logs
        states = subprocess.run(["scontrol", "show", "job", job.stdout.strip().split(";")[0]], env=env,
                                capture_output=True, text=True).stdout
    assert len(list(tmp_path.glob("task-*.out"))) == TASKS
    assert "FAILED" not in states
    check_shards(out, want)


def test_the_same_tasks_under_gnu_parallel(source_dir, renderer, demo_dir, songs_dir, tmp_path):
    want = one_batch(renderer, demo_dir / "roms", songs_dir, tmp_path / "batch")
    out = tmp_path / "sharded"
    script = source_dir / "scripts" / "slurm-render.sbatch"
    # Numbered from 0 this time, as --array=0-2 would.
    env = dict(os.environ, ORVALE_RENDER=str(renderer), SLURM_ARRAY_TASK_COUNT=str(TASKS),
               SLURM_ARRAY_TASK_MIN="0")
    subprocess.run(["parallel", "--halt", "now,fail=1", "-j", str(TASKS),
                    f"SLURM_ARRAY_TASK_ID={{}} {script} {demo_dir / 'roms'} {songs_dir} {out} --tail 1",
                    ":::", *map(str, range(TASKS))], env=env, check=True, timeout=300)
    check_shards(out, want)
    # Run again (a resubmitted array): every file is left alone.
    before = {p.name: p.stat().st_mtime_ns for p in out.iterdir() if not p.name.startswith("manifest.")}
    subprocess.run(["parallel", "-j", str(TASKS), f"SLURM_ARRAY_TASK_ID={{}} {script} {demo_dir / 'roms'} "
                    f"{songs_dir} {out} --tail 1", ":::", *map(str, range(TASKS))], env=env, check=True)
    assert {p.name: p.stat().st_mtime_ns for p in out.iterdir() if not p.name.startswith("manifest.")} == before


def test_outside_an_array_the_script_says_so(source_dir, tmp_path):
    env = {k: v for k, v in os.environ.items() if not k.startswith("SLURM_")}
    r = subprocess.run([str(source_dir / "scripts" / "slurm-render.sbatch"), "a", "b", str(tmp_path / "o")],
                       env=env, capture_output=True, text=True)
    assert r.returncode != 0 and "Slurm job array" in r.stderr

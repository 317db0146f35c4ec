"""The scale-out examples on a few openmsx songs: the thread-pool corpus run
against the renderer's own batch, resuming, and the Dask run against the
single-process one."""
import os
import pathlib
import shutil
import subprocess
import sys

import numpy as np
import pytest
import soundfile


@pytest.fixture
def songs_dir(tmp_path, openmsx_songs):
    d = tmp_path / "songs"
    d.mkdir()
    for s in openmsx_songs:
        shutil.copy(s, d / s.name)
    return d


def run_example(source_dir, build_dir, name, *args):
    env = dict(os.environ, PYTHONPATH=str(build_dir / "python"))
    return subprocess.run([sys.executable, str(source_dir / "examples" / "python" / name), *map(str, args)],
                          env=env, capture_output=True, text=True, timeout=600)


def manifest(path):
    lines = path.read_text().splitlines()
    assert lines[0] == "input\toutput\tseconds\tpeak_dbfs\tclipped\tstatus"
    return {pathlib.Path(r.split("\t")[1]).name: r.split("\t") for r in lines[1:]}


def flacs(folder):
    return {p.name: soundfile.read(str(p), dtype="int16")[0] for p in sorted(folder.glob("*.flac"))}


def test_corpus_writes_the_renderers_batch_and_resumes(source_dir, build_dir, renderer, demo_dir, songs_dir,
                                                       tmp_path):
    roms = demo_dir / "roms"
    batch = tmp_path / "batch"
    batch.mkdir()
    subprocess.run([str(renderer), "-q", "-d", str(roms), "-f", "flac", "-O", str(batch),
                    "--manifest", str(batch / "manifest.tsv"), str(songs_dir)], check=True)
    out = tmp_path / "out"
    r = run_example(source_dir, build_dir, "corpus.py", roms, songs_dir, out, "-j", 3)
    assert r.returncode == 0, r.stderr

    want, got = flacs(batch), flacs(out)
    assert sorted(got) == sorted(want) and len(got) == 3
    for name in want:
        np.testing.assert_array_equal(got[name], want[name])
    # The same rows as the renderer's manifest, the paths apart.
    want_rows, got_rows = manifest(batch / "manifest.tsv"), manifest(out / "manifest.tsv")
    assert sorted(got_rows) == sorted(want_rows)
    for name, row in want_rows.items():
        assert got_rows[name][2:] == row[2:]
        assert row[5] == "ok"

    # Stopped half way: one song's file is missing. Only that one is rendered again.
    gone = sorted(got)[1]
    (out / gone).unlink()
    r = run_example(source_dir, build_dir, "corpus.py", roms, songs_dir, out)
    assert r.returncode == 0, r.stderr
    rows = manifest(out / "manifest.tsv")
    assert {n: row[5] for n, row in rows.items()} == {n: ("ok" if n == gone else "skipped") for n in want}
    np.testing.assert_array_equal(flacs(out)[gone], want[gone])
    # No temporary file is left behind.
    assert sorted(p.name for p in out.iterdir()) == sorted(list(want) + ["manifest.tsv"])


def test_a_broken_song_fails_alone_and_is_listed(source_dir, build_dir, demo_dir, songs_dir, tmp_path):
    (songs_dir / "broken.mid").write_bytes(b"MThd\x00\x00")
    out = tmp_path / "out"
    r = run_example(source_dir, build_dir, "corpus.py", demo_dir / "roms", songs_dir, out)
    assert r.returncode == 1
    rows = manifest(out / "manifest.tsv")
    assert rows["broken.flac"][5].startswith("failed: ")
    assert "broken.mid" in r.stderr
    assert sum(1 for row in rows.values() if row[5] == "ok") == 3


def test_dask_on_a_local_cluster_gives_the_single_process_files(source_dir, build_dir, demo_dir, songs_dir,
                                                                tmp_path):
    roms = demo_dir / "roms"
    single, spread = tmp_path / "single", tmp_path / "dask"
    assert run_example(source_dir, build_dir, "corpus.py", roms, songs_dir, single, "-j", 1).returncode == 0
    r = run_example(source_dir, build_dir, "dask_corpus.py", roms, songs_dir, spread, "--workers", 2)
    assert r.returncode == 0, r.stderr
    a, b = flacs(single), flacs(spread)
    assert sorted(a) == sorted(b) and len(a) == 3
    for name in a:
        np.testing.assert_array_equal(b[name], a[name])
    rows_a, rows_b = manifest(single / "manifest.tsv"), manifest(spread / "manifest.tsv")
    assert {n: r[2:] for n, r in rows_a.items()} == {n: r[2:] for n, r in rows_b.items()}

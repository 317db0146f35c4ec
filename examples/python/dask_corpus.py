#!/usr/bin/env python3
"""The corpus of corpus.py rendered through Dask: one task per song on a cluster's workers.

    PYTHONPATH=build/python python3 examples/python/dask_corpus.py ROM_DIR MIDI_DIR OUT_DIR \
        [--scheduler tcp://host:8786 | --workers N]

Without --scheduler a local cluster of N worker processes is started (and stopped
again). Every worker loads the ROM set once, the first time it needs it, and
writes the FLAC files itself, so only manifest rows travel back. Outputs, resuming
and the manifest are those of corpus.py. The workers need the same ROM directory,
song folder and output folder paths (a shared file system).
"""
import argparse
import functools
import os
import pathlib
import sys

from dask.distributed import Client, LocalCluster

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import corpus  # noqa: E402


@functools.lru_cache(maxsize=None)
def worker_roms(rom_dir):
    import orvale
    return orvale.load_roms(rom_dir)


def render_task(song, out_dir, rom_dir, options):
    return corpus.render_one(pathlib.Path(song), pathlib.Path(out_dir), worker_roms(rom_dir), options)


def render_corpus(client, rom_dir, midi_dir, out_dir, **options):
    out_dir = pathlib.Path(out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    songs = [str(s) for s in corpus.midi_files(midi_dir)]
    futures = client.map(render_task, songs, out_dir=str(out_dir), rom_dir=str(rom_dir), options=options,
                         pure=False)
    rows = client.gather(futures)
    corpus.write_manifest(out_dir / "manifest.tsv", rows)
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("rom_dir")
    ap.add_argument("midi_dir")
    ap.add_argument("out_dir")
    ap.add_argument("--scheduler", help="address of a running scheduler")
    ap.add_argument("--workers", type=int, default=2, help="local worker processes (default: 2)")
    ap.add_argument("--tail", default="auto")
    args = ap.parse_args()
    tail = args.tail if args.tail == "auto" else float(args.tail)
    if args.scheduler:
        with Client(args.scheduler) as client:
            rows = render_corpus(client, args.rom_dir, args.midi_dir, args.out_dir, tail=tail)
    else:
        # The worker processes import corpus.py from here, and orvale as this process does.
        here = str(pathlib.Path(__file__).resolve().parent)
        os.environ["PYTHONPATH"] = os.pathsep.join([here] + [p for p in sys.path if p and p != here])
        with LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                          dashboard_address=None) as cluster, Client(cluster) as client:
            rows = render_corpus(client, args.rom_dir, args.midi_dir, args.out_dir, tail=tail)
    return 1 if any("\tfailed: " in r for r in rows) else 0


if __name__ == "__main__":
    sys.exit(main())

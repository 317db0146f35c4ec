#!/usr/bin/env python3
"""Renders a folder of MIDI files to FLAC, several at a time, with concurrent.futures.

    PYTHONPATH=build/python python3 examples/python/corpus.py ROM_DIR MIDI_DIR OUT_DIR [-j N]

Each song becomes OUT_DIR/NAME.flac (16-bit, the unit's own rate), written to a
temporary file and renamed once complete, so a run that is stopped can simply be
started again: songs whose FLAC is already there are skipped. OUT_DIR/manifest.tsv
lists every song as orvale-sc55-render --manifest does: input, output, seconds,
peak dBFS, clipped samples, status (ok, skipped, or "failed: ..." with the reason).

Units render without the interpreter lock, so a thread pool keeps N cores busy;
all threads share one loaded ROM set.
"""
import argparse
import concurrent.futures
import math
import os
import pathlib
import sys
import tempfile

import numpy as np
import soundfile

import orvale

MANIFEST_HEADER = "input\toutput\tseconds\tpeak_dbfs\tclipped\tstatus\n"


def midi_files(folder):
    return sorted(p for p in pathlib.Path(folder).iterdir()
                  if p.is_file() and p.suffix.lower() in (".mid", ".midi", ".smf", ".rmi"))


def output_for(song, out_dir):
    return pathlib.Path(out_dir) / (song.stem + ".flac")


def level(frames):
    """Peak in dBFS ("-inf" for silence) and samples at full scale, as the renderer counts them."""
    peak = int(np.abs(frames.astype(np.int32)).max()) if frames.size else 0
    peak_text = f"{20 * math.log10(min(peak, 32767) / 32768):.2f}" if peak else "-inf"
    clipped = int(np.count_nonzero((frames == 32767) | (frames == -32768)))
    return peak_text, clipped


def write_flac(path, frames, rate):
    """Writes beside the target and renames: a FLAC under its name is always complete."""
    fd, temp = tempfile.mkstemp(prefix="." + path.name + ".", dir=path.parent)
    try:
        with os.fdopen(fd, "wb") as f:
            soundfile.write(f, frames, rate, format="FLAC", subtype="PCM_16")
        os.replace(temp, path)
    except BaseException:
        os.unlink(temp)
        raise


def render_one(song, out_dir, roms, options):
    """Returns the song's manifest row."""
    out = output_for(song, out_dir)
    if out.exists():
        return f"{song}\t{out}\t\t\t\tskipped\n"
    try:
        frames = orvale.render_midi(str(song), roms, **options)
    except orvale.Error as e:
        return f"{song}\t{out}\t\t\t\tfailed: {e}\n"
    rate = options.get("rate") or roms.sample_rate
    write_flac(out, frames, rate)
    peak, clipped = level(frames)
    return f"{song}\t{out}\t{len(frames) / rate:.3f}\t{peak}\t{clipped}\tok\n"


def render_corpus(rom_dir, midi_dir, out_dir, jobs=os.cpu_count(), **options):
    """Renders every song of midi_dir into out_dir; returns the manifest's rows."""
    roms = orvale.load_roms(str(rom_dir))
    out_dir = pathlib.Path(out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    songs = midi_files(midi_dir)
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        rows = list(pool.map(lambda s: render_one(s, out_dir, roms, options), songs))
    write_manifest(out_dir / "manifest.tsv", rows)
    return rows


def write_manifest(path, rows):
    fd, temp = tempfile.mkstemp(prefix="." + path.name + ".", dir=path.parent)
    with os.fdopen(fd, "w") as f:
        f.write(MANIFEST_HEADER + "".join(rows))
    os.replace(temp, path)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("rom_dir")
    ap.add_argument("midi_dir")
    ap.add_argument("out_dir")
    ap.add_argument("-j", "--jobs", type=int, default=os.cpu_count())
    ap.add_argument("--rate", type=int, default=None)
    ap.add_argument("--tail", default="auto", help='"auto" or seconds')
    args = ap.parse_args()
    tail = args.tail if args.tail == "auto" else float(args.tail)
    rows = render_corpus(args.rom_dir, args.midi_dir, args.out_dir, args.jobs, rate=args.rate, tail=tail)
    failed = sum(1 for r in rows if r.rstrip("\n").split("\t")[5].startswith("failed"))
    for r in rows:
        if "\tfailed: " in r:
            print(r.rstrip("\n"), file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

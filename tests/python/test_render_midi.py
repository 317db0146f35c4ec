"""Whole songs: render_midi gives the renderer's own samples for the same options."""
import pathlib
import subprocess

import numpy as np
import pytest
import soundfile

import orvale


def renderer_output(renderer, roms_dir, song, tmp_path, *options, fmt="wav"):
    out = tmp_path / f"out.{fmt}"
    subprocess.run([str(renderer), "-q", "-d", str(roms_dir), *options, "-o", str(out), str(song)],
                   check=True)
    data, rate = soundfile.read(str(out), dtype="float32" if "wav32f" in options else "int16",
                                always_2d=True)
    return data, rate


@pytest.mark.parametrize("options,kwargs", [
    ((), {}),
    (("--tail", "1.5", "--startup", "1"), dict(tail=1.5, startup=1.0)),
    (("--mute", "1"), dict(mute=[1])),
    (("--solo", "2,3", "--reset", "gs"), dict(solo=(2, 3), reset="gs")),
    (("--rate", "48000",), dict(rate=48000)),
    (("--tail-max", "0.5",), dict(tail_max=0.5)),
])
def test_render_midi_equals_the_renderers_wav(renderer, demo_dir, roms, tmp_path, options, kwargs):
    song = demo_dir / "demo.mid"
    want, rate = renderer_output(renderer, demo_dir / "roms", song, tmp_path, *options)
    got = orvale.render_midi(str(song), roms, **kwargs)
    assert rate == kwargs.get("rate", roms.sample_rate)
    assert got.dtype == np.int16 and got.shape == want.shape
    assert np.abs(want.astype(np.int32)).max() > 1000
    np.testing.assert_array_equal(got, want)


def test_render_midi_takes_bytes_a_path_object_and_a_rom_directory(renderer, demo_dir, roms, tmp_path):
    song = demo_dir / "demo.mid"
    from_path = orvale.render_midi(song, roms, tail=0.5)
    np.testing.assert_array_equal(orvale.render_midi(song.read_bytes(), str(demo_dir / "roms"), tail=0.5),
                                  from_path)
    floats = orvale.render_midi(song, roms, tail=0.5, dtype="float32")
    want, _ = renderer_output(renderer, demo_dir / "roms", song, tmp_path, "--tail", "0.5", "-f", "wav32f")
    np.testing.assert_array_equal(floats, want)
    np.testing.assert_array_equal(floats * 32768, from_path.astype(np.float32))


def test_muting_a_channel_changes_the_song(demo_dir, roms):
    song = demo_dir / "demo.mid"
    full = orvale.render_midi(song, roms, tail=0.5)
    muted = orvale.render_midi(song, roms, tail=0.5, mute=range(1, 17))
    assert full.shape == muted.shape
    # Every note dropped: what is left is far quieter than the song.
    assert np.abs(muted.astype(np.int32)).max() * 10 < np.abs(full.astype(np.int32)).max()


@pytest.mark.parametrize("kwargs", [
    dict(tail="long"), dict(tail=-1), dict(reset="xg"), dict(mute=[0]), dict(solo=[17]),
    dict(mute=1, solo=2), dict(rate=100), dict(dtype="int8"), dict(startup=-1),
])
def test_render_midi_refuses_bad_options(demo_dir, roms, kwargs):
    with pytest.raises(ValueError):
        orvale.render_midi(demo_dir / "demo.mid", roms, **kwargs)

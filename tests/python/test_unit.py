"""The unit from Python: block sizes, timestamped MIDI, errors, the LCD, threads
and references."""
import gc
import os
import threading

import numpy as np
import pytest

import orvale

# A programme change and a chord on two channels, then their note-offs.
CHORD = bytes([0xC0, 0, 0x90, 60, 100, 64, 90, 0x91, 67, 110])
CHORD_OFF = bytes([0x80, 60, 0, 0x80, 64, 0, 0x81, 67, 0])


def render_in_blocks(roms, block, total, midi_at):
    """`total` frames in blocks of `block`, posting midi_at[frame] before that frame."""
    unit = orvale.Unit(roms)
    out = np.empty((total, 2), np.int16)
    done = 0
    events = sorted(midi_at.items())
    while done < total:
        while events and events[0][0] <= done:
            unit.post_midi(events.pop(0)[1])
        n = min(block, total - done)
        if events:
            n = min(n, events[0][0] - done)
        out[done:done + n] = unit.render(n)
        done += n
    return out


def test_blocks_of_1_37_and_4096_give_the_same_frames(roms):
    rate = roms.sample_rate
    total = rate // 2
    midi_at = {rate // 10: CHORD, rate // 4: CHORD_OFF}
    big = render_in_blocks(roms, 4096, total, midi_at)
    # The chord sounds: the comparison is of music, not of silence.
    assert np.abs(big[rate // 10:].astype(np.int32)).max() > 1000
    np.testing.assert_array_equal(render_in_blocks(roms, 37, total, midi_at), big)
    np.testing.assert_array_equal(render_in_blocks(roms, 1, total, midi_at), big)


def test_render_into_a_callers_array_and_as_floats(roms):
    a, b, c = orvale.Unit(roms), orvale.Unit(roms), orvale.Unit(roms)
    for u in (a, b, c):
        u.render(6400)
        u.post_midi(CHORD)
    ints = a.render(8000)
    buf = np.full((8000, 2), 7, np.int16)
    assert b.render(out=buf) is buf
    np.testing.assert_array_equal(buf, ints)
    floats = np.empty((8000, 2), np.float32)
    c.render(8000, dtype="float32", out=floats)
    # Floats are the 16-bit values divided by 32768, exactly.
    np.testing.assert_array_equal(floats, ints.astype(np.float32) / np.float32(32768))


@pytest.mark.parametrize("bad", [
    dict(frames=10, dtype="int32"),
    dict(out=np.zeros((10, 2), np.float32)),           # int16 asked for
    dict(out=np.zeros((10, 3), np.int16)),
    dict(out=np.zeros((10, 2), np.dtype(np.int16).newbyteorder())),  # swapped bytes
    dict(out=np.zeros((2, 10), np.int16).T),           # not C-contiguous
    dict(frames=5, out=np.zeros((10, 2), np.int16)),
    dict(frames=-1),
])
def test_render_refuses_arrays_it_cannot_fill(roms, bad):
    with pytest.raises(ValueError):
        orvale.Unit(roms).render(**bad)


def test_render_into_something_not_an_array_is_refused(roms):
    # A list would be converted to a new array and the frames lost with it.
    with pytest.raises(TypeError):
        orvale.Unit(roms).render(out=[[0, 0]] * 10)


def boot(roms):
    unit = orvale.Unit(roms)
    unit.render(roms.sample_rate // 10)
    return unit


def test_timestamped_midi_equals_split_renders(roms):
    offsets = [0, 1, 37, 4095]
    messages = [bytes([0x90, 60 + i, 100]) for i in range(len(offsets))]
    timed = boot(roms)
    for off, msg in zip(offsets, messages):
        timed.post_midi(msg, frame=off)
    one_call = np.concatenate([timed.render(4096), timed.render(8192)])

    split = boot(roms)
    parts, at = [], 0
    for off, msg in zip(offsets, messages):
        parts.append(split.render(off - at))
        split.post_midi(msg)
        at = off
    parts.append(split.render(4096 - at + 8192))
    split_frames = np.concatenate(parts)
    assert np.abs(split_frames.astype(np.int32)).max() > 1000
    np.testing.assert_array_equal(one_call, split_frames)


def test_timestamps_past_the_call_carry_over_and_keep_their_order(roms):
    # Offsets 5000 and 5000 in front of a 4096-frame call: both land at frame 904 of
    # the next call, in the order posted (note on, then its note off). The note at
    # offset 6000 is followed by one posted for offset 5500, which cannot overtake
    # it: both go in at 6000.
    timed = boot(roms)
    timed.post_midi(bytes([0x90, 60, 100]), frame=5000)
    timed.post_midi(bytes([0x90, 60, 0]), frame=5000)
    timed.post_midi(bytes([0x90, 72, 100]), frame=6000)
    timed.post_midi(bytes([0x90, 67, 100]), frame=5500)
    got = np.concatenate([timed.render(4096), timed.render(8192)])

    split = boot(roms)
    want = [split.render(5000)]
    split.post_midi(bytes([0x90, 60, 100, 0x90, 60, 0]))
    want.append(split.render(1000))
    split.post_midi(bytes([0x90, 72, 100, 0x90, 67, 100]))
    want.append(split.render(4096 + 8192 - 6000))
    np.testing.assert_array_equal(got, np.concatenate(want))
    with pytest.raises(ValueError):
        timed.post_midi(b"\x90\x3c\x40", frame=-1)


def test_midi_beyond_the_queue_waits_and_goes_in_whole(roms):
    # 3000 note on/off pairs, 18000 bytes, more than the unit's 8192-byte queue
    # holds, then a programme change to GM programme 41: it reaches the firmware
    # only if every byte before it went in as room appeared, none dropped.
    unit = boot(roms)
    unit.post_midi(bytes([0x90, 60, 100, 0x80, 60, 0]) * 3000 + bytes([0xC0, 40]))
    unit.render(roms.sample_rate // 10)
    assert "Acoustic Piano" in unit.lcd_text()[0]  # still working through the notes
    unit.render(roms.sample_rate * 4)
    assert unit.lcd_text()[0] == " 01Violin          "


def test_a_missing_rom_file_is_named(tmp_path):
    with pytest.raises(orvale.Error) as err:
        orvale.load_roms(str(tmp_path))
    assert str(tmp_path / "") in str(err.value)
    assert "missing" in str(err.value)
    with pytest.raises(orvale.Error) as err:
        orvale.Unit.open(str(tmp_path), model="mk1")
    assert str(tmp_path) in str(err.value)
    with pytest.raises(ValueError):
        orvale.load_roms(str(tmp_path), model="sc88")


def test_a_missing_or_broken_midi_file_is_named(roms, tmp_path):
    with pytest.raises(orvale.Error) as err:
        orvale.render_midi(str(tmp_path / "none.mid"), roms)
    assert "none.mid" in str(err.value)
    with pytest.raises(orvale.Error) as err:
        orvale.render_midi(b"not a MIDI file", roms)
    assert "MThd" in str(err.value)


def test_lcd_after_start_up_and_buttons(roms):
    unit = boot(roms)
    # The demo firmware's part display: part 01 with GM programme 1's name, and the
    # part's level 100, pan 0, reverb 40 in the lower lines.
    lines = unit.lcd_text()
    assert lines[0] == " 01Acoustic Piano  "
    assert [len(line) for line in lines] == [19, 6, 6, 6]
    assert lines[1].startswith("100")
    image = unit.lcd_image()
    assert image.dtype == np.uint8 and image.ndim == 3 and image.shape[2] == 4
    assert (image[:, :, 3] == 255).all()
    assert len(np.unique(image[:, :, :3].reshape(-1, 3), axis=0)) >= 2  # lit and unlit dots
    names = orvale.Unit.buttons(unit.model)
    assert names == orvale.Unit.buttons("SC-55mk1") and len(names) == 19
    unit.press(names[0])
    unit.release(names[0].upper())  # names are not case-sensitive
    with pytest.raises(ValueError, match="Cause 3"):
        unit.press("Cause 3")  # a JV-880 button only


def test_reset_starts_the_machine_again(roms):
    unit = orvale.Unit(roms)
    first = unit.render(9000)
    unit.post_midi(CHORD)
    unit.render(3000)
    unit.post_midi(CHORD, frame=100)  # dropped by the reset
    unit.reset()
    np.testing.assert_array_equal(unit.render(9000), first)


def render_song_by_hand(roms, seconds):
    unit = boot(roms)
    unit.post_midi(CHORD)
    return unit.render(int(roms.sample_rate * seconds))


def test_two_threads_give_the_frames_of_one(roms):
    alone = render_song_by_hand(roms, 1.0)
    results = [None, None]

    def work(i):
        results[i] = render_song_by_hand(roms, 1.0)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for r in results:
        np.testing.assert_array_equal(r, alone)


def test_rendering_lets_other_threads_run(roms):
    # While one thread is inside render(), this thread runs Python and sees the unit
    # busy: impossible unless the interpreter lock is let go during the render.
    unit = boot(roms)
    worker = threading.Thread(target=unit.render, args=(roms.sample_rate * 20,))
    saw_busy = False
    worker.start()
    while worker.is_alive() and not saw_busy:
        try:
            unit.post_midi(b"\xfe")
        except RuntimeError as e:
            assert "in use" in str(e)
            saw_busy = True
    worker.join()
    assert saw_busy


def rss_kb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


@pytest.mark.skipif(os.environ.get("ORVALE_SANITIZED") == "1",
                    reason="AddressSanitizer's quarantine holds on to freed memory")
def test_a_thousand_units_leave_no_memory_behind(roms):
    def churn(n):
        for _ in range(n):
            u = orvale.Unit(roms)
            u.render(64)
            u.post_midi(CHORD, frame=10)
            del u
        gc.collect()

    churn(100)  # the allocator's pools settle
    before = rss_kb()
    churn(1000)
    grown = rss_kb() - before
    # A unit holds well over a megabyte; 1000 leaked ones would be gigabytes. A few
    # megabytes of the allocator's own slack are allowed.
    assert grown < 8 * 1024, f"RSS grew by {grown} KB over 1000 units"


def test_every_call_is_explained_and_stubbed(build_dir):
    stub = (build_dir / "python" / "orvale" / "__init__.pyi").read_text()
    for owner in (orvale, orvale.Unit, orvale.Roms):
        names = [n for n in dir(owner) if not n.startswith("_") and n != "MODELS"]
        if owner is orvale:
            names = [n for n in names if n in orvale.__all__]
        for name in names:
            doc = getattr(owner, name).__doc__ or ""
            # Below pybind11's own signature line, a sentence of ours.
            text = [line for line in doc.splitlines() if line.strip() and not line.startswith(name + "(")]
            assert text, f"{owner.__name__}.{name} has no explanation"
            assert (f"def {name}(" in stub or f"class {name}" in stub), f"{name} is not in the stubs"

"""An emulated SC-55-family sound module, with frames as NumPy arrays.

    import orvale
    roms = orvale.load_roms("/path/to/roms")          # model detected
    unit = orvale.Unit(roms)
    unit.render(unit.sample_rate // 2)                 # let it boot
    unit.post_midi(bytes([0x90, 60, 100]))
    frames = unit.render(unit.sample_rate)             # (frames, 2) int16

    song = orvale.render_midi("song.mid", roms)        # as orvale-sc55-render writes it
"""
from ._orvale import MODELS, Error, Roms, Unit, load_roms, render_midi

__all__ = ["MODELS", "Error", "Roms", "Unit", "load_roms", "render_midi"]

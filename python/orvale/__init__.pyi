import os
from typing import Iterable, Literal, Optional, Sequence, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

MODELS: Tuple[str, ...]

class Error(RuntimeError):
    """The library refused something; the message is its own line."""

class Roms:
    """One model's ROM set, read, checked and descrambled; shareable."""
    @property
    def model(self) -> str: ...
    @property
    def name(self) -> str: ...
    @property
    def sample_rate(self) -> int: ...

def load_roms(path: Union[str, os.PathLike[str]], model: Optional[str] = None) -> Roms:
    """Reads a ROM set from a directory; raises Error naming a missing file."""

_Channels = Union[int, Iterable[int]]
_Bytes = Union[bytes, bytearray, memoryview, npt.NDArray[np.uint8]]

class Unit:
    """One emulated unit, reset and ready to run."""
    def __init__(self, roms: Roms) -> None: ...
    @staticmethod
    def open(path: Union[str, os.PathLike[str]], model: Optional[str] = None) -> Unit: ...
    @staticmethod
    def buttons(model: str) -> list[str]: ...
    @property
    def model(self) -> str: ...
    @property
    def name(self) -> str: ...
    @property
    def sample_rate(self) -> int: ...
    @property
    def roms(self) -> Roms: ...
    def post_midi(self, data: _Bytes, frame: Optional[int] = None) -> None:
        """MIDI bytes in, now or at a frame offset of the next render() call."""
    @overload
    def render(self, frames: int, dtype: Literal["int16"] = ..., out: None = ...) -> npt.NDArray[np.int16]: ...
    @overload
    def render(self, frames: int, dtype: Literal["float32"], out: None = ...) -> npt.NDArray[np.float32]: ...
    @overload
    def render(self, frames: Optional[int] = ..., dtype: Literal["int16"] = ..., *,
               out: npt.NDArray[np.int16]) -> npt.NDArray[np.int16]: ...
    @overload
    def render(self, frames: Optional[int] = ..., dtype: Literal["float32"] = ..., *,
               out: npt.NDArray[np.float32]) -> npt.NDArray[np.float32]: ...
    def reset(self) -> None: ...
    def lcd_text(self) -> list[str]: ...
    def lcd_image(self) -> npt.NDArray[np.uint8]:
        """The panel picture, (height, width, 4) RGBA."""
    def press(self, button: str) -> None: ...
    def release(self, button: str) -> None: ...

def render_midi(
    song: Union[str, os.PathLike[str], bytes, bytearray, memoryview],
    roms: Union[Roms, str, os.PathLike[str]],
    rate: Optional[int] = None,
    tail: Union[Literal["auto"], float] = "auto",
    reset: Optional[Literal["gs", "gm", "none"]] = None,
    mute: Optional[_Channels] = None,
    solo: Optional[_Channels] = None,
    startup: float = 2.0,
    tail_max: float = 30.0,
    dtype: Literal["int16", "float32"] = "int16",
) -> npt.NDArray[Union[np.int16, np.float32]]:
    """A whole MIDI file's frames, as orvale-sc55-render writes them."""

"""Fixtures of the Python module's tests: the build tree (ORVALE_BUILD_DIR, else
build/ beside the sources), its package folder on sys.path, and the demo ROM set
and songs the build generates."""
import os
import pathlib
import sys

import pytest

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
BUILD_DIR = pathlib.Path(os.environ.get("ORVALE_BUILD_DIR", SOURCE_DIR / "build")).resolve()
sys.path.insert(0, str(BUILD_DIR / "python"))

OPENMSX_DIR = pathlib.Path("/usr/share/games/openttd/baseset/openmsx")


@pytest.fixture(scope="session")
def build_dir():
    return BUILD_DIR


@pytest.fixture(scope="session")
def source_dir():
    return SOURCE_DIR


@pytest.fixture(scope="session")
def demo_dir():
    d = BUILD_DIR / "demo"
    if not (d / "roms").is_dir():
        pytest.fail(f"no demo ROM set in {d}: build the project first")
    return d


@pytest.fixture(scope="session")
def roms(demo_dir):
    import orvale
    return orvale.load_roms(str(demo_dir / "roms"))


@pytest.fixture(scope="session")
def renderer(build_dir):
    exe = build_dir / "orvale-sc55-render"
    if not exe.exists():
        pytest.fail(f"no renderer at {exe}")
    return exe


@pytest.fixture(scope="session")
def openmsx_songs():
    """A few short songs of Debian's openttd-openmsx, smallest first."""
    songs = sorted(OPENMSX_DIR.glob("*.mid"), key=lambda p: p.stat().st_size)
    if len(songs) < 3:
        pytest.fail(f"the openmsx songs are not in {OPENMSX_DIR} (scripts/deps.sh installs openttd-openmsx)")
    return songs[:3]

"""cmake --install puts the package where the interpreter looks under the prefix."""
import os
import subprocess
import sys


def test_install_into_a_prefix_gives_an_importable_package(build_dir, demo_dir, tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", str(build_dir), "--prefix", str(prefix)], check=True,
                   stdout=subprocess.DEVNULL)
    found = sorted(prefix.glob("lib/python3*/*-packages/orvale/__init__.py"))
    assert len(found) == 1
    site = found[0].parent.parent
    # Under /usr/local the same folder is one the interpreter reads by itself.
    wanted = "/usr/local/" + str(site.relative_to(prefix))
    assert wanted in sys.path, f"{wanted} is not on {sys.path}"
    assert (site / "orvale" / "__init__.pyi").exists() and (site / "orvale" / "py.typed").exists()
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    r = subprocess.run([sys.executable, "-c", f"import site; site.addsitedir({str(site)!r}); import orvale; "
                        f"print(orvale.__file__, orvale.load_roms({str(demo_dir / 'roms')!r}).model)"],
                       env=env, capture_output=True, text=True, check=True)
    assert r.stdout.split() == [str(site / "orvale" / "__init__.py"), "mk1"]

"""Reads a stored hardcopy back with libtiff's own tools (tiffinfo, tiffdump): we did not write
them, so they judge our files independently."""

import re
import shutil
import subprocess


def available():
    return shutil.which("tiffinfo") is not None and shutil.which("tiffdump") is not None


def info(path):
    """Width, height, bits per sample, photometric and compression as tiffinfo reports them;
    raises AssertionError when tiffinfo finds any error or warning while decoding."""
    run = subprocess.run(["tiffinfo", "-D", path], capture_output=True, text=True)
    if run.returncode != 0 or "rror" in run.stderr or "arning" in run.stderr:
        raise AssertionError("tiffinfo on %s: %s %s" % (path, run.stdout, run.stderr))
    out = run.stdout
    m = re.search(r"Image Width: (\d+) Image Length: (\d+)", out)
    bits = re.search(r"Bits/Sample: (\d+)", out)
    photometric = re.search(r"Photometric Interpretation: ([^\n]+)", out)
    compression = re.search(r"Compression Scheme: ([^\n]+)", out)
    if not (m and bits and photometric and compression):
        raise AssertionError("tiffinfo on %s says:\n%s" % (path, out))
    return {
        "width": int(m.group(1)),
        "height": int(m.group(2)),
        "bits": int(bits.group(1)),
        "photometric": photometric.group(1).strip(),
        "compression": compression.group(1).strip(),
    }


def check(testcase, path, orientation, colour):
    """orientation "HOR" or "VERT", colour True for FORM:SCREEN."""
    i = info(path)
    testcase.assertEqual(i["compression"], "None", path)
    if orientation == "HOR":
        testcase.assertGreater(i["width"], i["height"], path)
    else:
        testcase.assertLess(i["width"], i["height"], path)
    if colour:
        testcase.assertGreater(i["bits"], 1, path)
        testcase.assertIn(i["photometric"].lower(), ("palette color (rgb from colormap)", "rgb color"), path)
    else:
        testcase.assertEqual(i["bits"], 1, path)
        testcase.assertIn("min-is-", i["photometric"].lower(), path)
    dump = subprocess.run(["tiffdump", path], capture_output=True, text=True)
    testcase.assertEqual(dump.returncode, 0, dump.stderr)
    return i

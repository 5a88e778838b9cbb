"""Prints what Python's tomllib reads from a TOML file, as tagged JSON for comparison."""
import json
import math
import struct
import sys
import tomllib


def tagged(v):
    if isinstance(v, bool):
        return {"bool": v}
    if isinstance(v, int):
        return {"int": v}
    if isinstance(v, float):
        # Bits, so no decimal round trip stands between the two readers.
        return {"float": "nan" if math.isnan(v) else struct.unpack("<q", struct.pack("<d", v))[0]}
    if isinstance(v, str):
        return {"str": v}
    if isinstance(v, list):
        return {"array": [tagged(e) for e in v]}
    if isinstance(v, dict):
        return {"table": {k: tagged(e) for k, e in v.items()}}
    return {"datetime": v.isoformat()}


with open(sys.argv[1], "rb") as f:
    print(json.dumps(tagged(tomllib.load(f))))

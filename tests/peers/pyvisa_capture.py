"""One hardcopy from a VXI-11 server through pyvisa-py, a client we did not write.

    pyvisa_capture.py HOST DEVICE FILE [SET-UP COMMAND]

Prints the identification reply, then "BYTES SECONDS" of the transfer (the file written
included). pyvisa-py finds the server through the portmapper on port 111.
"""
import sys
import time

import pyvisa


def main():
    host, device, path = sys.argv[1:4]
    setup = sys.argv[4] if len(sys.argv) > 4 else ""
    rm = pyvisa.ResourceManager("@py")
    inst = rm.open_resource(f"TCPIP0::{host}::{device}::INSTR")
    inst.timeout = 30000
    print(inst.query("ID?").strip())
    if setup:
        inst.write(setup)
    start = time.monotonic()
    inst.write("COPY START")
    data = inst.read_raw()
    with open(path, "wb") as out:
        out.write(data)
    seconds = time.monotonic() - start
    inst.clear()
    inst.close()
    rm.close()
    print(f"{len(data)} {seconds:.6f}")


if __name__ == "__main__":
    main()

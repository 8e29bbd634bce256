"""Asks the programs an export is written for what they make of it, with their own code; run by
test_engines.py under the interpreter that has Debian's python3-labgrid and python3-serial (it
may not be the one running the tests). Prints one JSON document on standard output.

    engine_probe.py rfc2217 PORT LINE [PORT LINE]...
        each LINE sent through pyserial's RFC 2217 client to 127.0.0.1:PORT, and the line that
        comes back: {"PORT": "answer"}
    engine_probe.py console PORT LINE [PORT LINE]...
        the same through labgrid's client side: a NetworkSerialPort at 127.0.0.1:PORT and the
        SerialDriver bound to it, which sends LINE and waits for the board's answer to it
    engine_probe.py labgrid FILE
        FILE read by labgrid's ResourceConfig, each resource built and polled as
        labgrid-exporter builds and polls it (without a coordinator):
        {"GROUP": {"NAME": {"cls", "avail", "port", "match", "speed"}}}
"""

import json
import logging
import socket
import sys


def rfc2217(pairs):
    import serial

    answers = {}
    for port, line in zip(pairs[::2], pairs[1::2]):
        # A pseudo-terminal has no modem lines, so ser2net's answer to setting them never comes.
        link = serial.serial_for_url("rfc2217://127.0.0.1:%s?ign_set_control" % port, timeout=5)
        try:
            link.write(line.encode() + b"\n")
            answers[port] = link.readline().decode(errors="replace").rstrip("\n")
        finally:
            link.close()
    return answers


def console(pairs):
    import re

    from labgrid import Target
    from labgrid.driver import SerialDriver
    from labgrid.resource import NetworkSerialPort

    answers = {}
    for port, line in zip(pairs[::2], pairs[1::2]):
        target = Target("board-%s" % port)
        NetworkSerialPort(target, name=None, host="127.0.0.1", port=int(port))
        driver = SerialDriver(target, name=None)
        target.activate(driver)
        try:
            driver.sendline(line)
            _, _, match, _ = driver.expect(r"board [^:]+: " + re.escape(line), timeout=5)
            answers[port] = match.group(0).decode(errors="replace")
        finally:
            target.deactivate(driver)
    return answers


def labgrid(path):
    from labgrid.remote.common import ResourceEntry
    from labgrid.remote.config import ResourceConfig
    from labgrid.remote.exporter import ResourceExport, exports

    # As ExporterSession.onJoin and add_resource build them, and _poll_step polls them.
    config = ResourceConfig(path)
    groups = {}
    for group_name, group in config.data.items():
        for resource_name, params in group.items():
            if str(resource_name) == "location" or params is None:
                continue
            cls = params.pop("cls", resource_name)
            export_cls = exports.get(cls, ResourceEntry)
            entry = {"avail": export_cls is ResourceEntry, "cls": cls, "params": params}
            if not issubclass(export_cls, ResourceExport):
                raise SystemExit("%s/%s: %s is not a resource labgrid exports"
                                 % (group_name, resource_name, cls))
            resource = export_cls(entry, host=socket.gethostname(), proxy=socket.getfqdn(),
                                  proxy_required=False)
            groups.setdefault(str(group_name), {})[str(resource_name)] = resource
    # The exporter polls every 0.25 s; udev's existing devices are matched on the first.
    for group in groups.values():
        for resource in group.values():
            resource.poll()
    out = {}
    for group_name, group in groups.items():
        for name, resource in group.items():
            local = resource.local
            match = {k: v for k, v in getattr(local, "match", {}).items()
                     if k not in ("SUBSYSTEM", "@SUBSYSTEM")}
            out.setdefault(group_name, {})[name] = {
                "cls": type(local).__name__, "avail": resource.avail, "port": local.port,
                "match": match, "speed": local.speed}
    return out


def main():
    logging.disable(logging.WARNING)
    if len(sys.argv) >= 4 and sys.argv[1] == "rfc2217" and len(sys.argv) % 2 == 0:
        result = rfc2217(sys.argv[2:])
    elif len(sys.argv) >= 4 and sys.argv[1] == "console" and len(sys.argv) % 2 == 0:
        result = console(sys.argv[2:])
    elif len(sys.argv) == 3 and sys.argv[1] == "labgrid":
        # ResourceConfig prints what it rendered and loaded: keep standard output for the answer.
        stdout, sys.stdout = sys.stdout, sys.stderr
        try:
            result = labgrid(sys.argv[2])
        finally:
            sys.stdout = stdout
    else:
        sys.exit(__doc__)
    json.dump(result, sys.stdout)


if __name__ == "__main__":
    main()

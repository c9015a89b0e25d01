#!/usr/bin/env python3
"""Writes the seed inputs of the driver's fuzz targets from 802.11 captures.

Usage: make_seeds.py CAPTURE... (pcap or pcapng; 802.11, Prism or radiotap)
Each capture gives, in the seed folders beside the targets, inputs in the
targets' own script formats (see the header comment of each target):
  driver/med/802.11/sta/tests/fuzz/mgmt   management frames met idle and mid-join
  driver/tests/fuzz/usb_in               every frame in "DXRM" receive transfers
  driver/tests/fuzz/ctl                  OID requests through NDIS and the control device
  driver/tests/fuzz/sta_data             the capture's data frames sent in the clear (EAPOL
                                         among them), from the access point to the station
                                         of an open network and of a CCMP one
The demo's captures (`make demo` writes build/demo/*.pcap) are used under the
names demo-<capture>.pcap, so that their seeds say where they come from.
"""
import os
import struct
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))


def packets(path):
    data = open(path, 'rb').read()
    magic = data[:4]
    if magic == b'\x0a\x0d\x0d\x0a':
        yield from pcapng(data)
        return
    endian = '<' if magic in (b'\xd4\xc3\xb2\xa1', b'\x4d\x3c\xb2\xa1') else '>'
    linktype = struct.unpack(endian + 'I', data[20:24])[0]
    at = 24
    while at + 16 <= len(data):
        incl = struct.unpack(endian + 'I', data[at + 8:at + 12])[0]
        yield linktype, data[at + 16:at + 16 + incl]
        at += 16 + incl


def pcapng(data):
    at, links = 0, []
    while at + 12 <= len(data):
        btype, blen = struct.unpack('<II', data[at:at + 8])
        body = data[at + 8:at + blen - 4]
        if btype == 1:
            links.append(struct.unpack('<H', body[:2])[0])
        elif btype == 6:
            iface, _, _, caplen = struct.unpack('<IIII', body[:16])
            yield links[iface], body[20:20 + caplen]
        at += blen


def dot11(linktype, pkt):
    if linktype == 105:
        return pkt
    if linktype == 127:
        return pkt[struct.unpack('<H', pkt[2:4])[0]:]
    if linktype == 119:
        return pkt[struct.unpack('<I', pkt[4:8])[0]:]
    return None


def device_layout(frame):
    """The firmware's frame layout: a length word, the 802.11 header padded
    to four addresses (30 bytes), then the body."""
    fc = frame[0] | frame[1] << 8
    ftype = (fc >> 2) & 3
    header = 30 if ftype == 2 and (fc & 0x0300) == 0x0300 else 24
    if len(frame) < header:
        return None
    h = frame[:header].ljust(30, b'\0')
    body = frame[header:]
    return struct.pack('<H', len(body)) + h + body


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


def main():
    mgmt_dir = os.path.join(ROOT, 'driver/med/802.11/sta/tests/fuzz/mgmt')
    usb_dir = os.path.join(ROOT, 'driver/tests/fuzz/usb_in')
    for path in sys.argv[1:]:
        stem = os.path.splitext(os.path.basename(path))[0]
        frames = []
        for linktype, pkt in packets(path):
            f = dot11(linktype, pkt)
            if f and len(f) >= 24:
                d = device_layout(f)
                if d:
                    frames.append((f, d))
        mgmt = [d for f, d in frames if ((f[0] >> 2) & 3) == 0][:64]
        # Idle (start 0) hears them as they are; mid-join (start 2, open
        # authentication sent) hears them addressed to us by the network.
        for start, flags in ((0, 0x00), (2, 0x15), (4, 0x05)):
            script = bytes([start, 0])
            for d in mgmt:
                script += bytes([flags]) + struct.pack('<H', len(d)) + d
            if mgmt:
                write(mgmt_dir, '%s-start%d' % (stem, start), script[:4096])
        # The station (0) and the access point (1) each hear every frame, in
        # transfers of up to five frames: as captured, and after the station
        # asked for its network (7 beacon, 5 connect) or the access point
        # admitted its client (5), addressed between the two.
        chunk = [d for f, d in frames][:40]
        for role, how, prelude in ((0, 0, b''), (1, 0, b''), (0, 1, bytes([7, 5, 1, 9, 50])),
                                   (1, 1, bytes([5, 9, 50]))):
            script = bytes([role]) + prelude
            for i in range(0, len(chunk), 5):
                group = chunk[i:i + 5]
                script += bytes([1, len(group) - 1])
                for d in group:
                    script += bytes([how, 0x5A, 6, 0x80]) + b'\0' * 6 + struct.pack('<H', len(d)) + d
                script += bytes([8, 4])
            if chunk:
                write(usb_dir, '%s-role%d%s' % (stem, role, '-addressed' if how else ''), script[:8192])
        data_seeds(stem, [f for f, d in frames])
    control_seeds()


def data_seeds(stem, frames):
    """The bodies of the data frames a capture carries in the clear, each
    sent again by the station data target's access point: in groups of up
    to five frames (op 0), flags 0, the captured sequence number, TID 0 and
    the next packet number; cipher 0 (open) and 3 (CCMP, protected by the
    harness)."""
    data_dir = os.path.join(ROOT, 'driver/tests/fuzz/sta_data')
    bodies = []
    for f in frames:
        fc = f[0] | f[1] << 8
        if ((fc >> 2) & 3) != 2 or fc & 0x4000 or (fc >> 4) & 4:
            continue  # not data, protected, or without a body
        header = 30 if (fc & 0x0300) == 0x0300 else 24
        if (fc >> 4) & 8:
            header += 2
        if len(f) > header:
            bodies.append((struct.unpack('<H', f[22:24])[0], f[header:]))
    bodies = bodies[:20]
    if not bodies:
        return
    for cipher, name in ((0, 'open'), (3, 'ccmp')):
        script = bytes([cipher])
        for i in range(0, len(bodies), 5):
            group = bodies[i:i + 5]
            script += bytes([0, len(group) - 1])
            for sc, body in group:
                script += bytes([0]) + struct.pack('<HBH', sc, 0, 1) + struct.pack('<H', len(body)) + body
        write(data_dir, '%s-data-%s' % (stem, name), script[:8192])


def control_seeds():
    """Requests as NDIS and a utility make them, for the control target:
    each of the first supported OIDs queried and set, through NDIS and the
    control device, on the station and the access point."""
    ctl_dir = os.path.join(ROOT, 'driver/tests/fuzz/ctl')
    for role in (0, 1):
        for first in range(0, 96, 16):
            script = bytes([role, 0])
            for pick in range(first, first + 16):
                script += bytes([1, pick]) + struct.pack('<H', 256)           # NDIS query
                script += bytes([0, pick]) + struct.pack('<H', 4) + b'\x01\0\0\0'  # NDIS set
                body = b'\0' * 4 + b'\x01\0\0\0'
                # Control device: query (kind 0x64), then set (0x65), each
                # with its OID from the list.
                script += bytes([2, 0x64]) + struct.pack('<H', len(body)) + body + struct.pack('<H', 512) + bytes([pick])
                script += bytes([2, 0x65]) + struct.pack('<H', len(body)) + body + struct.pack('<H', 8) + bytes([pick])
            # The utility's event and halt event registered, the adapter
            # checked, the handle reopened, the clock run.
            for kind in (0x66, 0x68, 0x67):
                script += bytes([3, kind, 0, 0, 0, 0])
            script += bytes([4, 5, 20])
            write(ctl_dir, 'role%d-oids%03d' % (role, first), script)

if __name__ == '__main__':
    main()

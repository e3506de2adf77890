#!/usr/bin/env python3
"""Writes the hand-made seed inputs of the fuzz targets into fuzz/corpus/<target>/.

The captures in testdata/captures are seeds too; CMake copies them at configure time. Run
this again after changing a target's input layout; regression inputs found by the fuzzer sit
beside these files and are kept."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CAPTURES = os.path.join(HERE, "..", "testdata", "captures")


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def checksum(body):
    return (256 - sum(body)) & 0xFF


def frame(pid, data, bad=False):
    body = bytes([pid, len(data)]) + data
    s = checksum(body)
    if bad:
        s = (s + 1) & 0xFF
    body += bytes([s])
    return b"\x10" + body.replace(b"\x10", b"\x10\x10") + b"\x10\x03"


def product(desc):
    return frame(0xFF, bytes([0xC2, 0x00, 0xA4, 0x01]) + desc + b"\0")


def pieces(*answers):
    return b"".join(struct.pack("<H", len(a)) + a for a in answers)


ACK = frame(0x06, bytes([0xFE, 0x00]))
NAK = frame(0x15, bytes([0xFE, 0x00]))

# Garmin serial: the unit's answer to each frame the program writes.
write("garmin_serial", "product", pieces(ACK + product(b"GPSmap 76S Software Version 4.10")))
write("garmin_serial", "nak-then-product", pieces(NAK, product(b"eTrex")))
write("garmin_serial", "bad-checksum", pieces(frame(0xFF, b"\xc2\x00\xa4\x01ABC\0", bad=True),
                                              product(b"ABC")))
write("garmin_serial", "dle-runs", pieces(product(b"A\x10\x03B\x10\x10C" + b"\x10" * 40)))
write("garmin_serial", "long-frame", pieces(product(b"D" * 250)))
write("garmin_serial", "naks", pieces(*([NAK] * 9)))
with open(os.path.join(CAPTURES, "garmin18x-bin.log"), "rb") as f:
    stream = b"".join(l for l in f.read().splitlines(True) if not l.startswith(b"#"))
write("garmin_serial", "capture-18x", pieces(stream[:1500], stream[1500:3000]))

# Garmin frame lexer: plain received bytes.
write("garmin_lexer", "frames", ACK + NAK + product(b"A\x10\x03B\x10\x10C" + b"\x10" * 40))
write("garmin_lexer", "junk-then-frame", b"\x03\x10\x03xyz" + product(b"eTrex"))
write("garmin_lexer", "overflow", b"\x10\xff" + b"D" * 300 + ACK)


# Garmin USB: kind byte (0 interrupt, 1 bulk, 2 data-available), 2-byte length, bytes.
def usb_packet(ptype, pid, data):
    return struct.pack("<BxxxHxxI", ptype, pid, len(data)) + data


def usb(*messages):
    return b"".join(bytes([k]) + struct.pack("<H", len(m)) + m for k, m in messages)


PRODUCT = usb_packet(0x14, 0xFF, struct.pack("<HH", 0x123, 400) + b"GPSMAP 60CSx Software Version 4.00\0")
write("garmin_usb", "bulk", usb((2, b""), (1, PRODUCT)))
write("garmin_usb", "interrupt", usb((0, PRODUCT)))
write("garmin_usb", "joined", usb((0, usb_packet(0x14, 0xFF, b"\0\0\0\0" + b"D" * 150 + b"\0"))))
write("garmin_usb", "full-64", usb((0, PRODUCT[:64]), (0, PRODUCT[64:])))
write("garmin_usb", "empty-bulk", usb((2, b""), (1, b""), (1, PRODUCT)))


# USB descriptors: the configuration value to look for, then what usbfs reads.
def interface(n, alt, eps):
    return bytes([9, 4, n, alt, eps, 0xFF, 0xFF, 0xFF, 0])


def endpoint(addr, kind, size):
    return bytes([7, 5, addr, kind]) + struct.pack("<H", size) + b"\x01"


def configuration(value, parts):
    body = b"".join(parts)
    return struct.pack("<BBHBBBBB", 9, 2, 9 + len(body), 1, value, 0, 0xC0, 0x32) + body


DEVICE = bytes([0x12, 1, 0, 2, 0xFF, 0, 0, 0x40, 0x1E, 0x09, 3, 0, 0, 1, 0, 0, 0, 1])
GARMIN = [interface(0, 0, 3), endpoint(0x83, 3, 64), endpoint(0x82, 2, 64), endpoint(0x01, 2, 64)]
write("usb_descriptors", "garmin", b"\0" + DEVICE + configuration(1, GARMIN))
write("usb_descriptors", "two-configs",
      b"\x02" + DEVICE + configuration(1, [interface(0, 0, 0)]) + configuration(2, GARMIN))
write("usb_descriptors", "alt-setting",
      b"\0" + DEVICE + configuration(1, GARMIN[:1] + [interface(0, 1, 1), endpoint(0x84, 2, 512)] + GARMIN[1:]))

# Magellan: the replies of a unit to the version request.
write("magellan", "version", b"$PMGNVER,0,3.10,MERIDIAN GPS*45\r\n")
write("magellan", "cmd-end", b"$PMGNCMD,VERSION,UNABLE*3F\r\n$PMGNCMD,END*3D\r\n")
write("magellan", "noise", b"\r\r\n\n$PMGNST,02.12,3,T,534,05.0,+03327,00*40\n$PMGNVER")

# mountinfo lines.
write("mountinfo", "root", b"22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro")
write("mountinfo", "escaped", b"40 22 8:17 / /media/user/My\\040Stick rw,nosuid shared:20 - vfat /dev/sdb1 rw")
write("mountinfo", "no-optional", b"41 22 0:42 / /run/user/0 rw - tmpfs tmpfs rw,size=1000k")
write("mountinfo", "btrfs", b"27 1 0:25 /@ / rw,relatime shared:1 - btrfs /dev/nvme0n1p2 rw")

# COM names.
for n in ("1", "40", "255", "256", "01", "0", "99999999999"):
    write("com_names", "com" + n, b"\\\\.\\COM" + n.encode())
write("com_names", "usb", b"/dev/bus/usb/001/005")

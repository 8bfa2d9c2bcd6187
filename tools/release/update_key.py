#!/usr/bin/env python3
"""Checks a minisign public key file for Tidewick's update check and prints the form the
program is built with: the Base64 of the two-line file (152 characters).

usage: update_key.py KEY_FILE
Exits 2 with the reason when the file is not a key that can verify a release. The program makes
the same checks when it loads the key; this one stops a build or a release before it starts.
"""
import base64
import binascii
import sys

P = 2**255 - 19
D = (-121665 * pow(121666, P - 2, P)) % P
ORDER = 2**252 + 27742317777372353535851937790883648493


def point_problem(key):
    """Why the 32-byte Ed25519 point cannot be a release key, or None."""
    number = int.from_bytes(key, "little")
    x_odd, y = number >> 255, number & ((1 << 255) - 1)
    if y >= P:
        return "its point is not encoded canonically"
    x2 = (y * y - 1) * pow(D * y * y + 1, P - 2, P) % P
    x = pow(x2, (P + 3) // 8, P)
    if (x * x - x2) % P:
        x = x * pow(2, (P - 1) // 4, P) % P
    if (x * x - x2) % P:
        return "its point is not on the curve"
    if x == 0 and x_odd:
        return "its point is not encoded canonically"
    if x & 1 != x_odd:
        x = P - x

    def add(a, b):
        t = D * a[0] * b[0] * a[1] * b[1] % P
        return ((a[0] * b[1] + a[1] * b[0]) * pow(1 + t, P - 2, P) % P,
                (a[1] * b[1] + a[0] * b[0]) * pow(1 - t, P - 2, P) % P)

    def times(n, a):
        r = (0, 1)
        while n:
            if n & 1:
                r = add(r, a)
            a, n = add(a, a), n >> 1
        return r

    if (x, y) == (0, 1):
        return "its point is the neutral point"
    if times(ORDER, (x, y)) != (0, 1):
        return "its point is not of the group's prime order (a point of small order)"
    # libgcrypt 1.10 aborts on a coordinate stored in fewer machine words than the field's.
    if x.bit_length() <= 224 or y.bit_length() <= 224:
        return "its point has a coordinate libgcrypt cannot work with; make another key"
    return None


def check(path):
    """The Base64 the program takes, or raises ValueError with the reason."""
    try:
        with open(path, "rb") as f:
            data = f.read(4096)
    except OSError as e:
        raise ValueError(f"cannot read {path}: {e.strerror}") from e
    try:
        lines = data.decode("ascii").replace("\r\n", "\n").rstrip("\n").split("\n")
    except UnicodeDecodeError as e:
        raise ValueError(f"{path} is not a minisign public key file (not text)") from e
    if len(lines) != 2 or not lines[0].startswith("untrusted comment:"):
        raise ValueError(f"{path} is not a minisign public key file (two lines, the first "
                         "\"untrusted comment: ...\")")
    try:
        raw = base64.b64decode(lines[1].strip(), validate=True)
    except binascii.Error as e:
        raise ValueError(f"{path}: the key line is not Base64") from e
    if len(raw) != 42:
        hint = "; is it the secret key?" if "secret key" in lines[0] else ""
        raise ValueError(f"{path}: the key has {len(raw)} bytes instead of 42{hint}")
    if raw[:2] != b"Ed":
        raise ValueError(f"{path}: not an Ed25519 minisign key (its algorithm is not \"Ed\"); "
                         "is it the secret key?")
    problem = point_problem(raw[10:])
    if problem:
        raise ValueError(f"{path}: the key cannot verify anything: {problem}")
    text = f"{lines[0]}\n{lines[1].strip()}\n".encode("ascii")
    return base64.b64encode(text).decode("ascii")


def main():
    if len(sys.argv) != 2:
        print("usage: update_key.py KEY_FILE", file=sys.stderr)
        return 2
    try:
        print(check(sys.argv[1]))
    except ValueError as e:
        print(f"invalid update public key: {e}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""What a Prologix or AR488 adapter makes of the bytes its host sends, for the peers that play
one: ESC makes the next byte literal, an unescaped CR or LF ends the line, and a line starting
with an unescaped "++" is a command to the adapter. Standard library only."""

import os

ESC, CR, LF = 27, 13, 10


def receive(fd):
    """What the host sent: b"" when nothing is there yet, None when it went away."""
    try:
        chunk = os.read(fd, 65536)
    except BlockingIOError:
        return b""
    except OSError:
        return None
    return chunk or None


class LineReader:
    """Takes the host's bytes one at a time and hands back each line as it ends."""

    def __init__(self):
        self.line = bytearray()
        self.escaped = False

    def take(self, b):
        """Adds one byte; returns (is_command, text) when a line ended with it: a command's
        text without its "++", stripped; a data line as it came, never empty."""
        if self.escaped:
            self.escaped = False
            self.line.append(b)
            return None
        if b == ESC:
            self.escaped = True
            return None
        if b in (CR, LF):
            text, self.line = bytes(self.line), bytearray()
            if text.startswith(b"++"):
                return True, text[2:].strip()
            return (False, text) if text else None
        self.line.append(b)
        return None

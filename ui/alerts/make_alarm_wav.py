#!/usr/bin/env python3
"""Writes the built-in alarm sound: a short two-tone chime as 16-bit mono PCM WAV, 22050 Hz.

Usage: make_alarm_wav.py OUTPUT.wav
The sound is made here from sine tones (with short fades so it does not click), so the program
ships no recording of anyone's.
"""
import math
import struct
import sys
import wave

RATE = 22050
# (frequency in Hz, duration in seconds): high, low, high, then a pause before the next repeat.
TONES = [(1320, 0.16), (0, 0.04), (990, 0.16), (0, 0.04), (1320, 0.16), (0, 0.34)]
FADE = 0.01
LEVEL = 0.45


def samples():
    for frequency, duration in TONES:
        count = int(RATE * duration)
        fade = int(RATE * FADE)
        for i in range(count):
            if frequency == 0:
                yield 0
                continue
            envelope = min(1.0, i / fade, (count - 1 - i) / fade)
            yield int(32767 * LEVEL * envelope * math.sin(2 * math.pi * frequency * i / RATE))


def main():
    with wave.open(sys.argv[1], "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(b"".join(struct.pack("<h", s) for s in samples()))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Times the start of the program in a real window on a private X server: from the window's
appearance to the first drawn frame and to the full start screen (the logo on the map)."""
import os, subprocess, sys, time
from PIL import ImageGrab

def main():
    prog = sys.argv[1:]
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x900x24", "-br", "-nolisten", "tcp"],
                            pass_fds=(w,), stderr=subprocess.DEVNULL)
    os.close(w)
    disp = ":" + os.read(r, 64).decode().strip()
    env = dict(os.environ, DISPLAY=disp)
    t0 = time.monotonic()
    p = subprocess.Popen(prog, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd="/tmp")
    try:
        while subprocess.run(["xwininfo", "-name", "Quorlith"], env=env, capture_output=True).returncode != 0:
            time.sleep(0.005)
        tw = time.monotonic()
        first = None
        while time.monotonic() - tw < 60:
            im = ImageGrab.grab(xdisplay=disp)
            t = time.monotonic()
            top = im.crop((0, 0, 1280, 30)).getextrema()
            if first is None and any(lo != hi for lo, hi in top):
                first = t
            # the logo's darkest blue on the map
            px = im.crop((436, 220, 640, 828)).getdata()
            if any(abs(a - 0x08) + abs(b - 0x24) + abs(c - 0x4a) < 40 for a, b, c in px):
                print(f"window {tw - t0:.2f} s after start; first frame {first - tw:.2f} s and full start screen {t - tw:.2f} s after the window")
                return
        print("no full start screen within 60 s")
    finally:
        p.kill(); xvfb.kill()

main()

#!/usr/bin/env python3
"""recording_check.py FILE...: what every MP4 reader must find in a finished
recording, asked of three parsers besides the box walk of boxwalk.py:
- MediaInfo does not call the file truncated and gives it the video's duration;
- mkvmerge remuxes it without a warning or an error;
- ffprobe gives the file the video's duration and every packet a duration.
Durations agree within one frame interval of the video. Prints each problem
as "FILE: peer: ..." and exits 1 when there was any."""

import json
import os
import subprocess
import sys
from fractions import Fraction

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import boxwalk  # noqa: E402


def run(*command):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    return done.returncode, done.stdout, done.stderr


def close(a, b, frame):
    return abs(a - b) <= frame + 1e-6


def mediainfo(path):
    status, out, err = run("mediainfo", "--Output=JSON", path)
    if status != 0:
        return ["fails: " + err.strip()]
    tracks = json.loads(out)["media"]["track"]
    general = next(t for t in tracks if t["@type"] == "General")
    video = next((t for t in tracks if t["@type"] == "Video"), None)
    if video is None:
        return ["no video track"]
    problems = []
    if general.get("extra", {}).get("IsTruncated") == "Yes":
        problems.append("the file is truncated")
    frame = 1 / float(video.get("FrameRate", 30))
    file_duration, video_duration = float(general.get("Duration", 0)), float(video.get("Duration", 0))
    if not close(file_duration, video_duration, frame):
        problems.append("the file lasts %.3f s, its video %.3f s" % (file_duration, video_duration))
    return problems


# mkvmerge cannot read back what it wrote to /dev/null: its one warning about
# the output's header is no finding about the input.
OUTPUT_ONLY = "Updating the 'document type version' or 'document type read version' header fields failed."


def mkvmerge(path):
    status, out, err = run("mkvmerge", "-o", "/dev/null", path)
    said = [line for line in (out + err).splitlines()
            if line.startswith(("Warning", "Error")) and OUTPUT_ONLY not in line]
    if status == 2 and not said:
        said.append("ends with an error")
    return said


def ffprobe(path):
    status, out, err = run("ffprobe", "-v", "error", "-of", "json", "-show_entries",
                           "format=duration:stream=index,codec_type,start_time,duration,r_frame_rate:packet=stream_index,"
                           "pts_time,duration_time", path)
    if status != 0:
        return ["fails: " + err.strip()]
    problems = ["says: " + line for line in err.splitlines()]
    probe = json.loads(out)
    video = next((s for s in probe["streams"] if s["codec_type"] == "video"), None)
    if video is None:
        return problems + ["no video stream"]
    frame = float(1 / Fraction(video["r_frame_rate"]))
    file_duration, video_duration = float(probe["format"]["duration"]), float(video["duration"])
    if not close(file_duration, video_duration, frame):
        ends = ", ".join("%s to %.3f s" % (s["codec_type"], float(s.get("start_time", 0)) + float(s.get("duration", 0)))
                         for s in probe["streams"])
        problems.append("the file lasts %.3f s, its video %.3f s (%s)" % (file_duration, video_duration, ends))
    kinds = {s["index"]: s["codec_type"] for s in probe["streams"]}
    for index, kind in sorted(kinds.items()):
        lasting = [p for p in probe["packets"] if p["stream_index"] == index]
        empty = [p for p in lasting if float(p.get("duration_time", 0)) <= 0]
        if empty:
            problems.append("%d of %d %s packets last no time (the first at %s s)" %
                            (len(empty), len(lasting), kind, empty[0].get("pts_time")))
    return problems


PEERS = [("box walk", boxwalk.walk), ("MediaInfo", mediainfo), ("mkvmerge", mkvmerge), ("ffprobe", ffprobe)]


def main(paths):
    failed = False
    for path in paths:
        for peer, check in PEERS:
            for problem in check(path):
                print("%s: %s: %s" % (path, peer, problem))
                failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

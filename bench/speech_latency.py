"""How long a blind user waits: from an event written to the host's standard
input, or the pet window's activation, to Orca's speaking of it (the time it
logs its speech, just before speech-dispatcher gets the text), with Debian's
Orca, speech-dispatcher and espeak-ng under Xvfb and openbox. Figures only.

    python3 -m bench.speech_latency [MURRO] [--rounds N]
"""
import json
import statistics
import subprocess
import sys
import time

from tests.e2e.desktop import DRAG_SOURCE, Desktop, Host, Pet, wait_until
from tests.e2e.screen_reader import ScreenReader, now_of_day
from tests.support.fixture import event_line

ROUNDS = 5
HEARD_WITHIN = 10


def said_after(reader, start, text):
    """Seconds from `start` (seconds since midnight) to the first utterance
    holding `text` logged after it; None when none comes."""
    def first():
        return next((when for when, said in reader.spoken_at() if when and when >= start and text in said), None)
    when = wait_until(first, HEARD_WITHIN, interval=0.02)
    return None if when is None else when - start


def main():
    args = [arg for arg in sys.argv[1:] if not arg.startswith("--")]
    rounds = int(sys.argv[sys.argv.index("--rounds") + 1]) if "--rounds" in sys.argv else ROUNDS
    murro = args[0] if args else "build/murro"
    desktop = Desktop()
    desktop.x("xset", "s", "off")
    reader = ScreenReader(desktop)
    desktop.env = reader.env
    host = Host(desktop, executable=murro)
    other = subprocess.Popen([DRAG_SOURCE], env=reader.env, stdout=subprocess.DEVNULL)
    try:
        pet = Pet(desktop)
        other_window = desktop.find_window("drag source")
        barking = json.loads(event_line("barking"))
        findings, focus = [], []
        for round_ in range(rounds):
            desktop.x("xdotool", "windowactivate", other_window)
            time.sleep(1)
            title = "%s (round %d)" % (barking["title"], round_)
            start = now_of_day()
            host.send(json.dumps(dict(barking, title=title)))
            findings.append(said_after(reader, start, title))
            time.sleep(1)
            start = now_of_day()
            desktop.x("xdotool", "windowactivate", pet.window)
            focus.append(said_after(reader, start, "Murro, barking: HIGH " + title))
            time.sleep(1)
        for what, figures in (("event to speech, another application focused", findings),
                              ("window activation to the dog's name", focus)):
            heard = [figure * 1000 for figure in figures if figure is not None]
            print("%-48s median %6.0f ms  max %6.0f ms  (%d of %d heard)" % (
                what, statistics.median(heard) if heard else float("nan"), max(heard, default=float("nan")),
                len(heard), len(figures)))
    finally:
        host.stop()
        other.terminate()
        other.wait()
        reader.close()
        desktop.close()


if __name__ == "__main__":
    main()

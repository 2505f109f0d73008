"""The demo fixture, read one way for tests, benchmarks and tools: every line
that is neither blank nor a // comment is one event, trimmed."""
import json
import os

FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui", "fixture.jsonl")


def event_lines(path=FIXTURE):
    """The fixture's event lines, in file order."""
    with open(path, encoding="utf-8") as fixture:
        lines = [line.strip() for line in fixture]
    return [line for line in lines if line and not line.startswith("//")]


def event_line(state, path=FIXTURE):
    """The first event line for a state."""
    for line in event_lines(path):
        if json.loads(line).get("state") == state:
            return line
    raise KeyError(state)

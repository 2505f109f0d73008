"""What the stand-in was asked, for tests to count: one entry per request.

An entry says whether a token came and whether it was the right one, never
the token itself.
"""
import collections
import threading
import time

# Enough for hours of polling; the oldest go first.
MAX_ENTRIES = 100000


class RequestLog:
    def __init__(self):
        self._lock = threading.Lock()
        self._entries = collections.deque(maxlen=MAX_ENTRIES)
        self._total = 0

    def add(self, **entry):
        with self._lock:
            self._entries.append(dict(entry, n=self._total, time=time.time()))
            self._total += 1

    def since(self, n):
        """{"total": requests so far, "entries": those numbered n and later that are still kept}"""
        with self._lock:
            return {"total": self._total, "entries": [e for e in self._entries if e["n"] >= n]}

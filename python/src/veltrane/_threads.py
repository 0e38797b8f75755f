"""Running one piece of work on several threads at once."""

from __future__ import annotations

import threading


def run_on_threads(workers: int, work) -> None:
    """Calls ``work()`` on ``workers`` threads side by side (each takes its share from state
    the threads share) and raises, on the calling thread, the first exception any of them
    raised."""
    failures: list[BaseException] = []

    def worker() -> None:
        try:
            work()
        except BaseException as error:  # handed to the calling thread
            failures.append(error)

    threads = [threading.Thread(target=worker, daemon=True) for _ in range(workers)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if failures:
        raise failures[0]

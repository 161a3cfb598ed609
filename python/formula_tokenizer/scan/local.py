"""The local engine: worker processes of this machine, each running the scan's
task on one batch after another.

Dask's local cluster costs seconds to start (its import, a scheduler, a nanny
per worker); these processes cost a Python start and the module's import. Each
worker has its own pipe, so when one dies the client knows exactly which batch
it was reading: that batch is the one to blame, and the batch queued behind it
on the same worker is sent again as it was. A fresh process takes the dead
one's place.
"""

from __future__ import annotations

import collections
import multiprocessing
import queue
import resource
import signal
import threading
from multiprocessing.connection import wait
from typing import Any, Callable

# Batches in flight per worker: one being read, one waiting in its pipe, so a
# worker never waits on the client.
TASKS_PER_WORKER = 2
STOP_SECONDS = 10  # for a worker to hand in its CPU figure and leave


def process_cpu() -> float:
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime


def _serve(conn: Any, task: Callable[..., Any]) -> None:
    """A worker's loop: args in, ("ok", result) or ("error", ...) out; None asks for its CPU and ends it."""
    # Ctrl-C reaches the whole process group: the client decides, the workers go on until told.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    # The pipe is drained while a batch is read: a client sending a large batch
    # (the workbooks' bytes) must never wait on a worker that waits to send it
    # its result. At most TASKS_PER_WORKER batches are ever here.
    inbox: queue.Queue[Any] = queue.Queue()

    def receive() -> None:
        while True:
            try:
                args = conn.recv()
            except (EOFError, OSError):  # the client is gone
                args = EOFError
            inbox.put(args)
            if args is None or args is EOFError:
                return

    threading.Thread(target=receive, daemon=True).start()
    while True:
        args = inbox.get()
        if args is EOFError:
            return
        if args is None:
            conn.send(("cpu", process_cpu()))
            return
        reply: tuple[Any, ...]
        try:
            reply = ("ok", task(*args))
        except Exception as e:  # the task's failure is the batch's, not the worker's
            reply = ("error", type(e).__name__, str(e), isinstance(e, ImportError))
        conn.send(reply)


class _Worker:
    def __init__(self, ctx: Any, task: Callable[..., Any]):
        self.conn, child = ctx.Pipe()
        self.proc = ctx.Process(target=_serve, args=(child, task), daemon=True)
        self.proc.start()
        child.close()
        self.batches: collections.deque[tuple[Any, Any]] = collections.deque()  # (batch, args) sent, in order: the first is being read

    def send(self, batch: Any, args: Any) -> bool:
        try:
            self.conn.send(args)
        except OSError:  # it died: the wait below sees it
            return False
        self.batches.append((batch, args))
        return True

    def stop(self) -> float | None:
        """Ends the process; returns its CPU seconds when it says them in time."""
        cpu: float | None = None
        try:
            self.conn.send(None)
            if self.conn.poll(STOP_SECONDS):
                kind, value = self.conn.recv()
                cpu = value if kind == "cpu" else None
        except (OSError, EOFError):
            pass
        self.kill()
        return cpu

    def kill(self) -> None:
        self.proc.join(0 if self.proc.exitcode is not None else 1)
        if self.proc.is_alive():
            self.proc.kill()
            self.proc.join()
        self.conn.close()


class LocalEngine:
    """n worker processes running task. The scan gives batches and takes what comes back:

    scan.next_batch() -> a batch or None; scan.task_args(batch) -> the task's
    arguments or None (nothing to send); scan.task_done(batch, result);
    scan.task_failed(batch, exception name, message, is ImportError);
    scan.task_died(batch, why). The last two return nothing: the scan queues
    what it wants tried again and hands it out through next_batch.
    """

    def __init__(self, n: int, task: Callable[..., Any]):
        # spawn: a fresh interpreter, not a fork of a client running threads.
        self.ctx = multiprocessing.get_context("spawn")
        self.task = task
        self.workers = [_Worker(self.ctx, task) for _ in range(n)]
        self.cpu = 0.0  # of workers that ended

    def run(self, scan: Any) -> None:
        """Until no batch is left and none is in flight."""
        resend: collections.deque[tuple[Any, Any]] = collections.deque()  # (batch, args) queued behind one that killed its worker
        while True:
            for w in self.workers:
                while len(w.batches) < TASKS_PER_WORKER:
                    if resend:
                        batch, args = resend.popleft()
                    else:
                        batch = scan.next_batch()
                        if batch is None:
                            break
                        args = scan.task_args(batch)
                        if args is None:
                            continue
                    if not w.send(batch, args):
                        resend.append((batch, args))
                        break
            busy = [w for w in self.workers if w.batches]
            if not busy and not resend:
                return
            watch = [w.conn for w in busy] + [w.proc.sentinel for w in self.workers]
            ready = set(wait(watch))
            for i, w in enumerate(self.workers):
                if w.conn in ready or w.proc.sentinel in ready:
                    if not self._answer(w, scan):
                        resend.extend(self._replace(i, scan))

    def _answer(self, w: _Worker, scan: Any) -> bool:
        """Takes what the worker sent; False when it died."""
        try:
            while w.conn.poll():
                reply = w.conn.recv()
                batch, _ = w.batches.popleft()
                if reply[0] == "ok":
                    scan.task_done(batch, reply[1])
                else:
                    scan.task_failed(batch, *reply[1:])
        except (EOFError, OSError):
            return False
        return bool(w.proc.is_alive())

    def _replace(self, i: int, scan: Any) -> list[tuple[Any, Any]]:
        """The dead worker's batch is blamed; the ones queued behind it come back to be sent again."""
        dead = self.workers[i]
        dead.kill()
        code = dead.proc.exitcode
        why = f"killed by signal {-code}" if code is not None and code < 0 else f"exit status {code}"
        culprit = dead.batches.popleft()[0] if dead.batches else None
        waiting = list(dead.batches)
        self.workers[i] = _Worker(self.ctx, self.task)
        if culprit is not None:
            scan.task_died(culprit, f"the worker process reading it died ({why})")
        return waiting

    def close(self) -> float:
        """Stops every worker once it has read what it was sent; returns the CPU seconds of all of them."""
        for w in self.workers:
            cpu = w.stop()
            self.cpu += cpu or 0.0
        self.workers = []
        return self.cpu

    def kill(self) -> None:
        """Stops every worker now (the scan was interrupted): resuming tidies what they leave."""
        for w in self.workers:
            w.proc.kill()
        for w in self.workers:
            w.kill()
        self.workers = []

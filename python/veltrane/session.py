"""A session with one target: a veltrane-cli serve child and its JSON lines."""

from __future__ import annotations

import base64
import itertools
import json
import os
import shutil
import subprocess
import threading
from collections import deque
from typing import Any, Deque, Dict, Iterable, Iterator, List, NamedTuple, Optional, Tuple, Union

Selector = Union[int, str]
"""A selector as a number, or as hex text the way the windows show it."""


class VeltraneError(Exception):
    """A request failed; ``reason`` is the text veltrane-cli prints for it."""

    def __init__(self, reason: str, kind: str = "") -> None:
        super().__init__(reason)
        self.reason = reason
        self.kind = kind


class UsageError(VeltraneError):
    """The request does not make a command: nothing was sent to the target."""


class LinkError(VeltraneError):
    """The link failed: a timeout, a short reply, the device lost."""


class TargetError(VeltraneError):
    """The target answered, and refused or failed the operation."""


class CancelledError(VeltraneError):
    """The request was cancelled before it finished."""


_KINDS = {"usage": UsageError, "link": LinkError, "target": TargetError, "cancelled": CancelledError}


def find_cli() -> str:
    """The veltrane-cli to run: $VELTRANE_CLI, else the one on PATH."""
    named = os.environ.get("VELTRANE_CLI")
    if named:
        return named
    found = shutil.which("veltrane-cli")
    if found is None:
        raise VeltraneError("veltrane-cli not found: set VELTRANE_CLI or put it on PATH")
    return found


def connect(device: str, *, settings: Optional[str] = None, core: Optional[str] = None,
            binary: Optional[bool] = None, block_size: Optional[int] = None) -> "Target":
    """Opens a session with the target on ``device`` (a port, "sim", "tcp://HOST:PORT", ...).

    ``settings`` names the settings file veltrane-cli reads; ``core`` sends every
    request to that core (its two-digit hex id in the core list); ``binary``
    moves object memory as raw bytes (True) or hex text (False), and
    ``block_size`` sets the largest piece one command moves; both default to
    the settings file's.
    """
    command = [find_cli()]
    if settings is not None:
        command += ["--settings", settings]
    if core is not None:
        command += ["--core", core]
    if binary is not None:
        command += ["--binary" if binary else "--text"]
    if block_size is not None:
        command += ["--block-size", str(block_size)]
    command += ["--device", device, "serve"]
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True, encoding="utf-8", errors="replace", bufsize=1)
    target = Target(process)
    try:
        target.cores()
    except VeltraneError:
        target.close()
        raise
    return target


class Stop(NamedTuple):
    """Where a debugged process stopped.

    ``offset`` is the instruction pointer, ``hits`` the times the process has
    reached the breakpoint it stopped at, and ``registers`` maps each register's
    name ("R0", ..., "IP") to its text as the register panes show it (hex).
    """

    offset: int
    hits: int
    registers: Dict[str, str]

    @classmethod
    def _of(cls, result: Dict[str, Any]) -> "Stop":
        return cls(int(result["offset"], 16), int(result["hits"]), dict(result["registers"]))


class Sample(NamedTuple):
    """One watch tick: ``t`` seconds since the watch started, and each entry's
    value by its name (a number, hex text for hex types, None when not read)."""

    t: float
    values: Dict[str, Any]


class DebugSession:
    """A debug session of one process, opened by ``Target.debug``.

    The process is held at its first instruction when the session opens.
    Use it in a ``with`` block, or call ``close``: closing stops the process and
    puts back every code the breakpoints replaced.
    """

    def __init__(self, target: "Target", number: int) -> None:
        self._target = target
        # None once closed.
        self.id: Optional[int] = number

    def __enter__(self) -> "DebugSession":
        return self

    def __exit__(self, *_: object) -> None:
        self.close()

    def _request(self, cmd: str, **args: Any) -> Any:
        return self._target.request(cmd, session=self.id, **args)

    def breakpoint(self, offset: int, condition: Optional[str] = None, *, every: Optional[int] = None,
                   only: Optional[int] = None, from_: Optional[int] = None, log: Optional[str] = None) -> None:
        """Plants a breakpoint at the code offset ``offset``.

        ``condition`` ("R1 == 2") stops only where it holds; ``every``, ``only``
        or ``from_`` (one of them) stop at every Nth, only at the Nth, or from
        the Nth hit on; ``log`` ("R1={R1}") writes a line and goes on instead of
        stopping (see ``logs``). A condition or log text that does not parse
        raises UsageError before anything is sent.
        """
        args: Dict[str, Any] = {"offset": offset}
        for key, value in (("condition", condition), ("every", every), ("only", only), ("from", from_),
                           ("log", log)):
            if value is not None:
                args[key] = value
        self._request("break.set", **args)

    def clear(self, offset: int) -> None:
        """Takes the breakpoint at ``offset`` away, its code put back."""
        self._request("break.clear", offset=offset)

    def continue_(self, timeout: float = 30.0) -> Stop:
        """Lets the process go on until it stops at a breakpoint; raises
        TargetError when it has not stopped within ``timeout`` seconds (it runs
        on, and a later ``continue_`` waits for it again)."""
        return Stop._of(self._request("continue", timeout=timeout))

    def step(self, timeout: float = 30.0) -> Stop:
        """Executes the held instruction; the stop after it."""
        return Stop._of(self._request("step", timeout=timeout))

    def step_over(self, timeout: float = 30.0) -> Stop:
        """As ``step``, but a call runs to the instruction after it."""
        return Stop._of(self._request("step_over", timeout=timeout))

    def run_to(self, offset: int, timeout: float = 30.0) -> Stop:
        """Lets the process run until it reaches ``offset``."""
        return Stop._of(self._request("run_to", offset=offset, timeout=timeout))

    def registers(self) -> Dict[str, str]:
        """The held process's registers, read afresh, as ``Stop.registers``."""
        return dict(self._request("registers")["registers"])

    def logs(self) -> List[Tuple[int, str]]:
        """The log points' lines of this session so far: (offset, text)."""
        return [(int(e["offset"], 16), e["text"]) for e in self._target.events
                if e["event"] == "log" and e.get("session") == self.id]

    def close(self) -> None:
        """Stops the process and puts back every code; a session already
        closed is left alone."""
        if self.id is not None:
            self._request("debug.close")
            self.id = None


def _bytes_of(result: Dict[str, Any]) -> bytes:
    if result.get("encoding") != "base64":
        raise VeltraneError("the answer holds no bytes: " + json.dumps(result))
    return base64.b64decode(result["Bytes"])


class Target:
    """One open link to a target. Use ``connect`` to make one, and close it (or
    use it in a ``with`` block) when done.

    The monitor's own output and the bridge's loss arrive as events: they are
    kept, in order, in ``events`` (dicts with an "event" key).
    """

    def __init__(self, process: subprocess.Popen) -> None:
        self._process = process
        self._ids = itertools.count(1)
        self.events: List[Dict[str, Any]] = []
        # Samples of the watches being read, by watch id.
        self._samples: Dict[int, Deque[Sample]] = {}
        # What veltrane-cli reports on standard error (the reason it ended,
        # a transfer's report), kept so that an ended session says why.
        self.messages: deque = deque(maxlen=100)
        self._stderr = threading.Thread(target=self._read_messages, daemon=True)
        self._stderr.start()

    def _read_messages(self) -> None:
        if self._process.stderr is not None:
            for line in self._process.stderr:
                self.messages.append(line.rstrip("\n"))

    def _ended(self) -> "LinkError":
        self._process.wait()
        self._stderr.join(timeout=5)
        prefix = "veltrane-cli: "
        for line in reversed(self.messages):
            if line.startswith(prefix):
                return LinkError(line[len(prefix):], "link")
        return LinkError("the session has ended", "link")

    def __enter__(self) -> "Target":
        return self

    def __exit__(self, *_: object) -> None:
        self.close()

    def close(self) -> None:
        """Ends the session; the link is closed."""
        if self._process.poll() is None:
            try:
                self.request("quit")
            except (VeltraneError, OSError):
                pass
        for stream in (self._process.stdin, self._process.stdout):
            try:
                if stream:
                    stream.close()
            except OSError:
                pass
        self._process.wait()
        self._stderr.join(timeout=5)
        if self._process.stderr:
            self._process.stderr.close()

    def _next_line(self) -> Optional[Dict[str, Any]]:
        """The session's next line, None at the end of its output; an event is
        put away (in ``events``, or with its watch's samples) as it comes."""
        text = self._process.stdout.readline() if self._process.stdout is not None else ""
        if not text:
            return None
        line = json.loads(text)
        if "event" in line:
            if line["event"] == "sample" and line.get("watch") in self._samples:
                self._samples[line["watch"]].append(Sample(line["t"], line["values"]))
            else:
                self.events.append(line)
        return line

    def request(self, cmd: str, **args: Any) -> Any:
        """Runs one veltrane-cli command ("read", "flash.list", ...) with its
        arguments by name, and returns its result as --json prints it.

        Raises UsageError, LinkError, TargetError or CancelledError.
        """
        number = next(self._ids)
        line = json.dumps({"id": number, "cmd": cmd, "args": args})
        stdin, stdout = self._process.stdin, self._process.stdout
        if stdin is None or stdout is None or self._process.poll() is not None:
            raise self._ended()
        try:
            stdin.write(line + "\n")
            stdin.flush()
        except BrokenPipeError:
            raise self._ended() from None
        while (answer := self._next_line()) is not None:
            if "event" in answer or answer.get("id") != number:
                continue
            if answer["ok"]:
                return answer["result"]
            raise _KINDS.get(answer.get("kind", ""), VeltraneError)(answer["error"], answer.get("kind", ""))
        raise self._ended()

    # --- pages ---

    def cores(self) -> List[str]:
        """The cores' ids, the attached core first: ["01", "02", ...]."""
        return [row["Core"] for row in self.request("cores")]

    def page(self, name: str) -> List[Dict[str, Any]]:
        """A page's rows as dicts keyed by its headings ("descriptors",
        "processes", "interrupts", "errors", "registers", "files", ...)."""
        rows = self.request(name)
        if not isinstance(rows, list):
            raise UsageError(name + " is not a page of rows")
        return rows

    def status(self) -> str:
        """The monitor's status text."""
        return self.request("status")["System status"]

    # --- object memory ---

    def read(self, selector: Selector, offset: int, length: int) -> bytes:
        """``length`` bytes of an object from ``offset``."""
        return _bytes_of(self.request("read", selector=selector, offset=offset, length=length))

    def read_block(self, address: int, length: int) -> bytes:
        """``length`` bytes of physical memory from ``address``."""
        return _bytes_of(self.request("read-block", address=address, length=length))

    def write(self, selector: Selector, offset: int, data: bytes, *, verify: bool = False) -> None:
        """Writes ``data`` into an object at ``offset``; ``verify`` reads it back and
        fails when it differs."""
        self.request("write", selector=selector, offset=offset, data=base64.b64encode(data).decode(),
                     verify=verify)

    def load(self, data: bytes, *, dpl: int = 3, task: int = 0, readable: bool = True, writable: bool = True,
             network: bool = False, verify: bool = False) -> int:
        """Loads ``data`` into a new object; returns its selector. ``verify`` reads
        the object back and fails when it differs."""
        result = self.request("load", data=base64.b64encode(data).decode(), dpl=dpl, task=task,
                              no_read=not readable, no_write=not writable, network=network, verify=verify)
        return int(result["Selector"], 16)

    def save(self, selector: Selector, path: str) -> None:
        """Saves the whole object to the file ``path`` (on the machine that runs veltrane-cli)."""
        self.request("save", selector=selector, file=path)

    def delete(self, selector: Selector) -> None:
        """Deletes an object."""
        self.request("delete", selector=selector)

    # --- processes ---

    def run(self, selector: Selector, param: Optional[int] = None) -> None:
        """Runs the process of this image: creates it first when needed."""
        args: Dict[str, Any] = {"selector": selector}
        if param is not None:
            args["param"] = param
        self.request("run", **args)

    def create(self, selector: Selector) -> None:
        """Creates the process of this image, suspended."""
        self.request("create", selector=selector)

    def stop(self, selector: Selector) -> None:
        """Stops an active process."""
        self.request("stop", selector=selector)

    def kill(self, selector: Selector) -> None:
        """Kills a created process."""
        self.request("kill", selector=selector)

    # --- the monitor ---

    def exec(self, text: str) -> str:
        """Sends one command line to the monitor; returns its answer."""
        return self.request("exec", text=[text])["Answer"]

    def console_send(self, text: str) -> None:
        """Types ``text`` into the monitor's console (a newline is Enter); its
        output arrives in ``events``."""
        self.request("console.send", text=text)

    # --- debugging and watching ---

    def debug(self, process: Selector, param: Optional[int] = None) -> DebugSession:
        """Opens a debug session of a process, by its name in the process list
        or its image selector, as "Debug process" does: a process not yet
        created is created (with ``param``), and it is held at its first
        instruction."""
        args: Dict[str, Any] = {"process": process}
        if param is not None:
            args["param"] = param
        return DebugSession(self, self.request("debug.open", **args)["session"])

    def watch(self, entries: Iterable[str], interval: float = 0.5, count: Optional[int] = None) -> Iterator[Sample]:
        """Samples typed values as the watch list does: entries such as
        "000017:0:u32" or "02/17:4:hex16=flags", one Sample every ``interval``
        seconds (0.1 to 10), ``count`` of them or until the loop stops.

        The entries are checked when this is called (UsageError); the samples
        come as the iterator is read.
        """
        args: Dict[str, Any] = {"entries": list(entries), "interval": int(round(interval * 1000))}
        if count is not None:
            args["count"] = count
        number = self.request("watch.start", **args)["watch"]
        self._samples[number] = deque()
        return self._watch_samples(number, count)

    def _watch_samples(self, number: int, count: Optional[int]) -> Iterator[Sample]:
        taken = 0
        try:
            while count is None or taken < count:
                samples = self._samples[number]
                while not samples:
                    if self._next_line() is None:
                        raise self._ended()
                taken += 1
                yield samples.popleft()
        finally:
            if (count is None or taken < count) and self._process.poll() is None:
                self.request("watch.stop", watch=number)
            self._samples.pop(number, None)

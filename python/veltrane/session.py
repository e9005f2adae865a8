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
from typing import Any, Dict, List, Optional, Union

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
        for text in stdout:
            answer = json.loads(text)
            if "event" in answer:
                self.events.append(answer)
                continue
            if answer.get("id") != number:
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

"""Script a Veltrane target from Python.

The package runs ``veltrane-cli serve`` as a child process and speaks JSON
lines to it: one link stays open for the whole session, so a test can take
hundreds of steps without paying a process start for each.

    import veltrane
    with veltrane.connect("sim") as t:
        sel = t.load(b"\\x01\\x02\\x03\\x04")
        assert t.read(sel, 0, 4) == b"\\x01\\x02\\x03\\x04"
        t.delete(sel)

``connect`` runs the ``veltrane-cli`` named by the environment variable
``VELTRANE_CLI``, else the one on ``PATH``.
"""

from veltrane.session import (
    CancelledError,
    DebugSession,
    LinkError,
    Sample,
    Stop,
    Target,
    TargetError,
    UsageError,
    VeltraneError,
    connect,
    find_cli,
)

__all__ = [
    "CancelledError",
    "DebugSession",
    "LinkError",
    "Sample",
    "Stop",
    "Target",
    "TargetError",
    "UsageError",
    "VeltraneError",
    "connect",
    "find_cli",
]

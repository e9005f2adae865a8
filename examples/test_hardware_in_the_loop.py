"""A hardware-in-the-loop test: load a program's data, run a process, stop it at a
breakpoint, check a register and an object.

Runs on the simulated target by default; point it at a board with
VELTRANE_DEVICE=/dev/ttyUSB0 (and VELTRANE_CLI at the veltrane-cli to use):

    VELTRANE_DEVICE=/dev/ttyUSB0 python3 -m pytest examples/
"""

import os

import pytest

import veltrane

DEVICE = os.environ.get("VELTRANE_DEVICE", "sim")
# The process debugged and where: demo's round ends at 310, with R1 counting
# its rounds down from 4.
DEBUGGED = "demo"
ROUND_END = 0x310


@pytest.fixture(scope="module")
def target(tmp_path_factory):
    # The simulated target gets a settings file of its own; a board uses the user's.
    settings = str(tmp_path_factory.mktemp("veltrane") / "Veltrane.ini") if DEVICE == "sim" else None
    with veltrane.connect(DEVICE, settings=settings) as session:
        yield session


def processes(target):
    return {row["Process"].split(" ")[0]: row for row in target.page("processes")}


def test_the_process_runs_with_its_data_loaded(target):
    table = bytes(i * 3 % 256 for i in range(256))
    data = target.load(table, dpl=3)
    try:
        logger = processes(target)["logger"]
        target.run(int(logger["Selector"], 16))
        logger = processes(target)["logger"]
        assert logger["Process"] == "logger [active]"
        assert logger["PSO"] is not None
        # The data object is intact after the process started.
        assert target.read(data, 0, len(table)) == table
    finally:
        target.delete(data)


def test_the_process_stops_at_its_breakpoint_with_its_register_and_code_as_expected(target):
    image = int(processes(target)[DEBUGGED]["Selector"], 16)
    code = target.read(image, ROUND_END, 16)
    with target.debug(DEBUGGED) as session:
        session.breakpoint(ROUND_END, condition="R1 == 2")
        stop = session.continue_(timeout=10)
        assert stop.offset == ROUND_END
        assert int(stop.registers["R1"], 16) == 2
        assert stop.hits == 3, "the condition held at the third round"
    # Closing the session put the breakpoint's code back.
    assert target.read(image, ROUND_END, 16) == code


def test_no_new_error_records_after_the_run(target):
    errors = target.page("errors")
    assert errors == [], errors

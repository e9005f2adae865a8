"""A hardware-in-the-loop test: load a program's data, run a process, check an object.

Runs on the simulated target by default; point it at a board with
VELTRANE_DEVICE=/dev/ttyUSB0 (and VELTRANE_CLI at the veltrane-cli to use):

    VELTRANE_DEVICE=/dev/ttyUSB0 python3 -m pytest examples/
"""

import os

import pytest

import veltrane

DEVICE = os.environ.get("VELTRANE_DEVICE", "sim")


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


def test_no_new_error_records_after_the_run(target):
    errors = target.page("errors")
    assert errors == [], errors

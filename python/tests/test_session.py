"""The veltrane package against the simulated target, through veltrane-cli serve."""

import os
import subprocess
import sys

import pytest

import veltrane


@pytest.fixture
def settings(tmp_path):
    return str(tmp_path / "Veltrane.ini")


@pytest.fixture
def target(settings):
    with veltrane.connect("sim", settings=settings) as session:
        yield session


def test_object_round_trip(target):
    assert target.cores() == ["01", "02", "03", "04"]
    data = bytes(range(1, 41))
    selector = target.load(data, dpl=2, verify=True)
    assert isinstance(selector, int)
    assert target.read(selector, 0, len(data)) == data
    target.write(selector, 3, b"\xff\x00")
    assert target.read(selector, 2, 4) == b"\x03\xff\x00\x06"
    target.write(f"{selector:06X}", 0, b"\x99", verify=True)
    assert target.read(f"{selector:X}", 0, 2) == b"\x99\x02", "a selector may be hex text"
    rows = {row["Selector"]: row for row in target.page("descriptors")}
    assert rows[f"{selector:06X}"]["Type"] == "Object"
    assert rows[f"{selector:06X}"]["DPL"] == 2, "page values are typed"
    target.delete(selector)
    assert f"{selector:06X}" not in {r["Selector"] for r in target.page("descriptors") if r["Type"] == "Object"}


def test_physical_memory_equals_the_objects_bytes(target):
    data = b"veltrane" * 8
    selector = target.load(data)
    base = next(r["Base"] for r in target.page("descriptors") if r["Selector"] == f"{selector:06X}")
    assert target.read_block(int(base, 16), len(data)) == data


def test_processes_and_the_monitor(target):
    def state(name):
        return next(r["Process"] for r in target.page("processes") if r["Process"].startswith(name + " "))

    assert state("logger") == "logger [suspended]"
    target.run(0x28)
    assert state("logger") == "logger [active]"
    target.stop(0x28)
    assert state("logger") != "logger [active]"
    assert target.exec("GS 0").startswith("Core 01 of 4")
    assert target.status().startswith("Core 01 of 4")


def test_failures_raise_their_kind_with_the_command_lines_reason(target, settings):
    with pytest.raises(veltrane.TargetError) as absent:
        target.read(0xFFFFFF, 0, 4)
    alone = subprocess.run([os.environ["VELTRANE_CLI"], "--settings", settings, "--device", "sim",
                            "read", "FFFFFF", "0", "4"], capture_output=True, text=True)
    assert alone.stderr == "veltrane-cli: " + absent.value.reason + "\n"
    assert absent.value.kind == "target"

    cases = [
        (lambda: target.read("zz", 0, 4), "SELECTOR must be a hexadecimal number up to FFFFFF: zz"),
        (lambda: target.delete(0), "SELECTOR must not be 0"),
        (lambda: target.request("colour"), "unknown command: colour"),
        (lambda: target.page("read"), None),
    ]
    for call, reason in cases:
        with pytest.raises(veltrane.UsageError) as refused:
            call()
        if reason is not None:
            assert refused.value.reason == reason
    assert target.cores()[0] == "01", "the session goes on after a failure"


def test_a_device_that_does_not_open_is_a_link_error(settings, tmp_path):
    with pytest.raises(veltrane.LinkError) as failed:
        veltrane.connect(str(tmp_path / "no-such-port"), settings=settings)
    assert "no-such-port" in failed.value.reason


def test_the_executable_is_found_by_environment_then_path(monkeypatch, tmp_path):
    monkeypatch.setenv("VELTRANE_CLI", "/opt/x/veltrane-cli")
    assert veltrane.find_cli() == "/opt/x/veltrane-cli"
    monkeypatch.delenv("VELTRANE_CLI")
    monkeypatch.setenv("PATH", str(tmp_path))
    with pytest.raises(veltrane.VeltraneError):
        veltrane.find_cli()
    help_text = subprocess.run([sys.executable, "-m", "veltrane", "--help"], capture_output=True, text=True,
                               env={**os.environ, "PYTHONPATH": os.path.dirname(veltrane.__path__[0])})
    assert help_text.returncode == 0
    assert "VELTRANE_CLI" in help_text.stdout and "PATH" in help_text.stdout


def test_session_options_reach_every_request(settings):
    data = bytes(range(256)) * 2
    with veltrane.connect("sim", settings=settings, core="02", binary=True, block_size=64) as target:
        registers = {row["Register"]: row["Value"] for row in target.page("registers")}
        assert registers["CPU Number"] == 2
        selector = target.load(data)
        assert target.read(selector, 0, len(data)) == data
        target.delete(selector)


def test_console_keys_and_the_monitors_answer_as_events(target):
    target.console_send("HE\n")
    # The answer arrives while later requests run; each takes a few ms of the link.
    for _ in range(500):
        text = "".join(e["text"] for e in target.events if e["event"] == "console")
        if "list cores" in text:
            break
        target.cores()
    assert "HE" in text and "list cores" in text
    assert all("id" not in e for e in target.events)


# demo's rounds: R1 counts 4 down to 1 at 310, the instruction after the call;
# 314 is the loop instruction.
def test_a_debug_session_stops_steps_and_puts_every_code_back(target):
    code = target.read(0x30, 0x300, 0x50)
    with target.debug("demo") as session:
        session.breakpoint(0x310, log="R1={R1}")
        session.breakpoint(0x314, condition="R1 == 3")
        assert target.read(0x30, 0x300, 0x50) != code, "the breakpoints are planted"
        stop = session.continue_(timeout=20)
        assert isinstance(stop, veltrane.Stop)
        assert (stop.offset, stop.hits, int(stop.registers["R1"], 16)) == (0x314, 2, 3)
        assert session.logs() == [(0x310, "R1=4"), (0x310, "R1=3")]
        back = session.step()
        assert back.offset < 0x310 and int(back.registers["R1"], 16) == 2, "the loop went back"
        session.clear(0x310)
        session.clear(0x314)
        assert session.run_to(0x310).offset == 0x310
        assert session.step_over().offset == 0x314
        registers = session.registers()
        assert registers["IP"] == "00000314" and int(registers["R1"], 16) == 2
    assert target.read(0x30, 0x300, 0x50) == code, "every code is back"
    with target.debug(0x30, param=7) as again:
        again.breakpoint(0x310, every=2)
        assert again.continue_(timeout=20).hits == 2


def test_debug_failures_raise_their_kind(target):
    with pytest.raises(veltrane.TargetError) as absent:
        target.debug("no-such")
    assert absent.value.reason == "no process no-such in the process list"
    with target.debug("demo") as session:
        with pytest.raises(veltrane.UsageError) as refused:
            session.breakpoint(0x310, condition="R1 = 2")
        assert "Expected an operator at character 4" in refused.value.reason
        with pytest.raises(veltrane.UsageError):
            session.breakpoint(0x310, every=2, only=3)
        with pytest.raises(veltrane.TargetError):
            session.clear(0x320)
        # A condition that never holds: demo runs its rounds and no stop comes.
        session.breakpoint(0x310, condition="R1 == 9")
        with pytest.raises(veltrane.TargetError) as waited:
            session.continue_(timeout=0.5)
        assert waited.value.reason == "no stop within 0.5 s: the process runs on"
        with pytest.raises(veltrane.TargetError):
            session.registers()
    with pytest.raises(veltrane.UsageError):
        session.continue_()
    assert target.cores()[0] == "01", "the session goes on"


def test_watch_yields_typed_samples_until_its_count_or_the_loops_end(target):
    samples = list(target.watch(["3:0:u32=word", "3:0:hex32"], interval=0.1, count=3))
    assert len(samples) == 3
    assert all(isinstance(s, veltrane.Sample) for s in samples)
    assert [s.t for s in samples] == sorted(s.t for s in samples)
    word = samples[0].values["word"]
    assert isinstance(word, int) and word == int(samples[0].values["000003:0000:hex32"], 16)
    for n, _ in enumerate(target.watch(["3:0:u8"], interval=0.1)):
        if n == 1:
            break
    for bad in (["3:0:nope"], []):
        with pytest.raises(veltrane.UsageError):
            target.watch(bad)
    with pytest.raises(veltrane.UsageError):
        target.watch(["3:0:u8"], interval=0.05)
    assert target.cores()[0] == "01"

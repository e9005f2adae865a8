"""python3 -m veltrane: how the package finds veltrane-cli, and a quick check."""

import argparse
import sys

from veltrane.session import VeltraneError, connect, find_cli


def main(argv: "list[str] | None" = None) -> int:
    parser = argparse.ArgumentParser(
        prog="python3 -m veltrane",
        description="Script a Veltrane target from Python through 'veltrane-cli serve'.",
        epilog=(
            "The package runs the veltrane-cli named by the environment variable VELTRANE_CLI, "
            "else the one found on PATH. With --device, it connects and lists the target's cores."
        ),
    )
    parser.add_argument("--device", help="connect to DEV (a port, tcp://HOST:PORT, sim) and list its cores")
    parser.add_argument("--settings", help="the settings file veltrane-cli reads")
    args = parser.parse_args(argv)
    try:
        print("veltrane-cli:", find_cli())
        if args.device:
            with connect(args.device, settings=args.settings) as target:
                print("cores:", " ".join(target.cores()))
    except VeltraneError as error:
        print("error:", error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Runs every benchmark program once, briefly, and checks that each exits 0
and prints its results: JSON on standard output with a non-empty
"benchmarks" list. Programs run side by side, `--jobs` at a time.

  run_once.py [--jobs N] [--timeout SECONDS] program...
"""
import argparse
import concurrent.futures
import json
import os
import subprocess
import sys
import time

FLAGS = ["--benchmark_min_time=0.01", "--benchmark_format=json"]


def results_of(output):
    """The results document of a program's standard output, or None. The
    engine's console log may write lines before it."""
    decoder = json.JSONDecoder()
    start = output.find("{")
    while start != -1:
        try:
            document, _ = decoder.raw_decode(output, start)
            if isinstance(document, dict) and "benchmarks" in document:
                return document
        except ValueError:
            pass
        start = output.find("{", start + 1)
    return None


def run(program, timeout):
    """(program, seconds, failure or None, standard error's tail)."""
    started = time.monotonic()
    try:
        done = subprocess.run([program] + FLAGS, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              stdin=subprocess.DEVNULL, timeout=timeout, text=True,
                              errors="replace")
    except subprocess.TimeoutExpired as expired:
        stderr = expired.stderr.decode(errors="replace") if expired.stderr else ""
        return program, time.monotonic() - started, f"no end within {timeout} s", stderr
    except OSError as error:
        return program, time.monotonic() - started, f"could not start: {error}", ""
    seconds = time.monotonic() - started
    failure = None
    if done.returncode != 0:
        failure = f"exit status {done.returncode}"
    else:
        document = results_of(done.stdout)
        if document is None:
            failure = "no JSON results on standard output"
        elif not document["benchmarks"]:
            failure = "an empty \"benchmarks\" list"
        elif any("error_message" in entry for entry in document["benchmarks"]):
            failure = "a case reported an error: " + next(
                entry["name"] + ": " + entry["error_message"]
                for entry in document["benchmarks"] if "error_message" in entry)
    return program, seconds, failure, done.stderr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--timeout", type=float, default=900)
    parser.add_argument("programs", nargs="+")
    arguments = parser.parse_args()
    started = time.monotonic()
    failures = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, arguments.jobs)) as pool:
        runs = [pool.submit(run, program, arguments.timeout) for program in arguments.programs]
        for finished in concurrent.futures.as_completed(runs):
            program, seconds, failure, stderr = finished.result()
            name = os.path.basename(program)
            if failure is None:
                print(f"ok      {name} ({seconds:.1f} s)", flush=True)
                continue
            failures += 1
            print(f"FAILED  {name} ({seconds:.1f} s): {failure}", flush=True)
            tail = stderr.strip().splitlines()[-20:]
            for line in tail:
                print(f"        {line}", flush=True)
    print(f"{len(arguments.programs) - failures} of {len(arguments.programs)} benchmark programs "
          f"ran in {time.monotonic() - started:.1f} s", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
